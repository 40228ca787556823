-- Timing-system tables of the index database and the fixture shot 123456 of the timing tests.
-- Hand-computed values of the shot (a 10 MHz tick is 100000 ps, a 100 MHz tick 10000 ps; the
-- counters start 120 s before the trigger):
--   host DTS1.lab (70031), module DMOD0, 10 MHz: ch1 +1000 ticks = 100000000 ps, period 10000 ps;
--     ch2 +2000 ticks (mech_delay) = 200000000 ps, period 500000 ps; ch3 base_rate 0;
--     ch4 -1000 ticks = -100000000 ps, period 1000000 ps; ch5 0 ps, divider 10^9 x 3 =
--     3000000000000 ps; ch6 +500 ticks = 50000000 ps, period 20000 ps.
--   host DTS1.lab, module DMODSS0, 100 MHz, FPGA: five rows; ch1 12000000000 + 100 + 50 ticks
--     = 1500000 ps, period 100000 ps; chK (K = 2..5) K ticks.
--   host dts10.lab (70032), module DMOD0: the same six rows as on DTS1.lab.
--   a DTS14 row on DTS1.lab DMOD0 (chno 7) that no read may return.
\connect index

ALTER TABLE host ADD COLUMN IF NOT EXISTS host_address text;

INSERT INTO host (host_id, host_name, host_address) VALUES
  (70031, 'DTS1.lab', '10.1.0.1'),
  (70032, 'dts10.lab', '10.1.0.10'),
  (70033, 'dts1xlab', '10.1.0.33'),
  (70034, 'O''Host.lab', '10.1.0.34'),
  (70035, 'camac-crate', '10.1.0.35');

INSERT INTO diag (diag_id, diag_name, host_id, dgtype_id, site_id) VALUES
  (38001, 'TimingDiag', 1, 1, 1),
  (38014, 'DTS14', 70031, 1, 1),
  (38020, 'CamacCrate', 70035, 1, 1);

CREATE TABLE dtsinfo (
  diag_id integer NOT NULL, arcshot bigint NOT NULL, subshot integer NOT NULL,
  startch integer NOT NULL, endch integer NOT NULL,
  dtssource text, dtshostid text, dtsmoduleid text, triggerch text, clockch text,
  userdefineclock text, clocksource text, internalclock text, sampling text, comment text);

INSERT INTO dtsinfo VALUES
  (38001, 123456, 1, 1, 4, 'VME-DTS', ' DTS1.lab ', 'DMOD0', '1', 'Dvd2', '7', 'External', '0',
   '1000', ' PreSample 100 SampInterval 0 '),
  (38001, 123456, 1, 5, 8, ' VME ', 'DTS1.lab', 'DMOD0', 'Trg1', '0', '5', 'Internal', '100',
   '2000', 'ClkDTS VXI h m2'),
  (38001, 123456, 1, 9, 10, 'CAMAC-DTS', 'CamacCrate', 'M''od', '2', '3', '0', 'Internal',
   '50', 'x', 'notSupportedNow PreSample 5'),
  (38001, 123456, 1, 11, 12, 'FPGA-DTS', 'DTS1.lab', 'DMODSS0', '1', 'CLK_OUT', '0',
   'External', '0', '500', 'ClkDTS VME dts10.lab DMOD0 SampInterval 4'),
  (38001, 123456, 1, 13, 13, 'FPGA', 'DTS1.lab', 'DMODSS0', '12abc', '', '', 'Internal', 'ab',
   '', 'ClkDTS CAMAC CamacCrate DMOD0'),
  (38001, 123456, 1, 14, 14, 'VME-DTS', 'DTS1.lab', 'DMOD0', '1', '4', '0', 'External', '0',
   '100', 'ClkDTS FPGA dts1 DMODSS0'),
  (38001, 123456, 1, 15, 15, 'VME-DTS', repeat('h', 40), 'DMOD0', '1', repeat('c', 40), '0',
   'Internal', '0', '0', 'ClkDTS CAMAC nohost ' || repeat('m', 40)),
  (38001, 50000, 1, 1, 8, 'VME-DTS', 'DTS1.lab', 'DMOD0', '1', 'Dvd2', '7', 'External', '0',
   '1000', 'PreSample 10 SampInterval 2');

-- The 34 columns of dtstbl in the order the module parameter reads use them by position.
CREATE TABLE dtstbl (
  shot bigint NOT NULL,                 -- 0
  subshot integer NOT NULL,             -- 1
  collected text,                       -- 2
  diag_id integer NOT NULL,             -- 3
  host_id integer NOT NULL,             -- 4
  ser_chno integer NOT NULL,            -- 5
  module_name text NOT NULL,            -- 6
  chno integer NOT NULL,                -- 7
  chno_in_module integer,               -- 8
  base_rate bigint NOT NULL,            -- 9
  delaylinepreset bigint NOT NULL DEFAULT 0,  -- 10
  mech_delay bigint NOT NULL DEFAULT 0, -- 11
  dvd_exp bigint NOT NULL DEFAULT 1,    -- 12
  dvd_mantissa bigint NOT NULL DEFAULT 1,  -- 13
  delay_unit text,                      -- 14
  width_unit text,                      -- 15
  delaytime_s double precision,         -- 16
  pulsewidth_s double precision,        -- 17
  repetitiontime_s double precision,    -- 18
  delaytime bigint NOT NULL,            -- 19
  pulsewidth bigint NOT NULL DEFAULT 0, -- 20
  repetitiontime bigint NOT NULL DEFAULT 0,  -- 21
  repetitioncount integer NOT NULL DEFAULT 1,  -- 22
  trigger_select integer NOT NULL DEFAULT 1,   -- 23
  output_level text,                    -- 24
  eventout boolean,                     -- 25
  vmebus_interrupt boolean,             -- 26
  external_trigger boolean,             -- 27
  clocksource boolean,                  -- 28
  gate_mode text,                       -- 29
  inhibit boolean,                      -- 30
  busif boolean,                        -- 31
  movemode integer,                     -- 32
  timer_trigger_ch integer);            -- 33

INSERT INTO dtstbl (shot, subshot, collected, diag_id, host_id, ser_chno, module_name, chno,
                    chno_in_module, base_rate, delaylinepreset, mech_delay, dvd_exp,
                    dvd_mantissa, delaytime_s, delaytime, trigger_select, eventout,
                    vmebus_interrupt, external_trigger, clocksource, inhibit, busif, movemode,
                    timer_trigger_ch)
SELECT 123456, 1, '2024-05-01 10:20:30+09', 38001, h, ch, 'DMOD0', ch, ch, r, 0, m, e, n,
       NULL, d, 1, true, false, true, false, NULL, NULL, 1, 0
FROM (VALUES (1, 1200001000::bigint, 0, 10000000, 10, 1),
             (2, 1200000000, 2000, 10000000, 100, 5),
             (3, 1200000000, 0, 0, 10, 1),
             (4, 1199999000, 0, 10000000, 1000, 1),
             (5, 1200000000, 0, 10000000, 1000000000, 3),
             (6, 1200000500, 0, 10000000, 10, 2)) AS v(ch, d, m, r, e, n),
     (VALUES (70031), (70032)) AS hosts(h);

INSERT INTO dtstbl (shot, subshot, collected, diag_id, host_id, ser_chno, module_name, chno,
                    chno_in_module, base_rate, delaylinepreset, mech_delay, dvd_exp,
                    dvd_mantissa, delaytime, trigger_select, inhibit, busif, movemode,
                    timer_trigger_ch)
VALUES (123456, 1, '2024-05-01 10:20:30+09', 38001, 70031, 11, 'DMODSS0', 1, 1, 100000000, 50,
        100, 100, 1, 12000000150 - 150, 1, false, true, 2, 0);
INSERT INTO dtstbl (shot, subshot, collected, diag_id, host_id, ser_chno, module_name, chno,
                    chno_in_module, base_rate, dvd_exp, dvd_mantissa, delaytime,
                    trigger_select)
SELECT 123456, 1, '2024-05-01 10:20:30+09', 38001, 70031, 10 + ch, 'DMODSS0', ch, ch, 100000000,
       100, 1, 12000000000 + ch, 1
FROM generate_series(2, 5) AS ch;

-- Rows that must stay unseen: the timing system's own diagnostic, a later sub-shot, a
-- channel whose trigger is off.
INSERT INTO dtstbl (shot, subshot, diag_id, host_id, ser_chno, module_name, chno, base_rate,
                    delaytime, trigger_select)
VALUES (123456, 1, 38014, 70031, 7, 'DMOD0', 7, 10000000, 1200000000, 1),
       (123456, 2, 38001, 70031, 8, 'DMOD0', 8, 10000000, 1200000000, 1),
       (123456, 1, 38001, 70031, 9, 'DMOD0', 9, 10000000, 1200000000, 0),
       (123456, 1, 38001, 70034, 1, 'M''od', 1, 10000000, 1200000000, 1),
       (50000, 1, 38001, 70031, 1, 'DMOD0', 1, 10000000, 1200001000, 1),
       (50000, 1, 38001, 70031, 2, 'DMOD0', 2, 10000000, 1200000000, 1);
UPDATE dtstbl SET mech_delay = 2000, dvd_exp = 100, dvd_mantissa = 5
 WHERE shot = 50000 AND chno = 2;

CREATE FUNCTION retrieve_dtstbl_dmod_shot(p_host text, p_module text, p_shot integer,
                                          p_subshot integer)
RETURNS TABLE (chno integer, delaytime bigint, pulsewidth bigint, repetitiontime bigint,
               repetitioncount integer, trigger_select integer, dvd_exp bigint,
               dvd_mantissa bigint)
LANGUAGE sql STABLE AS $$
  SELECT t.chno, t.delaytime, t.pulsewidth, t.repetitiontime, t.repetitioncount,
         t.trigger_select, t.dvd_exp, t.dvd_mantissa
    FROM dtstbl t JOIN host h ON h.host_id = t.host_id
   WHERE h.host_name = p_host AND t.module_name = p_module AND t.shot = p_shot
     AND t.subshot = p_subshot
   ORDER BY t.chno;
$$;

CREATE TABLE dtsenv (
  diag_name text NOT NULL, ch_order integer NOT NULL, hostname text, password text,
  modulename text,
  ch1diagname text, ch2diagname text, ch3diagname text, ch4diagname text,
  ch5diagname text, ch6diagname text, ch7diagname text, ch8diagname text,
  dvd1diagname text, dvd2diagname text, dvd3diagname text, dvd4diagname text,
  dvd5diagname text, dvd6diagname text);

INSERT INTO dtsenv VALUES
  ('TimingDiag', 2, 'dts10.lab', 'env-secret-2', 'DMOD0', 'A1', 'A2', 'A3', 'A4', 'A5', 'A6',
   'A7', 'A8', 'V1', 'V2', 'V3', 'V4', 'V5', 'V6'),
  ('TimingDiag', 1, 'DTS1.lab', 'env-secret-1', 'DMODSS0', 'TimingDiag', NULL, '', '', '', '',
   '', repeat('x', 80), '', '', '', '', '', 'last'),
  ('O''Diag', 1, 'O''Host.lab', 'p', 'M''od', '', '', '', '', '', '', '', '', '', '', '', '',
   '', '');

CREATE TABLE gpid (
  site_id integer, diag_id integer, shotno integer, subshot integer, ver integer,
  id_type text, id_ra text, identifier text);
INSERT INTO gpid VALUES
  (1, 38001, NULL, NULL, 1, 'DOI', 'ra', '10.0/any'),
  (1, 38001, 123456, NULL, 1, 'DOI', 'ra', '10.0/shot'),
  (1, 38001, 123456, 1, 2, 'DOI', 'ra', '10.0/shot-sub'),
  (1, 38001, 123457, 1, 1, 'DOI', 'ra', '10.0/other');

CREATE TABLE public.relation (
  site_id integer, diag_id integer, shotno integer, subshot integer, rel_uri text,
  rel_type text, rel_title text, rel_issued date);
INSERT INTO public.relation VALUES
  (1, 38001, 123456, NULL, 'https://example.invalid/a', 'IsCitedBy', 'A', '2020-01-01'),
  (1, 38001, NULL, NULL, 'https://example.invalid/b', 'IsCitedBy', 'B', '2022-01-01'),
  (1, 38001, 1, 1, 'https://example.invalid/c', 'IsCitedBy', 'C', '2023-01-01');

GRANT SELECT ON dtsinfo, dtstbl, dtsenv, gpid, public.relation TO tkv, lhd;
