\set id random(:id_min, :id_max)
SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p ON p.thing_id = t.id WHERE id = :id;
