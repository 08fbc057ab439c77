\set id random(:id_min, :id_max)
WITH RECURSIVE cte (id, parent_id, depth) AS (SELECT id, parent_id, 0 FROM place WHERE id = :id UNION ALL SELECT c.id, c.parent_id, cte.depth + 1 FROM cte, LATERAL (SELECT p.id, p.parent_id FROM place p WHERE p.parent_id = cte.id OFFSET 0) c )SELECT '{' || string_agg(id::text, ',') || '}' AS ids FROM cte \gset
SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p ON p.thing_id = t.id WHERE p.place_id = ANY(:ids) ORDER BY t.updated_at DESC;
SELECT t.id, t.title, t.style, t.created_at, t.updated_at, tt.thing_id FROM place_thing pt JOIN thing_tag tt ON tt.thing_id = pt.thing_id JOIN tag t ON t.id = tt.tag_id WHERE pt.place_id = ANY(:ids) ORDER BY t.updated_at DESC;
