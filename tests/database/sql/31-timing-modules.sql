-- Timing-module rows of the module parameter tests: shot 123457 on dts10.lab (70032), an
-- FPGA card first (DMODSS0, eight channels, ser_chno 1-8) and a DMOD card (DMOD0, six
-- channels, ser_chno 11-16); shot 123457 sub-shot 3 on DTS1.lab (70031) for the sub-shot
-- offset of the seconds-based time axis (same values as sub-shot 1 of shot 123456).
\connect index

INSERT INTO dtstbl (shot, subshot, collected, diag_id, host_id, ser_chno, module_name, chno,
                    chno_in_module, base_rate, delaylinepreset, mech_delay, dvd_exp,
                    dvd_mantissa, delaytime_s, pulsewidth_s, repetitiontime_s, delaytime,
                    pulsewidth, repetitiontime, repetitioncount, trigger_select, eventout,
                    external_trigger, clocksource, inhibit, busif, movemode,
                    timer_trigger_ch)
SELECT 123457, 1, '2024-05-02 08:00:00+09', 38001, 70032, ch, 'DMODSS0', ch, ch, 100000000,
       7, 3, 1000, 4, 0.25, 0.5, 1.5, 12000000000 + ch, 40 + ch, 90 + ch, 2, 1, false, NULL,
       true, true, false, 3, ch
FROM generate_series(1, 8) AS ch;

INSERT INTO dtstbl (shot, subshot, collected, diag_id, host_id, ser_chno, module_name, chno,
                    chno_in_module, base_rate, dvd_exp, dvd_mantissa, delaytime,
                    trigger_select, eventout, vmebus_interrupt, external_trigger, clocksource)
SELECT 123457, 1, '2024-05-02 08:00:00+09', 38001, 70032, 10 + ch, 'DMOD0', ch, ch, 10000000,
       1000000000, 1, 1200000000, 1, NULL, true, false, true
FROM generate_series(1, 6) AS ch;

INSERT INTO dtstbl (shot, subshot, diag_id, host_id, ser_chno, module_name, chno, base_rate,
                    mech_delay, dvd_exp, dvd_mantissa, delaytime, trigger_select)
VALUES (123457, 3, 38001, 70031, 1, 'DMOD0', 1, 10000000, 0, 10, 1, 1200001000, 1),
       (123457, 3, 38001, 70031, 2, 'DMOD0', 2, 10000000, 2000, 100, 5, 1200000000, 1);

-- Channel settings of the module that the setup database's retrieve_dmod_diag_shot names
-- for diagnostic 'Alpha', shot 1000: DTS1.lab DMOD0, two channels.
INSERT INTO dtstbl (shot, subshot, diag_id, host_id, ser_chno, module_name, chno, base_rate,
                    dvd_exp, dvd_mantissa, delaytime, pulsewidth, repetitiontime,
                    repetitioncount, trigger_select)
VALUES (1000, 1, 38001, 70031, 1, 'DMOD0', 1, 10000000, 10, 2, 1200000100, 30, 60, 3, 1),
       (1000, 1, 38001, 70031, 2, 'DMOD0', 2, 10000000, 100, 5, 1200000200, 0, 0, 1, 2);
