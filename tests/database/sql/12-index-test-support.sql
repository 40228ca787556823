-- Objects only the database client tests use.
-- A login whose access the tests withdraw to make a reconnection fail.
CREATE ROLE db_reset_probe LOGIN PASSWORD :'gen_password';

\connect index
-- Rows written by the transaction tests.
CREATE TABLE db_test_rows (tag text NOT NULL);
GRANT SELECT, INSERT, DELETE ON db_test_rows TO tkv, lhd, db_reset_probe;

-- A statement error that counts how often it was sent (sequences are not rolled back).
CREATE SEQUENCE db_test_fail_count;
GRANT USAGE, SELECT ON SEQUENCE db_test_fail_count TO tkv, lhd, db_reset_probe;
CREATE FUNCTION db_test_fail() RETURNS integer LANGUAGE plpgsql AS $$
BEGIN
  PERFORM nextval('db_test_fail_count');
  RAISE EXCEPTION 'db_test_fail';
END $$;
