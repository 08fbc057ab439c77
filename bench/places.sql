-- Adds :count places as a forest six levels deep: rooms, cupboards in rooms, shelves in
-- cupboards, boxes, bags and pouches. Each level's places are dealt out over the places of the
-- level above in turn, so every room gets a similar subtree.
CREATE FUNCTION pg_temp.bench_add_places(total int, batch text) RETURNS void
LANGUAGE plpgsql AS $$
DECLARE
    shares numeric[] := ARRAY[0.04, 0.20, 0.30, 0.25, 0.15, 0.06];
    kinds text[] := ARRAY['Room', 'Cupboard', 'Shelf', 'Box', 'Bag', 'Pouch'];
    above bigint[];
    level bigint[];
    n int;
BEGIN
    FOR depth IN 1..6 LOOP
        n := greatest(1, round(total * shares[depth]));
        WITH added AS (
            INSERT INTO place (parent_id, title, created_at, updated_at)
            SELECT CASE WHEN above IS NULL THEN NULL ELSE above[1 + (i - 1) % cardinality(above)] END,
                   kinds[depth] || ' ' || batch || i,
                   now() - (i % 700) * interval '1 day',
                   now() - (i % 300) * interval '1 day'
            FROM generate_series(1, n) AS i
            RETURNING id
        )
        SELECT array_agg(id ORDER BY id) INTO level FROM added;
        above := level;
    END LOOP;
END;
$$;
SELECT pg_temp.bench_add_places(:count, :'batch');
