-- Rows of the real-time client's server lookup tests.
\connect index
INSERT INTO host VALUES (40001, repeat('h', 200)), (40003, '127.0.0.1');
INSERT INTO diag VALUES (40001, 'RtLongHost', 40001, 1, 1),
                        (40002, 'RtNoHost', 49999, 1, 1),
                        (40003, 'RtLocal', 40003, 1, 1);
