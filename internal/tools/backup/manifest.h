#pragma once
// The manifest of a backup archive: what the archive must hold, so that a damaged or incomplete
// archive is recognised before anything is restored from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.h"
#include "internal/core/fields.h"

namespace quorvalent::tools::backup {

inline constexpr std::string_view kFormat = "quorvalent-backup";
inline constexpr std::int64_t kFormatVersion = 1;

// One member of the archive besides the manifest.
struct ManifestFile {
    std::string Name;  // the member's name: database.pgdump, files/<stored name>
    std::int64_t Size = 0;
    std::string SHA256;  // lower-case hex
    static constexpr std::string_view TypeName = "ManifestFile";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Name", "name", &ManifestFile::Name), F("Size", "size", &ManifestFile::Size),
                          F("SHA256", "sha256", &ManifestFile::SHA256)};
    }
};

struct ManifestTable {
    std::string Name;
    std::int64_t Rows = 0;
    static constexpr std::string_view TypeName = "ManifestTable";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Name", "name", &ManifestTable::Name), F("Rows", "rows", &ManifestTable::Rows)};
    }
};

struct Manifest {
    std::string Format = std::string(kFormat);
    std::int64_t FormatVersion = kFormatVersion;
    std::string CreatedAt;  // UTC, RFC 3339
    std::int64_t SchemaVersion = 0;
    ManifestFile Database;
    std::vector<ManifestTable> Tables;  // row counts in the dump's snapshot
    std::vector<ManifestFile> Files;
    // The server's configuration file, only when asked for (create -with-config): null otherwise.
    std::optional<ManifestFile> Config;
    // Stored names that rows of the dump name but that were not on disk when it was taken.
    std::vector<std::string> Missing;
    static constexpr std::string_view TypeName = "Manifest";
    static constexpr auto fields() {
        using namespace fields;
        return std::tuple{F("Format", "format", &Manifest::Format),
                          F("FormatVersion", "format_version", &Manifest::FormatVersion),
                          F("CreatedAt", "created_at", &Manifest::CreatedAt),
                          F("SchemaVersion", "schema_version", &Manifest::SchemaVersion),
                          F("Database", "database", &Manifest::Database),
                          F("Tables", "tables", &Manifest::Tables),
                          F("Files", "files", &Manifest::Files),
                          F("Config", "config", &Manifest::Config),
                          F("Missing", "missing", &Manifest::Missing)};
    }
};

std::string ToJSON(const Manifest& m);
// Refuses anything but a manifest of this format and version with every field in its type.
Result<Manifest> ParseManifest(std::string_view text);

}  // namespace quorvalent::tools::backup
