-- One place that holds :things things, each with two of the seeded tags, for the "large"
-- scenario of bench/run.sh. Run with psql -v things=N after bench/seed.sql.
\set ON_ERROR_STOP on
BEGIN;
WITH warehouse AS (INSERT INTO place (title) VALUES ('Bench warehouse') RETURNING id),
     made AS (INSERT INTO thing (title, description)
              SELECT 'Stored thing ' || i, 'kept in the warehouse, number ' || i || ', for the large answers'
              FROM generate_series(1, :things) AS i RETURNING id)
INSERT INTO place_thing (place_id, thing_id) SELECT warehouse.id, made.id FROM warehouse, made;
WITH tags AS (SELECT min(id) AS first, count(*) AS n FROM tag)
INSERT INTO thing_tag (thing_id, tag_id)
SELECT pt.thing_id, tags.first + (pt.thing_id + k) % tags.n
FROM place_thing pt JOIN place p ON p.id = pt.place_id AND p.title = 'Bench warehouse', tags, generate_series(0, 1) AS k;
COMMIT;
