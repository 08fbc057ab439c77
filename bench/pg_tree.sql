SELECT id, parent_id, title, created_at, updated_at FROM place;
