/*
 * Writes a backup manifest as JSON text and reads such a text back into a Manifest. Writing is
 * left to the shared JSON writer, while reading goes key by key through small helpers that check
 * presence and type and hand back either the value or an error. ParseManifest settles the format
 * name and version first, then fills one Manifest and returns at the first error, so a caller gets
 * a complete manifest or none.
 */
#include "internal/tools/backup/manifest.h"

#include <boost/json.hpp>

#include "internal/core/json.h"

namespace quorvalent::tools::backup {

namespace json = boost::json;

namespace {

Error Bad(const std::string& what) { return Error::Plain("manifest.json: " + what); }

Result<std::string> Text(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_string()) return Fail(Bad("\"" + std::string(key) + "\" is not a text"));
    return std::string(v->get_string());
}

// Boost.JSON stores an integer as int64 only if it fits and has no fraction or exponent, so 5
// passes while 5.0, 9223372036854775808 and -1 are refused.
Result<std::int64_t> Count(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_int64() || v->get_int64() < 0) return Fail(Bad("\"" + std::string(key) + "\" is not a count"));
    return v->get_int64();
}

// Points into the parsed document instead of copying, so the result is valid only while that
// document lives. An empty list passes; null does not.
Result<const json::array*> List(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || !v->is_array()) return Fail(Bad("\"" + std::string(key) + "\" is not a list"));
    return &v->get_array();
}

Result<ManifestFile> File(const json::value& v) {
    if (!v.is_object()) return Fail(Bad("a file entry is not an object"));
    const auto& o = v.get_object();
    ManifestFile f;
    auto name = Text(o, "name");
    auto size = Count(o, "size");
    auto sha = Text(o, "sha256");
    if (!name) return Fail(name.error());
    if (!size) return Fail(size.error());
    if (!sha) return Fail(sha.error());
    f.Name = std::move(*name);
    f.Size = *size;
    f.SHA256 = std::move(*sha);
    return f;
}

}  // namespace

std::string ToJSON(const Manifest& m) { return quorvalent::json::Write(m) + "\n"; }

Result<Manifest> ParseManifest(std::string_view text) {
    boost::system::error_code ec;
    auto doc = json::parse(text, ec);
    if (ec || !doc.is_object()) return Fail(Bad("not a JSON object"));
    const auto& o = doc.get_object();
    // Format and FormatVersion are not assigned below: their defaults are the very values that the
    // next two checks demand.
    Manifest m;
    auto format = Text(o, "format");
    if (!format || *format != kFormat) return Fail(Error::Plain("not a backup of this system"));
    auto version = Count(o, "format_version");
    if (!version) return Fail(version.error());
    // Only an exact match passes: with kFormatVersion at 1, both 0 and 2 are refused. Checking it
    // before the other keys means that another version is reported as such, not as a missing or
    // mistyped key.
    if (*version != kFormatVersion)
        return Fail(
            Error::Plain("backup format version " + std::to_string(*version) + " is not known to this release"));
    auto created = Text(o, "created_at");
    auto schema = Count(o, "schema_version");
    if (!created) return Fail(created.error());
    if (!schema) return Fail(schema.error());
    m.CreatedAt = std::move(*created);
    m.SchemaVersion = *schema;
    const auto* db = o.if_contains("database");
    if (!db) return Fail(Bad("\"database\" is missing"));
    auto dbFile = File(*db);
    if (!dbFile) return Fail(dbFile.error());
    m.Database = std::move(*dbFile);

    auto tables = List(o, "tables");
    if (!tables) return Fail(tables.error());
    for (const auto& t : **tables) {
        if (!t.is_object()) return Fail(Bad("a table entry is not an object"));
        auto name = Text(t.get_object(), "name");
        auto rows = Count(t.get_object(), "rows");
        if (!name) return Fail(name.error());
        if (!rows) return Fail(rows.error());
        m.Tables.push_back({std::move(*name), *rows});
    }
    auto files = List(o, "files");
    if (!files) return Fail(files.error());
    for (const auto& f : **files) {
        auto file = File(f);
        if (!file) return Fail(file.error());
        m.Files.push_back(std::move(*file));
    }
    // Archives of earlier releases have no "config".
    if (const auto* config = o.if_contains("config"); config && !config->is_null()) {
        // Null was treated like an absent key above and leaves Config unset; any other value must
        // be a full file entry.
        auto file = File(*config);
        if (!file) return Fail(file.error());
        m.Config = std::move(*file);
    }
    // This list is required even when nothing was missing: an empty one passes, an absent key is
    // refused.
    auto missing = List(o, "missing");
    if (!missing) return Fail(missing.error());
    for (const auto& name : **missing) {
        if (!name.is_string()) return Fail(Bad("a missing name is not a text"));
        m.Missing.emplace_back(name.get_string());
    }
    return m;
}

}  // namespace quorvalent::tools::backup
