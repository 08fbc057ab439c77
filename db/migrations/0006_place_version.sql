-- Version 6: a version of the place table, changed by every transaction that changes a place and
-- visible from the moment that transaction commits. The tree of every place is read on every
-- start of the web app and grows with the household (megabytes at a hundred thousand places):
-- the server keeps the answer it made for one version and answers from it while the version
-- stays. A random value rather than a counter: a counter restored from a backup, or rolled back
-- with its transaction, could come back to a number that once stood for other places.
CREATE TABLE place_version (
    only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
    version uuid NOT NULL
);
INSERT INTO place_version (version) VALUES (gen_random_uuid());

-- Once per transaction: the first change marks the transaction (a setting that ends with it).
CREATE FUNCTION place_version_bump() RETURNS trigger
    LANGUAGE plpgsql AS $$
BEGIN
    IF current_setting('quorvalent.place_version_bumped', true) IS DISTINCT FROM 'on' THEN
        UPDATE place_version SET version = gen_random_uuid();
        PERFORM set_config('quorvalent.place_version_bumped', 'on', true);
    END IF;
    RETURN NULL;
END
$$;

-- Deferred to the commit: the version's row is then the last lock the transaction takes, so two
-- transactions that change places wait for each other only there and can never deadlock on it.
CREATE CONSTRAINT TRIGGER place_version_bump AFTER INSERT OR UPDATE OR DELETE ON place
    DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION place_version_bump();
CREATE TRIGGER place_version_truncate AFTER TRUNCATE ON place
    FOR EACH STATEMENT EXECUTE FUNCTION place_version_bump();
