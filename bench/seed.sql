-- A realistic household for the load benchmarks, made in the database with generate_series:
-- :places places up to six levels deep, :things things spread evenly over every place, :tags tags
-- with two on each thing, :reminders reminders and photo rows of places and things.
-- Run with psql -v places=N -v things=N -v tags=N -v reminders=N on an empty schema.
\set ON_ERROR_STOP on
BEGIN;

\set count :places
\set batch ''
\ir places.sql

INSERT INTO thing (title, description, created_at, updated_at)
SELECT 'Thing ' || i,
       'A thing of the household, number ' || i || ', kept for the load test',
       now() - (i * 37 % 1051200) * interval '1 minute',
       now() - (i * 17 % 525600) * interval '1 minute'
FROM generate_series(1, :things) AS i;

-- Every thing lies in one place; a multiplier prime to the place count spreads them evenly.
WITH p AS (SELECT array_agg(id ORDER BY id) AS ids FROM place),
     t AS (SELECT id, row_number() OVER (ORDER BY id) AS n FROM thing)
INSERT INTO place_thing (place_id, thing_id)
SELECT p.ids[1 + (t.n * 7919) % cardinality(p.ids)], t.id FROM p, t;

INSERT INTO tag (title, style)
SELECT 'Tag ' || i, '{"color":"#' || lpad(to_hex(i * 40503 % 16777216), 6, '0') || '"}'
FROM generate_series(1, :tags) AS i;

-- Two different tags on every thing.
WITH g AS (SELECT array_agg(id ORDER BY id) AS ids FROM tag),
     t AS (SELECT id, row_number() OVER (ORDER BY id) AS n FROM thing)
INSERT INTO thing_tag (thing_id, tag_id)
SELECT t.id, g.ids[1 + t.n % cardinality(g.ids)] FROM g, t
UNION ALL
SELECT t.id, g.ids[1 + (t.n + 1 + (t.n / cardinality(g.ids)) % (cardinality(g.ids) - 1)) % cardinality(g.ids)]
FROM g, t;

-- Reminders on every tenth thing, half of them already due.
INSERT INTO thing_notification (thing_id, notification_date)
SELECT id, now() + ((id % 730) - 365) * interval '1 day'
FROM thing WHERE id % 10 = 0 ORDER BY id LIMIT :reminders;

INSERT INTO place_image (place_id, image)
SELECT id, 'files/' || md5('place' || id) || '.jpg' FROM place WHERE id % 5 = 0;
INSERT INTO thing_image (thing_id, image)
SELECT id, 'files/' || md5('thing' || id) || '.jpg' FROM thing WHERE id % 7 = 0;

COMMIT;
