// backup: one archive of a whole installation (database and photos), and back again.
//
//   backup [-config PATH] create FILE    write a new archive; works while the server runs
//   backup [-config PATH] verify FILE    check an archive against its manifest
//   backup [-config PATH] restore FILE   bring an archive back into an empty installation
//   backup [-config PATH] thumbnails     make the smaller copies of every photo that lacks them
//   backup [-config PATH] sweep          remove photo files older than an hour that no row names
//
// Reads the same configuration file as the server (default ../../.env, relative to cmd/app): the
// database settings and PUBLIC_DIR, whose `files` holds the photos. Needs pg_dump and pg_restore
// of postgresql-client-15. Exit status: 0 on success, 1 on a failure (the reason on standard
// error), 2 for a bad command line.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "internal/interfaces/env.h"
#include "internal/repositories/file.h"
#include "internal/services/env/env.h"
#include "internal/services/thumbs/missing.h"
#include "internal/tools/backup/backup.h"
#include "internal/tools/pgconn/pgconn.h"

namespace {

using namespace quorvalent;

constexpr const char* kCommands =
    "Commands:\n"
    "  create FILE\twrite a new archive of the database and the photos (FILE -: to standard output)\n"
    "  verify FILE\tcheck an archive against its manifest\n"
    "  restore FILE\tbring an archive back into an empty database and photo directory\n"
    "  thumbnails\tmake the smaller copies of every photo that lacks them (archives hold none)\n"
    "  sweep\t\tremove photo files older than an hour that no photo row names\n";

int Failed(const std::string& message) {
    std::cerr << "backup: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto cl = services::env::ParseCommandLine(std::vector<std::string>(argv, argv + argc), kCommands);
    if (cl.exitCode) {
        std::cerr << cl.message;
        return *cl.exitCode;
    }
    const auto& args = cl.args;
    if (args.size() == 1 && args[0] == "thumbnails") {
        auto env = services::env::Init(cl.configPath);
        if (!env) return Failed(env.error().message);
        const auto filesDir = std::filesystem::path((*env)->GetPublicDir()) / "files";
        const repositories::fileRepository store(filesDir.parent_path());
        auto report =
            services::thumbs::MakeMissing(filesDir, store, std::max(1u, std::thread::hardware_concurrency()),
                                          [](const std::string& line) { std::cerr << "backup: " << line << "\n"; });
        if (!report) return Failed(report.error().message);
        std::cout << "copies made for " << report->made << " photos; " << report->present << " had them, "
                  << report->notPhotos << " files are no photo, " << report->failed << " failed\n";
        return report->failed ? 1 : 0;
    }
    const bool sweep = args.size() == 1 && args[0] == "sweep";
    if (!sweep && (args.size() != 2 || (args[0] != "create" && args[0] != "verify" && args[0] != "restore"))) {
        std::cerr << "backup: expected a command and a file\n" << kCommands;
        return 2;
    }
    const std::string& command = args[0];
    const std::string file = sweep ? std::string() : args[1];

    if (command == "verify") {
        auto m = tools::backup::Verify(file);
        if (!m) return Failed(m.error().message);
        std::cout << file << " is complete: schema version " << m->SchemaVersion << ", taken " << m->CreatedAt << ", "
                  << m->Tables.size() << " tables, " << m->Files.size() << " files\n";
        return 0;
    }

    auto env = services::env::Init(cl.configPath);
    if (!env) return Failed(env.error().message);
    tools::backup::Options o;
    o.database = tools::pgconn::SettingsFrom(**env);
    o.publicDir = (*env)->GetPublicDir();
    // With the archive on standard output, what was done goes to standard error.
    if (file == "-") o.say = [](const std::string& line) { std::cerr << "backup: " << line << "\n"; };
    else o.say = [](const std::string& line) { std::cout << line << "\n"; };
    o.warn = [](const std::string& line) { std::cerr << "backup: " << line << "\n"; };
    if (sweep) {
        auto n = tools::backup::Sweep(o);
        if (!n) return Failed(n.error().message);
        std::cout << "swept " << *n << " files\n";
        return 0;
    }
    auto st = command == "create" ? tools::backup::Create(o, file) : tools::backup::Restore(o, file);
    if (!st) return Failed(st.error().message);
    return 0;
}
