-- A second setup database for the lists and maintenance statements that change rows, so
-- that the read tests on "setup" never see their changes. reset_setup_w() (superuser)
-- restores the rows before each test.
CREATE DATABASE setup_w;
\connect setup_w

CREATE TABLE site (site_id integer PRIMARY KEY, site_name text NOT NULL UNIQUE);
CREATE TABLE host (host_id integer PRIMARY KEY, host_name text NOT NULL, host_address text);
CREATE TABLE diag (diag_id integer PRIMARY KEY, diag_name text NOT NULL, host_id integer,
                   dgtype_id integer, site_id integer);
CREATE TABLE DiagRoot (diag_name text, diag_id integer, site_id integer);
CREATE TABLE diagnostics (diag_id integer, n_history integer, update_time timestamp,
                          active integer);
CREATE TABLE id_dfe (dfe_id integer, number integer, text text);
CREATE TABLE id_module (module_id integer, number integer, text text);
CREATE TABLE id_channel (channel_id integer, second integer, first integer);
CREATE TABLE digitizerfrontend (dfe_id integer, n_history integer, update_time timestamp,
                                dfe_name text);
CREATE TABLE module (module_id integer, n_history integer, update_time timestamp,
                     module_name text);
CREATE TABLE channel (channel_id integer, n_history integer, update_time timestamp,
                      signal_name text);
CREATE TABLE shothistory (shot_number bigint, sub_shot bigint, diag_id integer,
                          n_history integer, number_fixed integer,
                          occured_time timestamp DEFAULT now());
CREATE TABLE type_module (id integer, type_dfe_id integer, name text, valid boolean);
CREATE TABLE GigE_Camera (camera_id integer PRIMARY KEY, camera_name text,
                          camera_genicam text, camera_register text);
CREATE TABLE apv_modules (apv_id integer, module_type integer, ip_address text,
                          valid boolean, diag_id integer);
CREATE TABLE apv_adjusted_values (apv_id integer, reg_addr text, reg_val text, odr integer);
CREATE TABLE demodulator (host_name text, mod_name text, diag_list text, site_id integer,
                          active integer);
CREATE TABLE modules (diag text, module_name text, module_type integer, module_group integer,
                      module_act integer, module_opt1 text, module_opt2 text, site text);

CREATE FUNCTION get_module_in_diag(p_diag text) RETURNS SETOF modules LANGUAGE sql AS $$
  SELECT * FROM modules WHERE diag = p_diag ORDER BY module_name
$$;
CREATE FUNCTION get_module_in_site(p_site text) RETURNS SETOF modules LANGUAGE sql AS $$
  SELECT * FROM modules WHERE site = p_site ORDER BY diag, module_name
$$;
CREATE FUNCTION find_module_in_diag(k1 text, k2 text, k3 text) RETURNS SETOF modules
LANGUAGE sql AS $$
  SELECT * FROM modules WHERE diag = k1 AND (k2 = '' OR module_name = k2)
                          AND (k3 = '' OR module_opt1 = k3)
$$;
CREATE FUNCTION retrieve_v_dmods(p_names text[]) RETURNS TABLE (host text, mods text)
LANGUAGE sql AS $$
  SELECT host_name, mod_name FROM demodulator WHERE mod_name = ANY (p_names) ORDER BY mod_name
$$;
CREATE FUNCTION retrieve_dmod(p_names text[]) RETURNS text[] LANGUAGE sql AS $$
  SELECT array_agg(host_name || ':' || mod_name ORDER BY mod_name) FROM demodulator
  WHERE mod_name = ANY (p_names)
$$;
CREATE FUNCTION retrieve_dmod_in_site(p_site text) RETURNS text[] LANGUAGE sql AS $$
  SELECT array_agg(d.mod_name ORDER BY d.mod_name) FROM demodulator d, site s
  WHERE d.site_id = s.site_id AND s.site_name = p_site
$$;

GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO tkv;

-- A login whose sessions read backslashes in plain string literals as escapes, as a server,
-- database or role may be set up to.
CREATE ROLE db_backslash_quote LOGIN PASSWORD :'gen_password';
ALTER ROLE db_backslash_quote SET standard_conforming_strings = off;
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO db_backslash_quote;

CREATE FUNCTION reset_setup_w() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  TRUNCATE site, host, diag, DiagRoot, diagnostics, type_module, GigE_Camera, apv_modules,
           apv_adjusted_values, demodulator, modules, id_dfe, id_module, id_channel,
           digitizerfrontend, module, channel, shothistory;
  INSERT INTO id_module VALUES (41, 0, 'm41');
  INSERT INTO id_channel VALUES (7, 0, 0);
  INSERT INTO module VALUES (41, 1, now(), 'm41'), (41, 3, now(), 'm41');
  INSERT INTO shothistory VALUES (2000, 1, 10001, 1, 0, now());
  INSERT INTO site VALUES (1, 'tkv'), (2, 'lhd'), (3, 'empty'), (0, 'zero');
  INSERT INTO host VALUES (1, 'store1.lab', '10.0.0.1'), (2, 'Store2.lab', '10.0.0.2'),
                          (3, 'store1.other', '10.0.0.3');
  INSERT INTO diag VALUES (101, 'Alpha', 1, 1, 1), (102, 'Beta', 1, 1, 1), (103, 'Gamma', 1, 1, 1),
                          (10001, 'Mon1', 2, 1, 2), (10002, 'Mon0', 0, 1, 2),
                          (10500, 'Mon2', 1, 1, 2), (11001, 'Far', 1, 1, 2);
  INSERT INTO DiagRoot VALUES ('Alpha', 101, 1), ('Beta', 102, 1);
  INSERT INTO diagnostics (diag_id, n_history, active) VALUES
    (10001, 1, 0), (10001, 2, 1), (10002, 1, 1), (10500, 1, 1), (10500, 2, 0), (11001, 1, 1);
  INSERT INTO type_module VALUES (1, 1, 'Aurora14', true), (2, 1, 'TOYO629', true),
                                 (91, 3, 'PXI6115', true), (5, 1, 'Old', false);
  INSERT INTO GigE_Camera VALUES (1, 'cam1', NULL, NULL), (3, 'cam3', NULL, NULL);
  INSERT INTO apv_modules VALUES (7, 163, '10.3.0.7', true, 101), (8, 164, '10.3.0.8', false, 101);
  INSERT INTO apv_adjusted_values VALUES (7, '1A', 'ffffffff', 2), (7, '0x10', '123456789', 1);
  INSERT INTO demodulator VALUES ('dts1', 'DMOD0', '{Alpha}', 1, 1), ('dts1', 'DMOD1', '', 1, 1),
                                 ('dts2', 'DMOD9', '', 2, 1), ('dts3', 'DMODX', '', 1, 0);
  INSERT INTO modules VALUES
    ('Alpha', 'm1', 1, 2, 1, 'o1', 'p1', 'tkv'), ('Alpha', 'm2', 91, 0, 0, 'o2', NULL, 'tkv'),
    ('Beta', 'm3', 2, 1, 1, 'o1', 'p3', 'tkv');
END $$;
SELECT reset_setup_w();
