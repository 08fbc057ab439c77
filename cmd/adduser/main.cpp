// adduser: creates an account directly in the database, for the first account of an installation
// (the API only lets a logged-in user add accounts).
//
//   adduser [-config PATH] -name NAME [-if-empty]
//
// Reads the same configuration file as the server (default ../../.env, relative to cmd/app). The
// password is one line of standard input, or, when standard input is a terminal, typed twice at a
// prompt without echo; it is never taken from the command line, where other users of the machine
// and the shell history would see it. Name and password lose their surrounding blanks, as when an
// account is added through the API.
//
// With -if-empty nothing is done (and nothing read or printed) when the user table already holds
// a row, so that start-up scripts can call it every time.
//
// Exit status: 0 when the user was created or -if-empty found accounts; 1 when the configuration,
// the database or the password fails; 2 for a bad command line. On success one line
// "created user NAME" goes to standard output.
#include <openssl/crypto.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/core/error.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/env.h"
#include "internal/repositories/user.h"
#include "internal/services/auth/auth.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"

namespace {

using namespace quorvalent;

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Options {
    std::string configPath;
    std::string name;
    bool ifEmpty = false;
};

std::string Usage(const std::string& program) {
    return "Usage of " + program +
           ":\n"
           "  -config string\n    \tPath to .env config file\n"
           "  -if-empty\n    \tDo nothing when the user table already has a row\n"
           "  -name string\n    \tUser name of the new account\n"
           "The password is read from standard input (a prompt without echo on a terminal).\n";
}

// Go-style flags: -flag or --flag, values as "-flag value" or "-flag=value"; -if-empty also takes
// "=true" or "=false". Error texts never repeat an argument's value: a password typed into the
// command line by mistake must not be printed back.
std::variant<Options, int> ParseArgs(int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "adduser";
    Options opts;
    const auto fail = [&](const std::string& line) -> int {
        std::cerr << line << "\n" << Usage(program);
        return kUsage;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--") {
            if (i + 1 < argc) return fail("unexpected argument; the password is read from standard input");
            break;
        }
        if (a.size() < 2 || a[0] != '-') return fail("unexpected argument; the password is read from standard input");
        a.remove_prefix(a[1] == '-' ? 2 : 1);
        std::optional<std::string_view> value;
        if (auto eq = a.find('='); eq != std::string_view::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        if (a == "h" || a == "help") {
            std::cerr << Usage(program);
            return 0;
        }
        if (a == "if-empty") {
            if (!value || *value == "true") opts.ifEmpty = true;
            else if (*value == "false") opts.ifEmpty = false;
            else return fail("invalid boolean value for flag -if-empty");
            continue;
        }
        if (a != "config" && a != "name") {
            if (a.empty() || a[0] == '-' || a[0] == '=') return fail("bad flag syntax");
            return fail("flag provided but not defined: -" + std::string(a));
        }
        if (!value) {
            if (i + 1 >= argc) return fail("flag needs an argument: -" + std::string(a));
            value = argv[++i];
        }
        (a == "config" ? opts.configPath : opts.name) = std::string(*value);
    }
    return opts;
}

// The terminal's settings while echo is off, restored on every way out, a signal included.
struct termios savedTerm;
volatile sig_atomic_t echoOff = 0;

void RestoreEcho() {
    if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerm);
    echoOff = 0;
}

void OnSignal(int sig) {
    RestoreEcho();
    signal(sig, SIG_DFL);
    raise(sig);
}

// One line of standard input without its line end; nullopt at the end of the input. On a
// terminal the prompt goes to standard error and the line is typed without echo.
Result<std::optional<std::string>> ReadLine(const char* prompt) {
    if (isatty(STDIN_FILENO)) {
        // Echo goes off before the prompt appears, so nothing typed after the prompt is shown.
        struct termios t;
        if (tcgetattr(STDIN_FILENO, &savedTerm) != 0) return Fail(Error::Plain("cannot read the terminal settings"));
        t = savedTerm;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
        signal(SIGINT, OnSignal);
        signal(SIGTERM, OnSignal);
        signal(SIGHUP, OnSignal);
        echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0) {
            echoOff = 0;
            return Fail(Error::Plain("cannot turn off the terminal's echo"));
        }
        std::cerr << prompt << std::flush;
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    RestoreEcho();
    if (!got && line.empty()) return std::optional<std::string>();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return std::optional<std::string>(std::move(line));
}

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// The password as the account will keep it, or the reason there is none.
Result<std::string> ReadPassword() {
    auto first = ReadLine("Password: ");
    if (!first) return Fail(std::move(first.error()));
    if (!*first) return Fail(Error::Plain("no password on standard input"));
    std::string pw = std::move(**first);
    if (isatty(STDIN_FILENO)) {
        auto again = ReadLine("Repeat password: ");
        const bool same = again && *again && **again == pw;
        if (again && *again) Wipe(**again);
        if (!same) {
            Wipe(pw);
            return Fail(Error::Plain("the passwords do not match"));
        }
    }
    std::string trimmed(helpers::TrimSpace(pw));
    Wipe(pw);
    if (trimmed.empty()) return Fail(Error::Plain("the password must not be empty"));
    if (trimmed.size() > services::auth::kMaxPasswordBytes)
        std::cerr << "note: only the first " << services::auth::kMaxPasswordBytes
                  << " bytes of the password take part in the login\n";
    return trimmed;
}

boost::asio::awaitable<int> Run(const interfaces::Env& env, std::string name, bool ifEmpty) {
    auto pool = co_await services::db::Init(env);
    if (!pool) {
        std::cerr << "adduser: " << pool.error().message << "\n";
        co_return kFailed;
    }
    if (ifEmpty) {
        auto rows = co_await (*pool)->Query("SELECT 1 FROM \"user\" LIMIT 1", {});
        if (!rows) {
            std::cerr << "adduser: " << rows.error().message << "\n";
            co_return kFailed;
        }
        if (rows->Size() > 0) co_return 0;
    }

    auto password = ReadPassword();
    if (!password) {
        std::cerr << "adduser: " << password.error().message << "\n";
        co_return kFailed;
    }
    // Blocking bcrypt is fine here: nothing else runs on this thread.
    auto hash = services::auth::HashPassword(*password);
    Wipe(*password);
    if (!hash) {
        std::cerr << "adduser: " << hash.error().message << "\n";
        co_return kFailed;
    }

    repositories::userRepository users(*pool);
    auto id = co_await users.Add(name, *hash);
    if (!id) {
        // The operator reads this, not the database's text.
        if (id.error().Is(Error::Kind::Conflict) || id.error().sqlstate == "23505")
            std::cerr
                << "adduser: a user named " << name
                << " exists already: choose another name (its password is changed through the API or the web app)\n";
        else std::cerr << "adduser: " << id.error().message << "\n";
        co_return kFailed;
    }
    std::cout << "created user " << name << "\n";
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = ParseArgs(argc, argv);
    if (auto* code = std::get_if<int>(&parsed)) return *code;
    auto& opts = std::get<Options>(parsed);

    const std::string name(helpers::TrimSpace(opts.name));
    if (name.empty()) {
        std::cerr << "adduser: -name is required\n" << Usage(argc > 0 ? argv[0] : "adduser");
        return kUsage;
    }

    auto env = services::env::Init(opts.configPath);
    if (!env) {
        std::cerr << "adduser: " << env.error().message << "\n";
        return kFailed;
    }

    boost::asio::io_context ioc;
    auto done = boost::asio::co_spawn(ioc, Run(**env, name, opts.ifEmpty), boost::asio::use_future);
    // The pool may keep timers on the context; run only until the work is done.
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ioc.run_one();
    try {
        return done.get();
    } catch (const std::exception& e) {
        std::cerr << "adduser: " << e.what() << "\n";
        return kFailed;
    }
}
