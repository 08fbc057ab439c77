-- Version 3: what a search compares. A search matches whatever the letter case, in every script,
-- and takes ё for е (and Ё for Е) both ways: both the stored texts and the searched text go through
-- search_fold. Lower case by ICU's root rules, so that the result does not hang on the database's
-- locale; the final sigma and the typographic apostrophe fold as well. The trigram indexes on the
-- folded texts serve the LIKE '%...%' of the searches.
CREATE EXTENSION IF NOT EXISTS pg_trgm;

CREATE FUNCTION search_fold(text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN translate(lower($1 COLLATE "und-x-icu"), 'ёς’', 'еσ''');

CREATE INDEX thing_title_search ON thing USING gin (search_fold(title) gin_trgm_ops);
CREATE INDEX thing_description_search ON thing USING gin (search_fold(description) gin_trgm_ops);
CREATE INDEX place_title_search ON place USING gin (search_fold(title) gin_trgm_ops);
CREATE INDEX tag_title_search ON tag USING gin (search_fold(title) gin_trgm_ops);
