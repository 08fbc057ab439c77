-- A larger household for the search rows, grown from bench/seed.sql to :places places (titled
-- "Room search12", "Box search345", ...) and :things things, the new ones with titles and descriptions
-- are drawn from a vocabulary of English and Russian words (with ё and hyphens), so that a word
-- matches a share of the things as in a real inventory; 40 tags named by words of the same
-- vocabulary on one thing in three. Run with psql -v places=N -v things=N.
\set ON_ERROR_STOP on
BEGIN;

SELECT greatest(0, :places - count(*)) AS more_places FROM place \gset
SELECT greatest(0, :things - count(*)) AS more_things FROM thing \gset
\set count :more_places
\set batch 'search'
\ir places.sql

CREATE TEMP TABLE words AS
SELECT row_number() OVER () AS n, w FROM unnest(ARRAY[
  'lamp', 'cable', 'USB-C', 'charger', 'drill', 'screws', 'hammer', 'tape', 'glue', 'battery',
  'candle', 'blanket', 'jacket', 'boots', 'gloves', 'tent', 'rope', 'torch', 'kettle', 'plate',
  'spoon', 'knife', 'scissors', 'needle', 'thread', 'paper', 'folder', 'photo', 'album', 'vase',
  'лампа', 'кабель', 'зарядка', 'дрель', 'шурупы', 'молоток', 'клей', 'свеча', 'одеяло', 'куртка',
  'ёлка', 'игрушки', 'копчёная', 'колбаса', 'варенье', 'банка', 'ящик', 'коробка', 'нитки', 'щётка',
  'wooden', 'red', 'blue', 'old', 'new', 'spare', 'large', 'small', 'winter', 'summer']) AS w;

INSERT INTO thing (title, description, created_at, updated_at)
SELECT initcap(a.w) || ' ' || b.w || ' ' || i,
       c.w || ' ' || a.w || ', ' || d.w || ' and ' || b.w || ' from the ' || c.w || ' box',
       now() - (i * 37 % 1051200) * interval '1 minute',
       now() - (i * 17 % 525600) * interval '1 minute'
FROM generate_series(1, :more_things) AS i
JOIN words a ON a.n = 1 + (i * 7) % 60
JOIN words b ON b.n = 1 + (i * 13 + 5) % 60
JOIN words c ON c.n = 1 + (i * 29 + 11) % 60
JOIN words d ON d.n = 1 + (i * 31 + 17) % 60;

WITH p AS (SELECT array_agg(id ORDER BY id) AS ids FROM place),
     -- NOT EXISTS, not NOT IN: after the POST rows place_thing holds hundreds of thousands of rows,
     -- too many for NOT IN's hashed form, and its other form compares every pair (tens of minutes).
     t AS (SELECT id, row_number() OVER (ORDER BY id) AS n FROM thing
           WHERE NOT EXISTS (SELECT 1 FROM place_thing pt WHERE pt.thing_id = thing.id))
INSERT INTO place_thing (place_id, thing_id)
SELECT p.ids[1 + (t.n * 7919) % cardinality(p.ids)], t.id FROM p, t;

INSERT INTO tag (title, style)
SELECT initcap(w) || ' things', 'teal' FROM words WHERE n % 3 = 0 OR n > 40 AND n <= 50;
WITH g AS (SELECT array_agg(id ORDER BY id) AS ids FROM tag WHERE title LIKE '% things'),
     t AS (SELECT id, row_number() OVER (ORDER BY id) AS n FROM thing WHERE id % 3 = 0)
INSERT INTO thing_tag (thing_id, tag_id)
SELECT t.id, g.ids[1 + t.n % cardinality(g.ids)] FROM g, t
ON CONFLICT DO NOTHING;

INSERT INTO thing_image (thing_id, image)
SELECT id, 'files/' || md5('thing' || id) || '.jpg' FROM thing
WHERE id % 7 = 0 AND NOT EXISTS (SELECT 1 FROM thing_image i WHERE i.thing_id = thing.id);

COMMIT;
