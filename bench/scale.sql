-- Grows the seeded household to 100 times a household's size for the "scale" scenario of
-- bench/run.sh: :places places and :things things in all, a place of exactly 50 things (with
-- three places inside it, tags and a photo row on some), and :deletable places of 5,000 things
-- each, every thing with two tags, some with a reminder and a photo row, for the timed deletes.
-- Run with psql -v places=N -v things=N -v deletable=N after bench/seed.sql.
\set ON_ERROR_STOP on
BEGIN;

SELECT greatest(0, :places - count(*)) AS more_places FROM place \gset
\set count :more_places
\set batch 'scale '
\ir places.sql

-- The place of 50 things: 20 in it, 10 in each of three places inside it.
WITH fifty AS (INSERT INTO place (title) VALUES ('Bench fifty') RETURNING id),
     inner_places AS (INSERT INTO place (title, parent_id) SELECT 'Bench fifty inner ' || i, fifty.id
                      FROM fifty, generate_series(1, 3) AS i RETURNING id),
     holders AS (SELECT id, 20 AS n FROM fifty UNION ALL SELECT id, 10 FROM inner_places),
     made AS (INSERT INTO thing (title, description)
              SELECT 'Fifty thing ' || h.id || '.' || i, 'one of the fifty' FROM holders h, generate_series(1, h.n) AS i
              RETURNING id, title)
INSERT INTO place_thing (place_id, thing_id)
SELECT h.id, m.id FROM made m JOIN holders h ON m.title LIKE 'Fifty thing ' || h.id || '.%';

-- The places to delete, each with 5,000 things directly in it.
CREATE TEMP TABLE deletable AS
SELECT i AS n, nextval(pg_get_serial_sequence('place', 'id')) AS id FROM generate_series(1, :deletable) AS i;
INSERT INTO place (id, title) SELECT id, 'Bench delete ' || n FROM deletable;
CREATE TEMP TABLE deletable_thing AS
SELECT d.id AS place_id, nextval(pg_get_serial_sequence('thing', 'id')) AS id
FROM deletable d, generate_series(1, 5000);
INSERT INTO thing (id, title, description) SELECT id, 'Doomed ' || id, 'goes with its place' FROM deletable_thing;
INSERT INTO place_thing (place_id, thing_id) SELECT place_id, id FROM deletable_thing;
INSERT INTO thing_notification (thing_id, notification_date)
SELECT id, now() - interval '1 day' FROM deletable_thing WHERE id % 10 = 0;
INSERT INTO thing_image (thing_id, image)
SELECT id, '/files/' || md5('doomed' || id) || '.jpg' FROM deletable_thing WHERE id % 7 = 0;

-- The rest of the things, spread over every place as the seed spreads its own.
SELECT greatest(0, :things - count(*)) AS more_things FROM thing \gset
WITH made AS (
    INSERT INTO thing (title, description, created_at, updated_at)
    SELECT 'Thing ' || i, 'A thing of the household, number ' || i || ', kept for the load test',
           now() - (i * 37 % 1051200) * interval '1 minute', now() - (i * 17 % 525600) * interval '1 minute'
    FROM generate_series(1000001, 1000000 + :more_things) AS i
    RETURNING id),
     p AS (SELECT array_agg(id ORDER BY id) AS ids FROM place
           WHERE title NOT LIKE 'Bench %'),
     t AS (SELECT id, row_number() OVER (ORDER BY id) AS n FROM made)
INSERT INTO place_thing (place_id, thing_id)
SELECT p.ids[1 + (t.n * 7919) % cardinality(p.ids)], t.id FROM p, t;

-- Two tags on every thing that has none yet.
WITH g AS (SELECT array_agg(id ORDER BY id) AS ids FROM tag),
     t AS (SELECT id, row_number() OVER (ORDER BY id) AS n FROM thing
           WHERE NOT EXISTS (SELECT 1 FROM thing_tag tt WHERE tt.thing_id = thing.id))
INSERT INTO thing_tag (thing_id, tag_id)
SELECT t.id, g.ids[1 + t.n % cardinality(g.ids)] FROM g, t
UNION ALL
SELECT t.id, g.ids[1 + (t.n + 1) % cardinality(g.ids)] FROM g, t;

COMMIT;
