#pragma once
// Backup and restore of a whole installation: one archive (tar) holding a dump of the database in
// pg_dump's custom format, every file of the photo directory, and a manifest with the schema
// version, the row count of every table and the size and SHA-256 of every member; when asked, the
// configuration file too.
//
// Consistent while the server runs and writes: the dump is taken in one snapshot, and the photo
// rows of that snapshot are locked (FOR KEY SHARE) until their files are in the archive. The
// server writes a file before its row and removes it only after the row's deletion is committed,
// so every row of the snapshot has its file on disk, and a deletion that comes later waits for
// the lock. Uploads go on meanwhile; deleting a photo waits until the files are copied.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "internal/core/error.h"
#include "internal/services/db/db.h"
#include "internal/tools/backup/manifest.h"

namespace quorvalent::tools::backup {

namespace db = services::db;

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kDumpName = "database.pgdump";
inline constexpr std::string_view kFilesPrefix = "files/";
inline constexpr std::string_view kConfigName = "config.env";

struct Options {
    db::ConnSettings database;
    std::filesystem::path publicDir;  // the photos are in its `files`
    // create: the configuration file to put into the archive too (empty: none). It holds the
    // database password and the token secret, which the archive then holds as well.
    std::filesystem::path withConfig;
    // restore: where the archive's configuration file goes (empty: nowhere). Never over an
    // existing file: the configuration in use stays until the operator replaces it.
    std::filesystem::path configTo;
    std::function<void(const std::string&)> say = [](const std::string&) {};   // what was done
    std::function<void(const std::string&)> warn = [](const std::string&) {};  // what the operator should know
};

// Writes a new archive at `path` (never over an existing file; readable by its owner only, as it
// holds the password hashes), or to standard output for "-". With `withConfig` the archive holds
// the configuration file, said through `warn`; a standard output that is a file readable by
// others is then made 0600, or the warning says it could not be. pg_dump must be on PATH.
Status Create(const Options& o, const std::filesystem::path& path);

// Checks every member of the archive against its manifest and returns the manifest.
Result<Manifest> Verify(const std::filesystem::path& path);

// Brings the archive back into an empty installation: a database without tables and a photo
// directory without files. The archive is checked whole first; a damaged one, or a target that
// is not empty, is refused before anything is written. With `configTo` the archive's
// configuration file is written there (mode 0600); an archive without one, or a `configTo` that
// exists, is refused before anything is written as well.
Status Restore(const Options& o, const std::filesystem::path& path);

// Removes the files of the photo directory that no photo row names and that are older than
// `minAge` (an upload writes its file a moment before its row): those a crash left between file
// and row, the hidden leftovers of an interrupted restore, and the smaller copies of photos that
// are gone. The copies of a named photo stay, and so do links and directories.
// Names each file removed through `say`; returns how many.
Result<std::size_t> Sweep(const Options& o, std::chrono::seconds minAge = std::chrono::hours(1));

}  // namespace quorvalent::tools::backup
