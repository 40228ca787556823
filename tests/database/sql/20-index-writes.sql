-- A second index database for the registration, queue and grant writes, so that their
-- changes never meet the rows other tests read. reset_index_w() (superuser) restores the
-- rows below before each test.
CREATE DATABASE index_w;
\connect index_w

CREATE TABLE site (site_id integer PRIMARY KEY, site_name text NOT NULL UNIQUE);
CREATE TABLE host (host_id integer PRIMARY KEY, host_name text NOT NULL,
                   host_address text);
CREATE TABLE diag (diag_id integer PRIMARY KEY, diag_name text NOT NULL, host_id integer,
                   dgtype_id integer, site_id integer NOT NULL);
CREATE TABLE media (media_id integer PRIMARY KEY, media_name text NOT NULL,
                    storage_level integer NOT NULL);
CREATE TABLE etc (note_id integer PRIMARY KEY, note_name text NOT NULL);
CREATE TABLE shot (alias_arcshot bigint NOT NULL, alias_subshot bigint NOT NULL,
                   real_arcshot bigint NOT NULL, real_subshot bigint NOT NULL,
                   diag_id integer NOT NULL, host_id integer NOT NULL,
                   media_id integer NOT NULL, note_id integer NOT NULL,
                   regist_no integer NOT NULL, site_id integer NOT NULL DEFAULT 0);
CREATE TABLE shot_tkv (LIKE shot INCLUDING DEFAULTS);
CREATE TABLE oodbms (real_arcshot bigint NOT NULL, real_subshot bigint NOT NULL,
                     diag_id integer NOT NULL, l1 bigint, l2 bigint, s1 smallint, l3 bigint,
                     note_id integer, s2 smallint,
                     PRIMARY KEY (real_arcshot, real_subshot, diag_id));
CREATE TABLE backup (real_arcshot bigint NOT NULL, real_subshot bigint NOT NULL,
                     diag_id integer NOT NULL, file_len bigint, file_time bigint,
                     host_id integer, note_id integer DEFAULT 0, media_id integer DEFAULT 0,
                     replicated timestamptz);
CREATE TABLE dbstore (real_arcshot bigint NOT NULL, real_subshot bigint NOT NULL,
                      alias_arcshot bigint NOT NULL, alias_subshot bigint NOT NULL,
                      diag_id integer NOT NULL, mail_address text, create_date date);

CREATE TABLE recall_queue (real_arcshot bigint, real_subshot bigint, diag_id integer,
                           host_id integer, media_id integer, regist_no integer,
                           note_id integer, site_id integer, request_date timestamp,
                           request_code integer);
CREATE TABLE accesslog (real_arcshot bigint, real_subshot bigint, diag_id integer,
                        recalled integer);
CREATE TABLE dbstore_del_que (real_arcshot bigint, real_subshot bigint, diag_id integer,
                              note_id integer, host_id integer, request_date timestamp,
                              del_status integer, res_comment text);
CREATE TABLE replicate_queue (real_arcshot bigint, real_subshot bigint, diag_id integer,
                              host_id integer, note_id integer, res_status integer,
                              res_comment text, req_time timestamptz);
CREATE TABLE copy_queue (real_arcshot bigint, real_subshot bigint, diag_id integer,
                         host_id integer, note_id integer, res_status integer,
                         res_comment text, orderno integer);
CREATE TABLE post_process_queue (stp_id integer, real_arcshot bigint, real_subshot bigint,
                                 pp_id integer, diag_id integer, rhost text, ruser text,
                                 rtask text, rtask_arglist text, regist_no integer);
CREATE TABLE last_bdm_no (bdm_no integer, update_time timestamp);
CREATE TABLE last_copy_no (bdm_no integer, update_time timestamp);

-- Grant lists hold ranges ("3:1"), so they are array texts rather than integer arrays.
CREATE TABLE grant_access (user_id integer, site_id integer, read_allow text,
                           write_allow text, valid boolean);
CREATE TABLE grant_user (mail text NOT NULL, "eduPersonPrincipalName" text, pubkey text,
                         updated timestamp, user_id serial, valid boolean DEFAULT true,
                         comment text);

GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO tkv;
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO tkv;

CREATE FUNCTION reset_index_w() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  TRUNCATE site, host, diag, media, etc, shot, shot_tkv, oodbms, backup, dbstore,
           recall_queue, accesslog, dbstore_del_que, replicate_queue, copy_queue,
           post_process_queue, last_bdm_no, last_copy_no, grant_access, grant_user;
  PERFORM setval('grant_user_user_id_seq', 100);
  INSERT INTO site VALUES (1, 'tkv'), (2, 'lhd'), (3, 'empty');
  INSERT INTO host VALUES (1, 'storage1.invalid', '10.0.0.1'), (3, 'h3', '10.0.0.3'),
                          (7, 'h7', '10.0.0.7'), (10001, 'block2.invalid', '10.0.1.1');
  INSERT INTO diag VALUES (10001, 'Bolometer', 1, 1, 1), (10002, 'Unused', 1, 1, 1),
                          (20001, 'Bolometer', 3, 1, 2);
  INSERT INTO media VALUES (1, 'disk1', 1), (2, 'disk2', 2), (3, 'tape3', 3), (14, 'mo14', 3);
  INSERT INTO etc VALUES (1, 'n1'), (2, 'n2');
  INSERT INTO shot VALUES (500, 1, 500, 1, 10001, 1, 1, 1, 1, 1),
                          (600, 1, 600, 1, 10001, 3, 3, 2, 1, 1),
                          (600, 1, 600, 1, 10001, 3, 3, 2, 0, 1),
                          (700, 1, 700, 1, 10001, 1, 14, 1, 2, 1);
  INSERT INTO recall_queue VALUES (600, 1, 10001, 3, 3, 1, 2, 1, '2026-01-01 10:00', 5);
  INSERT INTO accesslog VALUES (600, 1, 10001, 0), (800, 1, 10001, 0), (800, 1, 10001, 0);
  INSERT INTO dbstore_del_que VALUES
    (600, 1, 10001, 1, 3, '2026-01-02 00:00', 0, NULL),
    (600, 1, 10001, 1, 7, '2026-01-02 00:00', 0, NULL),
    (601, 1, 10001, 2, 7, '2026-01-03 00:00', 1, 'done');
  INSERT INTO replicate_queue VALUES
    (600, 1, 10001, 3, 1, 0, NULL, now()),
    (601, 1, 10001, 7, 1, 0, NULL, now()),
    (602, 1, 20001, 1, 1, 0, NULL, now()),
    (603, 1, 10001, 3, 1, 1, 'C1', now()),
    (604, 1, 10001, 3, 1, 11, 'C1', now()),
    (605, 1, 10001, 3, 1, 12, NULL, now() - interval '5 day'),
    (606, 1, 10001, 3, 2, 10, 'BDM191001', now() - interval '3 day');
  INSERT INTO copy_queue VALUES (700, 1, 10001, 3, 1, 1, 'C1', 2),
                                (701, 1, 10001, 3, 1, 0, NULL, 1),
                                (702, 1, 10001, 3, 1, 1, 'other', 3);
  INSERT INTO backup VALUES (600, 1, 10001, 100, 0, 3, 1, 0, NULL);
  INSERT INTO post_process_queue VALUES (2, 601, 1, 9, 10001, 'rh', 'ru', 'rt', '-a', 1),
                                        (1, 600, 1, 9, 10001, 'rh', 'ru', 'rt', '-b', 1);
  INSERT INTO last_bdm_no VALUES (42, '2026-01-01 00:00');
  INSERT INTO grant_access VALUES (5, 1, '{3:1, 10001}', '{10002}', true),
                                  (5, 2, '{-1}', '{-1}', false),
                                  (6, 1, '{}', '{}', true),
                                  (6, 2, '{x,20001}', '{}', true);
  INSERT INTO grant_user VALUES
    ('Alice@Example.org', 'alice@ex', 'KEY-A', '2026-01-01 12:00', 5, true, 'first'),
    ('a_c@x.org', 'ac@ex', 'KEY-U', '2026-01-02 12:00', 6, false, NULL),
    ('abc@x.org', 'abc@ex', 'KEY-B', NULL, 7, NULL, NULL);
END $$;
SELECT reset_index_w();
