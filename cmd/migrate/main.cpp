// migrate: brings the database's schema to the version this build serves.
//
//   migrate [-config PATH]          apply every pending migration, each in its own transaction
//   migrate [-config PATH] status   print the database's version and this build's
//
// Reads the same configuration file as the server (default ../../.env, relative to cmd/app) and
// connects as its DB_USER, who then owns what the migrations create. Prints one line per step it
// took, nothing when nothing was pending. Exit status: 0 when the schema is (now) current, 1 on a
// failure or, for status, when the database is not at this build's version, 2 for a bad command
// line.
#include <iostream>
#include <string>
#include <vector>

#include "internal/services/env/env.h"
#include "internal/tools/migrate/migrate.h"
#include "internal/tools/pgconn/pgconn.h"

namespace {

using namespace quorvalent;

constexpr const char* kCommands =
    "Commands:\n"
    "  (none)\tapply the pending migrations\n"
    "  status\tprint the database's schema version and this build's\n";

int Failed(const std::string& message) {
    std::cerr << "migrate: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto cl = services::env::ParseCommandLine(std::vector<std::string>(argv, argv + argc), kCommands);
    if (cl.exitCode) {
        std::cerr << cl.message;
        return *cl.exitCode;
    }
    const bool status = cl.args.size() == 1 && cl.args[0] == "status";
    if (!cl.args.empty() && !status) {
        std::cerr << "migrate: unknown command " << cl.args[0] << "\n" << kCommands;
        return 2;
    }

    auto env = services::env::Init(cl.configPath);
    if (!env) return Failed(env.error().message);
    auto conn = tools::pgconn::Conn::Open(tools::pgconn::SettingsFrom(**env));
    if (!conn) return Failed(conn.error().message);

    const int latest = services::schema::LatestVersion();
    if (status) {
        auto version = tools::migrate::CurrentVersion(*conn);
        if (!version) return Failed(version.error().message);
        std::cout << "database schema version " << *version << ", this build's " << latest << "\n";
        return *version == latest ? 0 : 1;
    }

    bool changed = false;
    auto st = tools::migrate::Apply(*conn, services::schema::BuiltIn(), [&](const std::string& line) {
        std::cout << line << "\n" << std::flush;
        changed = true;
    });
    if (!st) return Failed(st.error().message);
    if (changed) std::cout << "database schema is at version " << latest << "\n";
    return 0;
}
