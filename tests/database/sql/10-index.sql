-- The index database: sites, diagnostics, hosts, media, notes, shot locations, parameters
-- and the server-side location functions, with the rows of the demo shot.
--
-- Demo: shot 12345 of diagnostic "Bolometer" at site "tkv", sub-shots 1 and 2; sub-shot 2
-- lies at two locations, on media "dm01" (whose FerrydVXPort row holds the port of the
-- test transfer server, 17050) and on media "dm02" (no port recorded).

CREATE ROLE tkv LOGIN PASSWORD '19970314gatherer6';
CREATE ROLE lhd LOGIN PASSWORD :'gen_password';

CREATE DATABASE "index";
\connect index

CREATE TABLE site (site_id integer PRIMARY KEY, site_name text NOT NULL);
CREATE TABLE host (host_id integer PRIMARY KEY, host_name text NOT NULL);
CREATE TABLE diag (diag_id integer PRIMARY KEY, diag_name text NOT NULL, host_id integer,
                   dgtype_id integer, site_id integer);
CREATE TABLE media (media_id integer PRIMARY KEY, media_name text NOT NULL,
                    retrieve_timeout integer NOT NULL DEFAULT 30,
                    storage_level integer NOT NULL DEFAULT 1);
CREATE TABLE etc (note_id integer PRIMARY KEY, note_name text NOT NULL);
CREATE TABLE shot (site_id integer NOT NULL, alias_arcshot bigint NOT NULL,
                   alias_subshot bigint NOT NULL, real_arcshot bigint NOT NULL,
                   real_subshot bigint NOT NULL, diag_id integer NOT NULL,
                   host_id integer NOT NULL, media_id integer NOT NULL,
                   note_id integer NOT NULL, regist_no integer NOT NULL);
CREATE TABLE env (diag_name text NOT NULL, param text NOT NULL, value text);
CREATE TABLE access_log (logged_at timestamptz NOT NULL DEFAULT clock_timestamp(),
                         db_user name NOT NULL DEFAULT current_user, site text,
                         shot bigint, subshot bigint, diag_id integer);

INSERT INTO site VALUES (1, 'tkv'), (2, 'lhd'), (10, 'O''Brien'), (11, E'back\\slash'),
                        (12, 'dq"site');
INSERT INTO host VALUES (1, '127.0.0.1'), (2, 'storage2.invalid');
INSERT INTO diag VALUES (10001, 'Bolometer', 1, 1, 1),
                        (10002, 'Magnetics', 2, 2, 1),
                        (20001, 'Bolometer', 2, 1, 2),
                        (20002, 'Interferometer', 2, 3, 2),
                        -- a name longer than the 63 characters callers can take
                        (10003, 'Spectrometer' || repeat('X', 60), 2, 4, 1);
INSERT INTO media VALUES (1, 'dm01', 40, 1), (2, 'dm02', 50, 2), (4, 'raid4', 60, 1);
INSERT INTO etc VALUES (1, 'ShotData'),
                       (2, 'tkv/Bolometer/12345/1'),
                       (3, 'tkv/Bolometer/12345/2'),
                       (4, 'tkv/Bolometer/12340/base'),
                       (5, 'lhd/Bolometer/500/1');
INSERT INTO shot VALUES
  -- demo shot: sub-shot 1 at one location, sub-shot 2 at two
  (1, 12345, 1, 12345, 1, 10001, 1, 1, 2, 1),
  (1, 12345, 2, 12345, 2, 10001, 1, 1, 3, 1),
  (1, 12345, 2, 12345, 2, 10001, 1, 2, 3, 2),
  -- a withdrawn copy (registration number 0) is never a location
  (1, 12345, 1, 12345, 1, 10001, 2, 2, 2, 0),
  -- base path rows on media 4; the ShotData note is not a base path
  (1, 12340, 1, 12340, 1, 10001, 1, 4, 1, 1),
  (1, 12340, 1, 12340, 1, 10001, 1, 4, 4, 3),
  -- the same diagnostic name at the second site
  (2, 500, 1, 500, 1, 20001, 2, 1, 5, 1);
INSERT INTO env VALUES ('FerrydVXPort', 'dm01', '17050'),
                       ('RetrieveLimits', 'maxChannels', '64'),
                       ('RetrieveLimits', 'maxWait', '30'),
                       ('DemoSingle', 'answer', '42');

-- Each site's own shot table.
CREATE VIEW shot_tkv AS SELECT * FROM shot WHERE site_id = 1;
CREATE VIEW shot_lhd AS SELECT * FROM shot WHERE site_id = 2;

-- Locations of one sub-shot, in registration order.
CREATE FUNCTION shot_locations(p_shot bigint, p_subshot bigint, p_diag integer, p_site text)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE sql STABLE AS $$
  SELECT s.real_arcshot, s.real_subshot, h.host_name, m.media_name, e.note_name,
         s.regist_no, m.retrieve_timeout
    FROM shot s
    JOIN site t ON t.site_id = s.site_id
    JOIN host h ON h.host_id = s.host_id
    JOIN media m ON m.media_id = s.media_id
    JOIN etc e ON e.note_id = s.note_id
   WHERE s.alias_arcshot = p_shot AND s.alias_subshot = p_subshot AND s.diag_id = p_diag
     AND t.site_name = p_site AND s.regist_no <> 0
   ORDER BY s.regist_no $$;

-- Waits up to p_wait seconds for locations to be registered.
CREATE FUNCTION wait_locations(p_shot bigint, p_subshot bigint, p_diag integer, p_site text,
                               p_wait integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE plpgsql VOLATILE AS $$
DECLARE
  t0 timestamptz := clock_timestamp();
BEGIN
  LOOP
    RETURN QUERY SELECT * FROM shot_locations(p_shot, p_subshot, p_diag, p_site);
    IF FOUND OR clock_timestamp() - t0 >= make_interval(secs => greatest(p_wait, 0)) THEN
      RETURN;
    END IF;
    PERFORM pg_sleep(0.05);
  END LOOP;
END $$;

CREATE FUNCTION retrieve_to_wait(p_shot bigint, p_subshot bigint, p_diag integer,
                                 p_site text, p_alogoff integer, p_wait integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE plpgsql VOLATILE AS $$
BEGIN
  IF p_alogoff = 0 THEN
    INSERT INTO access_log (site, shot, subshot, diag_id)
         VALUES (p_site, p_shot, p_subshot, p_diag);
  END IF;
  RETURN QUERY SELECT * FROM wait_locations(p_shot, p_subshot, p_diag, p_site, p_wait);
END $$;

CREATE FUNCTION wretrieve_to_wait(p_shot bigint, p_subshot bigint, p_diag integer,
                                  p_site text, p_a integer, p_b integer, p_wait integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE sql VOLATILE AS $$
  SELECT * FROM wait_locations(p_shot, p_subshot, p_diag, p_site, p_wait) $$;

CREATE FUNCTION retrieve_to_wait_1st(p_shot bigint, p_subshot bigint, p_diag integer,
                                     p_site text, p_a integer, p_b integer, p_wait integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE sql VOLATILE AS $$
  SELECT * FROM wait_locations(p_shot, p_subshot, p_diag, p_site, p_wait) LIMIT 1 $$;

CREATE FUNCTION retrieve_to_wait_2nd(p_shot bigint, p_subshot bigint, p_diag integer,
                                     p_site text, p_a integer, p_b integer, p_c integer,
                                     p_wait integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE sql VOLATILE AS $$
  SELECT * FROM wait_locations(p_shot, p_subshot, p_diag, p_site, p_wait) OFFSET 1 $$;

CREATE FUNCTION retrieve_to(p_shot bigint, p_subshot bigint, p_diag integer, p_site text,
                            p_mode integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE sql STABLE AS $$
  SELECT * FROM shot_locations(p_shot, p_subshot, p_diag, p_site) $$;

CREATE FUNCTION retrieve(p_shot bigint, p_subshot bigint, p_diag integer, p_site text,
                         p_mode integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer)
LANGUAGE sql STABLE AS $$
  SELECT l.real_arcshot, l.real_subshot, l.host_name, l.media_name, l.note_name, l.regist_no
    FROM shot_locations(p_shot, p_subshot, p_diag, p_site) l $$;

GRANT SELECT ON ALL TABLES IN SCHEMA public TO tkv, lhd;
GRANT INSERT ON access_log TO tkv, lhd;
