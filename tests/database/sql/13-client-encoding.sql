-- A login whose sessions speak SJIS, a client encoding in which the second byte of a
-- character may be that of a backslash, and that accepts \' in string literals: the
-- sessions the library must refuse. The table's rows must survive whatever is sent.
CREATE ROLE db_sjis_probe LOGIN PASSWORD :'gen_password';
ALTER ROLE db_sjis_probe SET client_encoding = 'SJIS';
ALTER ROLE db_sjis_probe SET backslash_quote = on;

\connect index
CREATE TABLE db_kept_rows (tag text NOT NULL);
INSERT INTO db_kept_rows VALUES ('first'), ('second'), ('third');
GRANT SELECT, DELETE ON db_kept_rows TO db_sjis_probe, tkv;
