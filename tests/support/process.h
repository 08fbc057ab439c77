#pragma once
// The real programs (server, tools, nginx) as child processes of a test: run one to its end, or
// keep one running while the test talks to it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/services/db/db.h"

namespace quorvalent::testing {

struct ProcessResult {
    int status = -1;  // exit status; 128 + signal when killed (also at the deadline)
    std::string out, err;
};

struct ProcessOptions {
    // Each member has its own initializer, so that designated initializers may leave any out.
    std::vector<std::string> env{};  // "NAME=value" added to (or replacing in) the test's environment
    std::filesystem::path cwd{};     // empty: the test's own
    std::string input{};             // all of standard input
    std::chrono::seconds timeout{120};
};

// Runs argv[0] (a path) to its end.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A program left running; its output goes to a log file. Killed (SIGKILL) when destroyed.
class Child {
public:
    Child(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits until something accepts connections on 127.0.0.1:port; false when the program ended
    // first or the time ran out.
    bool WaitForPort(int port, std::chrono::seconds timeout = std::chrono::seconds(30));
    bool Running();
    // Sends SIGTERM, waits for the end (SIGKILL after 10 s) and returns the exit status.
    int Stop();
    // What the program wrote to its standard output and error so far.
    std::string Log() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::filesystem::path log_;
};

// A free TCP port on 127.0.0.1 (free when asked; good enough for tests).
int FreePort();

// The lines of a configuration file that point at a database.
std::string DatabaseConfig(const services::db::ConnSettings& where);

// A fresh scratch directory under the system's temporary directory, removed when destroyed.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix);
    ~ScratchDir();
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& content);

}  // namespace quorvalent::testing
