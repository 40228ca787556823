-- The setup database: versioned setup rows of diagnostics, front ends, modules and
-- channels (one table per type, a few types only), the diagnostic list, the shot history,
-- a camera table and the demodulator function.
CREATE DATABASE setup;
\connect setup

CREATE TABLE site (site_id integer PRIMARY KEY, site_name text NOT NULL);
CREATE TABLE diag (diag_id integer PRIMARY KEY, diag_name text NOT NULL, host_id integer,
                   site_id integer);
CREATE TABLE DiagRoot (diag_name text, diag_id integer, site_id integer);
CREATE TABLE diagnostics (diag_id integer, n_history integer, update_time timestamp,
                          diag_name text, host_id integer, active integer,
                          total_module integer, total_channel integer, n_dfe integer,
                          dfe_id integer[], dfe_n_history integer[], dfe_type integer[]);
CREATE TABLE shothistory (shot_number bigint, sub_shot bigint, diag_id integer,
                          n_history integer, number_fixed integer, occured_time timestamp);
CREATE TABLE GigE_Camera (camera_id integer, camera_name text, camera_genicam text,
                          camera_register text);

-- Per-type tables: the common columns of the kind, then the type's own.
CREATE FUNCTION make_type_table(name text, common text, extra text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
  cols text := '';
  c text;
BEGIN
  FOREACH c IN ARRAY string_to_array(common || extra, ',') LOOP
    c := btrim(c);
    IF c = '' THEN CONTINUE; END IF;
    cols := cols || CASE WHEN cols = '' THEN '' ELSE ', ' END || quote_ident(lower(c)) ||
            CASE WHEN c = 'update_time' THEN ' timestamp' WHEN c LIKE '%name%' THEN ' text'
                 ELSE ' integer' END;
  END LOOP;
  EXECUTE format('CREATE TABLE %I (%s)', lower(name), cols);
END $$;

SELECT make_type_table('WESTATION', 'dfe_id,n_history,update_time,dfe_name,belong_diag_id,'
  'work_host_id,total_channel,dfe_type,active,n_module,module_id,module_n_history,module_type',
  ',n_station,station_name,external_interval');
SELECT make_type_table('ModuleAurora14', 'module_id,n_history,update_time,module_name,'
  'module_group,module_type,belong_dfe_id,active,priority,dts_source,dts_host_id,dts_module_id,'
  'dts_trigger_channel,clk_source,clk_host_id,clk_module_id,dts_clock_channel,'
  'dts_user_defined_clock,n_act_chan,n_chan,channel_id,channel_n_history,channel_type',
  ',crate_number,station_number,width,clock_speed,ext_int_clock,digitizing_mode,'
  'clock_Output_Control,in_Polarity_Stop,in_Polarity_Start,in_Polarity_Clock,pTS,memory_size');
SELECT make_type_table('ChannelSEGADC', 'channel_id,n_history,update_time,channel_type,'
  'belong_module_id,n_chan,signal_name,io_type_channel,value_len', ',ch_gain,ch_filter');

CREATE FUNCTION retrieve_dmod_diag_shot(p_diag text, p_shot bigint, p_subshot bigint)
RETURNS TABLE (host text, mod text) LANGUAGE sql AS $$
  SELECT 'DTS1.lab'::text, 'DMOD0'::text WHERE p_diag = 'Alpha' AND p_shot = 1000
$$;

INSERT INTO site VALUES (1, 'tkv'), (2, 'lhd');
INSERT INTO diag VALUES (101, 'Alpha', 1, 1), (102, 'Zeta', 1, 1), (103, 'Hidden', 0, 2),
                        (201, 'Alpha', 1, 2), (104, 'O''Neil', 1, 1);
INSERT INTO DiagRoot VALUES ('Zeta', 102, 1), ('Alpha', 101, 1), ('Hidden', 103, 2),
                              ('Alpha', 201, 2);
INSERT INTO diagnostics VALUES
  (101, 1, '2026-01-01 00:00', 'Alpha', 1, 1, 1, 8, 1, '{5}', '{1}', '{2}'),
  (101, 2, '2026-01-02 00:00', 'Alpha', 1, 0, 1, 8, 1, '{5}', '{1}', '{2}'),
  (102, 1, '2026-01-01 00:00', 'Zeta', 1, 1, 0, 0, 0, '{}', '{}', '{}');
INSERT INTO WESTATION (dfe_id, n_history, dfe_name, dfe_type) VALUES
  ('5', '1', 'we5', '2'), ('6', '1', 'twin', '2'), ('6', '1', 'twin', '2');
INSERT INTO ModuleAurora14 (module_id, n_history, module_name) VALUES ('7', '1', 'aurora');
INSERT INTO ChannelSEGADC (channel_id, n_history, signal_name, ch_gain) VALUES
  ('8', '1', 'Ip', '10');
INSERT INTO shothistory VALUES
  (1000, 1, 101, 2, 1, '2026-01-01 10:00'), (1000, 1, 101, 1, 1, '2026-01-01 09:00'),
  (1001, 1, 101, 1, 0, '2026-01-01 11:00'), (1000, 1, 201, 3, 1, '2026-01-01 10:00'),
  (1000, 1, 104, 1, 1, '2026-01-01 10:00');
INSERT INTO GigE_Camera VALUES (1, 'cam1', '10.2.0.1', 'gx');

GRANT SELECT ON ALL TABLES IN SCHEMA public TO tkv;
