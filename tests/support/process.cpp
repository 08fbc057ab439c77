/*
 * Runs programs for tests and provides the files, directories and ports they need. RunProcess and
 * Child both start theirs through Spawn, which gives the child its own process group, so signals
 * go to the negative pid and reach its descendants in that group too. RunProcess blocks until both
 * output streams have closed and returns what they carried; Child lets the program run on, with
 * its output in a temporary log file, and stores the exit status in status_ once it has been
 * collected.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace quorvalent::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The environment of the child: the test's, with the given entries added or replaced.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Compares the part before "=", so "PATH=/x" replaces the inherited PATH. Keeping both
        // would leave it to the child which of the two it sees.
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// Forks and executes; the child's standard streams are the given descriptors.
pid_t Spawn(const std::vector<std::string>& argv, const ProcessOptions& o, int in, int out, int err) {
    if (argv.empty()) throw std::runtime_error("Spawn: no program");
    // Everything that allocates is done before the fork: in a copy of a multithreaded process
    // another thread may have held the heap's lock. The strings must also outlive the pointers
    // collected from them.
    auto env = ChildEnvironment(o.env);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);  // its own group: a stop reaches what it starts, too
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // 126 reports a failed chdir, 127 a failed execve. _exit skips the exit handlers and
        // stream buffers copied from the test process. execve does not search PATH, so argv[0]
        // must be a path.
        if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ::_exit(126);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// An exit with 3 gives 3; death by SIGKILL (9) gives 137, as in a shell.
int Decode(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from holding the write end of its own input, which would never
    // let it see end of file. The copies made by dup2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // The child's ends are closed here right after the start; while the parent held a write end,
    // its reads would never reach end of stream.
    const pid_t pid = Spawn(argv, options, in[0], out[1], err[1]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // A child may exit without reading its input; the write then fails with an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    if (!options.input.empty()) (void)!::write(in[1], options.input.data(), options.input.size());
    ::close(in[1]);

    ProcessResult r;
    const auto deadline = Clock::now() + options.timeout;
    // Both streams are drained together, so the child cannot block on one full pipe while the
    // other is being read.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        // Kills once and keeps looping, so output written before the timeout is still collected.
        // The status is then normally 137.
        if (!killed && Clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        // The 200 ms limit brings a silent child back to the deadline check.
        if (::poll(fds, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report only POLLHUP, and read then returns 0. Setting fd to -1
            // below makes poll ignore the entry.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    r.status = Decode(wstatus);
    return r;
}

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& options) {
    char tmpl[] = "/tmp/qv-child-XXXXXX";
    // Replaces the X's in tmpl with the real name. Output and errors share this one descriptor and
    // its file offset, so they are interleaved rather than overwriting each other.
    const int logfd = ::mkostemp(tmpl, O_CLOEXEC);
    if (logfd < 0) throw std::runtime_error("mkostemp failed");
    log_ = tmpl;
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = Spawn(argv, options, devnull, logfd, logfd);
    ::close(devnull);
    ::close(logfd);
}

Child::~Child() {
    // A negative status_ means the child has not been waited for. After that its pid may belong to
    // another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        ::kill(-pid_, SIGKILL);
        int w = 0;
        ::waitpid(pid_, &w, 0);
    }
    // The overload with an error code does not throw for a file that cannot be removed, as suits a
    // destructor.
    std::error_code ec;
    fs::remove(log_, ec);
}

bool Child::Running() {
    if (status_ >= 0) return false;
    int w = 0;
    // Does not block. An exit status can be collected only once, so it is stored for later calls.
    if (::waitpid(pid_, &w, WNOHANG) == pid_) {
        status_ = Decode(w);
        return false;
    }
    return true;
}

bool Child::WaitForPort(int port, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // Gives up at once when the program has died. Each probe that succeeds appears to the
        // server as a connection closed without any data.
        if (!Running()) return false;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int Child::Stop() {
    // Can be called again: a finished child just yields its stored status.
    if (!Running()) return status_;
    ::kill(-pid_, SIGTERM);
    // Ten seconds to end by itself before SIGKILL. A child that dies of the SIGTERM gives 143, one
    // that handles it gives its own exit code.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Running()) {
        ::kill(-pid_, SIGKILL);
        int w = 0;
        ::waitpid(pid_, &w, 0);
        status_ = Decode(w);
    }
    return status_;
}

std::string Child::Log() const { return ReadFile(log_); }

int FreePort() {
    // Binds to port 0, reads back the kernel's choice and lets go of it again, so the port is free
    // but not reserved. Returns 0 when either call fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

std::string DatabaseConfig(const services::db::ConnSettings& where) {
    // Single quotes keep every byte as written; the test settings hold none.
    return "DB_HOST='" + where.host + "'\nDB_PORT='" + where.port + "'\nDB_NAME='" + where.dbname + "'\nDB_USER='" +
           where.user + "'\nDB_PASSWORD='" + where.password + "'\n";
}

ScratchDir::ScratchDir(const std::string& prefix) {
    // mkdtemp writes the final name over the X's, so it needs a writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Programs that run as another user (PostgreSQL's, nginx's workers) may need to look inside.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& content) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
    // Stream errors persist, so this one check covers a failed open as well as a failed write.
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace quorvalent::testing
