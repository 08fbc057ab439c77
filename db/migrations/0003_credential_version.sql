-- Version 3: a credential version per account. Every token carries the version of its account at
-- issue; changing the name or the password raises it, so that every token issued before is refused.
ALTER TABLE "user" ADD COLUMN credential_version bigint NOT NULL DEFAULT 1;
