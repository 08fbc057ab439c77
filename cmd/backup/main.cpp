// backup: one archive of a whole installation (database and photos), and back again.
//
//   backup [-config PATH] create [-with-config] FILE      write a new archive while the server runs
//   backup [-config PATH] verify FILE                     check an archive against its manifest
//   backup [-config PATH] restore [-config-to PATH] FILE  into an empty installation
//   backup [-config PATH] thumbnails     make the smaller copies of every photo that lacks them
//   backup [-config PATH] sweep          remove photo files older than an hour that no row names
//
// -with-config puts the configuration file (the -config one, with the database password and the
// token secret) into the archive; -config-to writes an archive's one to a new file, mode 0600.
//
// Reads the same configuration file as the server (default ../../.env, relative to cmd/app): the
// database settings and PUBLIC_DIR, whose `files` holds the photos. Needs pg_dump and pg_restore
// of postgresql-client-15. Exit status: 0 on success, 1 on a failure (the reason on standard
// error), 2 for a bad command line.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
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
    "  create [-with-config] FILE\n"
    "\twrite a new archive of the database and the photos (FILE -: to standard output);\n"
    "\t-with-config: the configuration file too, with its database password and token secret\n"
    "  verify FILE\tcheck an archive against its manifest\n"
    "  restore [-config-to PATH] FILE\n"
    "\tbring an archive back into an empty database and photo directory;\n"
    "\t-config-to: write the archive's configuration file to PATH (a new file, mode 0600)\n"
    "  thumbnails\tmake the smaller copies of every photo that lacks them (archives hold none)\n"
    "  sweep\t\tremove photo files older than an hour that no photo row names\n";

// What follows the command: its own options, then the file.
struct CommandOptions {
    std::string command, file, error;
    bool withConfig = false;  // create
    std::string configTo;     // restore
};

CommandOptions ParseCommandOptions(const std::vector<std::string>& args) {
    CommandOptions out;
    out.command = args[0];
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break;  // "-" is standard output, a file
        if (a == "--") {
            ++i;
            break;
        }
        a.remove_prefix(a.starts_with("--") ? 2 : 1);
        const auto eq = a.find('=');
        const std::string_view name = a.substr(0, eq);
        if (name == "with-config" && out.command == "create" && eq == std::string_view::npos) {
            out.withConfig = true;
        } else if (name == "config-to" && out.command == "restore") {
            if (eq != std::string_view::npos) out.configTo = std::string(a.substr(eq + 1));
            else if (i + 1 < args.size()) out.configTo = args[++i];
            if (out.configTo.empty()) out.error = "-config-to needs a path";
        } else {
            out.error = "no option " + args[i] + " for " + out.command;
        }
        if (!out.error.empty()) return out;
    }
    if (i + 1 == args.size()) out.file = args[i];
    return out;
}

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
    auto options = sweep || args.empty() ? CommandOptions{} : ParseCommandOptions(args);
    if (!options.error.empty()) {
        std::cerr << "backup: " << options.error << "\n" << kCommands;
        return 2;
    }
    const std::string& command = sweep ? args[0] : options.command;
    if (!sweep && (options.file.empty() || (command != "create" && command != "verify" && command != "restore"))) {
        std::cerr << "backup: expected a command and a file\n" << kCommands;
        return 2;
    }
    const std::string file = options.file;

    if (command == "verify") {
        auto m = tools::backup::Verify(file);
        if (!m) return Failed(m.error().message);
        std::cout << file << " is complete: schema version " << m->SchemaVersion << ", taken " << m->CreatedAt << ", "
                  << m->Tables.size() << " tables, " << m->Files.size() << " files"
                  << (m->Config ? ", the configuration file" : "") << "\n";
        return 0;
    }

    auto env = services::env::Init(cl.configPath);
    if (!env) return Failed(env.error().message);
    tools::backup::Options o;
    o.database = tools::pgconn::SettingsFrom(**env);
    o.publicDir = (*env)->GetPublicDir();
    if (options.withConfig)
        o.withConfig = cl.configPath.empty() ? std::string(services::env::kDefaultConfigPath) : cl.configPath;
    o.configTo = options.configTo;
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
