-- Version 4: the search finds a text anywhere in a thing's title or description (ILIKE '%text%'),
-- which no B-tree can serve: without these indexes every search reads the whole thing table. A
-- trigram index answers such a pattern from the trigrams of the text, and PostgreSQL checks each
-- candidate row against the pattern itself, so the answers stay exactly those of the plain scan.
-- pg_trgm is a trusted extension: the database's owner may create it without being a superuser.
CREATE EXTENSION IF NOT EXISTS pg_trgm;

-- One index per column: the search's two ILIKE conditions are joined by OR, which PostgreSQL
-- answers with a BitmapOr over both.
CREATE INDEX thing_title_trgm_idx ON thing USING gin (title gin_trgm_ops);
CREATE INDEX thing_description_trgm_idx ON thing USING gin (description gin_trgm_ops);
