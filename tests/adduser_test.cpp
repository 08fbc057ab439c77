// The adduser tool, run as its own process against the test database; the accounts it makes are
// then used through the API.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/interfaces/env.h"
#include "support/api_fixture.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Built beside the test executables: <build>/tests/<this> and <build>/bin/adduser.
fs::path ToolPath() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "adduser"; }

// The pointers lead into args and program, so both must stay alive and unchanged until the exec;
// that is why the caller supplies program.
std::vector<char*> Argv(const std::vector<std::string>& args, std::string& program) {
    program = ToolPath().string();
    std::vector<char*> argv{program.data()};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// On a pipe the end comes only once every write end is closed, in this process as well. A read
// error ends the loop the same way.
std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// Death by a signal is coded as a shell does it: SIGKILL, number 9, gives 137.
int Wait(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs the tool with pipes for its standard streams; `input` is all of its standard input.
Outcome RunTool(const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    std::string program;
    auto argv = Argv(args, program);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1], or its own copy would stop it from ever seeing the end of
        // its input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output copied from the test process. Status
        // 127 marks a tool that could not be started.
        _exit(127);
    }
    // With out[1] or err[1] still open here, ReadAll would wait forever.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Written in one go before any output is read, which suits the few bytes the tests send: they
    // fit in the pipe's buffer. The close that follows is what ends the tool's input.
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Outcome o;
    o.out = ReadAll(out[0]);
    o.err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    o.status = Wait(pid);
    return o;
}

// Reads from the terminal's master side until `want` has appeared (or a timeout).
bool ReadUntil(int master, std::string& seen, const std::string& want) {
    // The search covers everything seen so far, earlier calls included, so a wanted text must
    // differ from what came before: "Repeat password: " does not contain "Password: ", because of
    // the small p.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{master, POLLIN, 0};
        // Waits in slices of 200 ms, so the deadline is checked even while the tool is silent.
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        // On Linux, reading the master fails once the last slave descriptor is closed, so the
        // tool's exit shows up here as false.
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Points the tool at the API's own database through a configuration file, so that accounts the
// tool writes can be counted in SQL and tried by logging in.
class AdduserTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // A fatal failure in the base only returns from that function, so it has to be checked
        // before going on.
        if (HasFatalFailure()) return;
        signal(SIGPIPE, SIG_IGN);  // the tool may exit before it has read its input
        if (!fs::exists(ToolPath())) GTEST_FAIL() << "adduser is not built at " << ToolPath();
        // The process id keeps test processes that run side by side from sharing a file.
        config_ = fs::temp_directory_path() / ("qv-adduser-" + std::to_string(getpid()) + ".env");
        WriteConfig(Api().Database());
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove(config_, ec);
    }
    // Replaces the whole file at each call, so a test can switch the following Tool runs to
    // another database name.
    void WriteConfig(const std::string& dbname) {
        const auto& env = Api().SP().GetEnvService();
        std::ofstream f(config_);
        f << "DB_HOST='" << env.GetDBHost() << "'\nDB_PORT='" << env.GetDBPort() << "'\nDB_NAME='" << dbname
          << "'\nDB_USER='" << env.GetDBUser() << "'\nDB_PASSWORD='" << env.GetDBPassword()
          << "'\nJWT_SECRET_KEY='unused'\n";
    }
    Outcome Tool(std::vector<std::string> args, const std::string& input) {
        // Placed in front so that a test's "--" or stray argument cannot end flag parsing before
        // it.
        args.insert(args.begin(), {"-config", config_.string()});
        return RunTool(args, input);
    }
    std::int64_t Users() { return Api().SqlInt("SELECT count(*) FROM \"user\""); }
    // Gives the HTTP status: the tests expect 200 for a right password and 403 for a wrong one.
    int Login(const std::string& name, const std::string& password) {
        boost::json::object o{{"username", name}, {"password", password}};
        return Api().Call("POST", "/api/v1/auth/login", boost::json::serialize(o), {}, "").status;
    }

    fs::path config_;
};

TEST_F(AdduserTest, IfEmptyCreatesTheFirstAccountOnlyOnce) {
    // Accounts exist: nothing is read, written or printed.
    auto skipped = Tool({"-name", "admin", "-if-empty"}, "first-pw\n");
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_EQ(skipped.out, "");
    EXPECT_EQ(skipped.err, "");
    EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM \"user\" WHERE username = 'admin'"), 0);

    // The flag acts only on an empty table, so the existing accounts are set aside here and put
    // back before the expectations are checked; a failed one then cannot leave them deleted.
    const auto saved = Api().Sql("SELECT username, password FROM \"user\"");
    Api().Sql("DELETE FROM \"user\"");
    auto created = Tool({"--if-empty", "--name=admin"}, "  first pw  \n");
    auto again = Tool({"-if-empty=true", "-name", "admin2"}, "second-pw\n");
    // Taken, like the two logins below, while the new account still exists; the table is cleared
    // right after.
    const auto admins = Api().Sql("SELECT username, password FROM \"user\"");
    const int loginTrimmed = Login("admin", "first pw"), loginAsTyped = Login("admin", "  first pw  ");
    Api().Sql("DELETE FROM \"user\"");
    for (const auto& row : saved) Api().Sql("INSERT INTO \"user\" (username, password) VALUES ($1, $2)", row);

    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "created user admin\n");
    EXPECT_EQ(created.err, "");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
    // A single row shows that the second run did not add admin2. It is an ASSERT because the next
    // lines index that row.
    ASSERT_EQ(admins.size(), 1u);
    EXPECT_EQ(admins[0][0], "admin");
    // This prefix marks a bcrypt hash of cost 10, so what was stored is not the password itself.
    EXPECT_TRUE(admins[0][1]->starts_with("$2a$10$"));
    // The same trimming as an account added through the API.
    EXPECT_EQ(loginTrimmed, 200);
    // The tool stored "first pw", while the login compares what it is sent, blanks included.
    EXPECT_EQ(loginAsTyped, 403);
}

TEST_F(AdduserTest, AddsFurtherAccountsWithoutIfEmpty) {
    // The blanks around the name and the "\r\n" after the password must both go; the output and
    // the login below use the bare forms.
    auto r = Tool({"-name", "  carol "}, "carol-pw\r\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "created user carol\n");
    EXPECT_EQ(Login("carol", "carol-pw"), 200);

    // A taken name: said in words, not in the database's text, and no trace of the password.
    const auto before = Users();
    auto dup = Tool({"-name", "carol"}, "other-pw");
    EXPECT_EQ(dup.status, 1);
    // rfind with position 0 tests only for a prefix, so nothing may come before this message.
    EXPECT_EQ(dup.err.rfind("adduser: a user named carol exists already", 0), 0u) << dup.err;
    EXPECT_EQ(dup.err.find("duplicate key"), std::string::npos) << dup.err;
    EXPECT_EQ(dup.err.find("other-pw"), std::string::npos);
    EXPECT_EQ(dup.out, "");
    // The unchanged count and the login with the old password show that the refused run neither
    // added an account nor replaced the hash.
    EXPECT_EQ(Users(), before);
    EXPECT_EQ(Login("carol", "carol-pw"), 200);
}

// A faulty command line ends with status 2, unusable input with status 1. The word hunter2 stands
// where a password might be typed by mistake, and no error text may repeat it.
TEST_F(AdduserTest, RefusesBadCommandLinesAndInputWithoutWriting) {
    const auto before = Users();
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, "pw\n", 2, "-name is required"},
        {{"-name", "   "}, "pw\n", 2, "-name is required"},
        {{"-name"}, "pw\n", 2, "flag needs an argument: -name"},
        {{"-name", "x", "hunter2"}, "pw\n", 2, "unexpected argument"},
        {{"-name", "x", "--", "hunter2"}, "pw\n", 2, "unexpected argument"},
        {{"-password=hunter2", "-name", "x"}, "pw\n", 2, "flag provided but not defined: -password"},
        {{"-if-empty=hunter2", "-name", "x"}, "pw\n", 2, "invalid boolean value"},
        {{"-name", "x"}, "", 1, "no password on standard input"},
        {{"-name", "x"}, " \t \n", 1, "the password must not be empty"},
    };
    for (const auto& c : cases) {
        auto r = Tool(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Counted once after the loop, since a write by any of the cases would still show.
    EXPECT_EQ(Users(), before);
}

TEST_F(AdduserTest, ConfigurationAndDatabaseFailuresEndWithStatus1) {
    // Calls RunTool directly, because Tool would put the fixture's own -config in front.
    auto noFile = RunTool({"-config", "/nonexistent/qv.env", "-name", "x"}, "pw\n");
    EXPECT_EQ(noFile.status, 1);
    EXPECT_NE(noFile.err.find("open /nonexistent/qv.env: no such file or directory"), std::string::npos) << noFile.err;

    // Host and user stay valid, so the failure is the server refusing the unknown database name.
    WriteConfig("qv_no_such_database");
    auto noDb = Tool({"-name", "x"}, "pw\n");
    EXPECT_EQ(noDb.status, 1);
    EXPECT_NE(noDb.err.find("qv_no_such_database"), std::string::npos) << noDb.err;
    EXPECT_EQ(noDb.out, "");
}

// Runs the tool on a pseudo-terminal and plays the user: the first case repeats the password
// correctly, the second does not and must create nothing.
TEST_F(AdduserTest, PromptsTwiceWithoutEchoOnATerminal) {
    struct Case {
        std::string first, second;
        int status;
    };
    const Case cases[] = {{"tty-pw-1", "tty-pw-1", 0}, {"tty-pw-2", "tty-pw-3", 1}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "tty" + std::to_string(++n);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        std::string program;
        std::vector<std::string> args{"-config", config_.string(), "-name", name};
        auto argv = Argv(args, program);
        const pid_t pid = fork();
        if (pid == 0) {
            // Only a session leader without a controlling terminal can acquire one, so setsid has
            // to precede TIOCSCTTY.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
            close(master);
            close(slave);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // While this copy is open, the master would not report the tool's exit, and the last
        // ReadUntil would run to its 20 second deadline.
        close(slave);
        std::string seen;
        // The prompt is awaited before typing, since text sent while the terminal still echoes
        // would appear in seen and fail the checks below.
        EXPECT_TRUE(ReadUntil(master, seen, "Password: ")) << seen;
        (void)!write(master, (c.first + "\n").data(), c.first.size() + 1);
        EXPECT_TRUE(ReadUntil(master, seen, "Repeat password: ")) << seen;
        (void)!write(master, (c.second + "\n").data(), c.second.size() + 1);
        // This text is not expected to come; the call collects output until the tool closes the
        // terminal, so its result is ignored.
        ReadUntil(master, seen, "\n\n\n");  // to the end of the output
        close(master);
        EXPECT_EQ(Wait(pid), c.status) << seen;

        // seen holds the terminal's echo as well as the tool's output, so finding either password
        // would mean that it was shown.
        EXPECT_EQ(seen.find(c.first), std::string::npos) << seen;
        EXPECT_EQ(seen.find(c.second), std::string::npos) << seen;
        if (c.status == 0) {
            EXPECT_NE(seen.find("created user " + name), std::string::npos) << seen;
            EXPECT_EQ(Login(name, c.first), 200);
        } else {
            EXPECT_NE(seen.find("the passwords do not match"), std::string::npos) << seen;
            EXPECT_EQ(Api().SqlInt("SELECT count(*) FROM \"user\" WHERE username = $1", {name}), 0);
        }
    }
}

}  // namespace
}  // namespace quorvalent::testing
