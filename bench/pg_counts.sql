SELECT id, parent_id FROM place;
SELECT place_id FROM place_thing;
SELECT tt.tag_id, count(*) FROM place_thing pt JOIN thing_tag tt ON tt.thing_id = pt.thing_id GROUP BY tt.tag_id ORDER BY tt.tag_id;
