-- Version 5: what a search compares. A search matches whatever the letter case, in every script,
-- and takes ё for е (and Ё for Е) both ways: the stored texts and the searched text go through
-- search_fold. Lower case by ICU's root rules, so that the result does not hang on the database's
-- locale; the final sigma and the typographic apostrophe fold as well. The folded texts are stored
-- beside the originals (a fold costs microseconds, and a broad search rechecks thousands of rows),
-- and trigram indexes on them serve the LIKE '%...%' of the searches; the indexes of version 4 on the
-- unfolded texts serve no search any more and go.
CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE FUNCTION search_fold(text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN translate(lower($1 COLLATE "und-x-icu"), 'ёς’', 'еσ''');

ALTER TABLE thing
    ADD COLUMN title_search text GENERATED ALWAYS AS (search_fold(title)) STORED,
    ADD COLUMN description_search text GENERATED ALWAYS AS (search_fold(description)) STORED;
ALTER TABLE place ADD COLUMN title_search text GENERATED ALWAYS AS (search_fold(title)) STORED;
ALTER TABLE tag ADD COLUMN title_search text GENERATED ALWAYS AS (search_fold(title)) STORED;

CREATE INDEX thing_title_search_idx ON thing USING gin (title_search gin_trgm_ops);
CREATE INDEX thing_description_search_idx ON thing USING gin (description_search gin_trgm_ops);
CREATE INDEX place_title_search_idx ON place USING gin (title_search gin_trgm_ops);
CREATE INDEX tag_title_search_idx ON tag USING gin (title_search gin_trgm_ops);

DROP INDEX thing_title_trgm_idx, thing_description_trgm_idx;
