\set place random(:id_min, :id_max)
BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE;
INSERT INTO thing (title,description) VALUES (:title, :description) RETURNING id \gset
INSERT INTO place_thing (place_id,thing_id) VALUES (:place,:id);
COMMIT;
SELECT t.id, t.title, t.description, t.created_at, t.updated_at, p.place_id FROM thing t JOIN place_thing p ON p.thing_id = t.id WHERE id = :id;
