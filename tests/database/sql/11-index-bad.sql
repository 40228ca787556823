-- A database whose location functions answer with the wrong shape or too late, and which
-- has no lookup tables at all (every lookup statement fails).
CREATE DATABASE index_bad;
\connect index_bad

-- Six columns where seven are expected.
CREATE FUNCTION retrieve_to_wait(p_shot bigint, p_subshot bigint, p_diag integer,
                                 p_site text, p_alogoff integer, p_wait integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer)
LANGUAGE sql AS $$
  SELECT 1::bigint, 1::bigint, 'h'::text, 'm'::text, 'n'::text, 1 $$;

-- Sleeps two seconds past the wait it was given.
CREATE FUNCTION wretrieve_to_wait(p_shot bigint, p_subshot bigint, p_diag integer,
                                  p_site text, p_a integer, p_b integer, p_wait integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_sleep(p_wait + 2);
  RETURN QUERY SELECT 1::bigint, 1::bigint, 'h'::text, 'm'::text, 'n'::text, 1, 30;
END $$;

-- Seven columns where six are expected.
CREATE FUNCTION retrieve(p_shot bigint, p_subshot bigint, p_diag integer, p_site text,
                         p_mode integer)
RETURNS TABLE (real_arcshot bigint, real_subshot bigint, host_name text, media_name text,
               note_name text, regist_no integer, retrieve_timeout integer)
LANGUAGE sql AS $$
  SELECT 1::bigint, 1::bigint, 'h'::text, 'm'::text, 'n'::text, 3, 30 $$;
