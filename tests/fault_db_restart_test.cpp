// PostgreSQL stopped and started again while requests run. Every request gets an answer (an
// error with the database's text while it is down), none hangs, no half-written change becomes
// visible, and once the database is back the server serves normally without a restart.
//
// Stopping the shared test cluster would disturb every other suite, so this one starts a
// throw-away cluster of its own (scripts/pg.sh) on its own port and data directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/api/v1/routes.h"
#include "internal/interfaces/auth.h"
#include "internal/interfaces/service_provider.h"
#include "internal/models/models.h"
#include "internal/server/listener.h"
#include "internal/server/server.h"
#include "internal/service_provider/sp.h"
#include "internal/services/db/db.h"
#include "internal/services/env/env.h"
#include "support/db.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/test_server.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;

// Tests run from cmd/app.
const char* const kPgScript = "../../scripts/pg.sh";

// Result of one command. The status is the raw value from pclose, so 0 means that the command
// exited with code 0, but other values are not plain exit codes; -1 stays if the command could not
// be started.
struct Shell {
    int status = -1;
    std::string output;
};

// Runs a command through the shell and waits for it to end. The added redirection binds to the
// last command of a pipeline, so in `printf ... | bash ...` it is the script whose error output is
// caught.
Shell Run(const std::string& command) {
    Shell r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // Reached only after end of file, which comes when the last process holding the pipe has
    // closed it. A server started by the command must therefore not keep this output open, or the
    // loop above would not end.
    r.status = ::pclose(p);
    return r;
}

// A private cluster with one database and a login role that reaches it over TCP on 127.0.0.1.
class PrivateCluster {
public:
    // Builds the cluster step by step: start, role, database, migration. A step runs only if the
    // one before it worked. A constructor cannot return a failure, so the outcome is kept in port_
    // and error_ for the fixture to look at.
    PrivateCluster() {
        char tmpl[] = "/tmp/qv-fault-pg.XXXXXX";
        if (!::mkdtemp(tmpl)) {
            error_ = "mkdtemp failed";
            return;
        }
        dir_ = tmpl;
        // mkdtemp gives access to the owner alone, so reading and entering have to be opened for
        // other users.
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);  // the server may run as postgres
        data_ = (dir_ / "data").string();
        // Another process may take the port after it was chosen and before the server binds it, so
        // up to five starts are tried, each with a newly chosen port.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            const int port = FreePort();
            const auto started =
                Run("bash " + std::string(kPgScript) + " start " + data_ + " " + std::to_string(port) + " --throwaway");
            if (started.status == 0) port_ = port;
            else error_ = started.output;
        }
        if (port_ == 0) return;
        // Made of letters, digits and hyphens only, so it can stand unquoted in the shell command
        // and in the .env file below, where characters such as `$` or `#` would change its
        // meaning.
        password_ = "fault-" + std::to_string(::getpid()) + "-pw";
        auto step = Run("printf '%s\\n' " + password_ + " | bash " + kPgScript + " role " + data_ + " qv_fault");
        if (step.status == 0)
            step = Run("bash " + std::string(kPgScript) + " createdb " + data_ + " qv_fault --owner qv_fault");
        if (step.status == 0) {
            const auto config = dir_ / "migrate.env";
            // The temporary stream closes at the end of this statement, so the migration program
            // finds a complete file.
            std::ofstream(config) << "DB_HOST=127.0.0.1\nDB_PORT=" << port_ << "\nDB_NAME=qv_fault\nDB_USER=qv_fault\n"
                                  << "DB_PASSWORD=" << password_ << "\n";
            step = Run(std::string(QV_MIGRATE_BINARY) + " -config " + config.string());
        }
        if (step.status != 0) {
            error_ = step.output;
            // Marks the cluster as unusable although its server is running by now; the destructor
            // still stops it, as that depends on dir_ and not on the port.
            port_ = 0;
            return;
        }
        // Drops the text of an earlier start attempt that failed before a later one worked.
        error_.clear();
    }
    // Also cleans up after a setup that failed halfway, since dir_ is set as soon as the directory
    // exists. The server has to stop before its data files are deleted.
    ~PrivateCluster() {
        if (!dir_.empty()) {
            (void)Run("bash " + std::string(kPgScript) + " stop " + data_);
            // The overload with an error code does not throw, which matters in a destructor, where
            // an exception would end the process.
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

    bool Ready() const { return port_ != 0; }
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    const std::string& Password() const { return password_; }
    services::db::ConnSettings Settings() const {
        services::db::ConnSettings s;
        s.host = "127.0.0.1";
        s.port = std::to_string(port_);
        s.dbname = "qv_fault";
        s.user = "qv_fault";
        s.password = password_;
        return s;
    }

    Shell Stop() { return Run("bash " + std::string(kPgScript) + " stop " + data_); }
    // Uses the port and data directory from the constructor, so the settings the running server
    // was given stay valid across a restart.
    Shell Start() {
        return Run("bash " + std::string(kPgScript) + " start " + data_ + " " + std::to_string(port_) + " --throwaway");
    }

private:
    fs::path dir_;
    std::string data_;
    // 0 until the server has started, and 0 again if a later setup step fails. After the
    // constructor it is non-zero exactly when the whole setup worked, which is what Ready tests.
    int port_ = 0;
    std::string password_;
    std::string error_;
};

// One answered (or unanswered) request and when it ran.
struct Outcome {
    std::string what;  // method and path
    // Taken from the steady clock, so they can be compared with the moments at which the test
    // stopped and started the database.
    Clock::time_point began, ended;
    // Stays 0 when no answer came.
    int status = 0;
    std::string body;
    std::string failure;  // the client got no answer
};

// Runs the real routes in this process against a cluster that belongs to the one test. The cluster
// is built as a member, before SetUp, and outlives the server objects.
class DbRestart : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed cluster is reported here because the framework's fatal assertions cannot be
        // used in a constructor. FAIL returns from SetUp, and the test body is then not run.
        if (!cluster_.Ready()) FAIL() << "could not start a private PostgreSQL cluster: " << cluster_.Error();
        const auto s = cluster_.Settings();
        auto env = services::env::FromValues({
            {"DB_HOST", s.host},
            {"DB_PORT", s.port},
            {"DB_NAME", s.dbname},
            {"DB_USER", s.user},
            {"DB_PASSWORD", s.password},
            // Fewer connections than workers: requests also queue for a connection while it breaks.
            {"DB_MAX_OPEN_CONNS", "4"},
            {"JWT_SECRET_KEY", "db-fault-secret"},
            {"JWT_LIFETIME", "3600"},
        });
        ASSERT_TRUE(env) << env.error().message;
        publicDir_ = fs::temp_directory_path() / ("qv-db-fault-" + std::to_string(::getpid()));
        fs::create_directories(publicDir_ / "files");
        auto& first = workers_.First();
        // Setup is a coroutine, so something has to run its io_context: this thread does, one
        // handler at a time, and polls the future with a zero wait in between.
        auto built =
            boost::asio::co_spawn(first, service_provider::InitWith(std::move(*env), publicDir_, workers_.Executors()),
                                  boost::asio::use_future);
        while (built.wait_for(0s) != std::future_status::ready) first.run_one();
        auto sp = built.get();
        ASSERT_TRUE(sp) << sp.error().message;
        sp_ = std::move(*sp);
        // The context counts as stopped once it has run out of work, and later runs would then
        // return at once. restart clears that state before the workers serve on it.
        first.restart();
        app_ = std::make_unique<server::App>(*sp_, publicDir_);
        api::v1::registerHandlers(app_->Routes(), *sp_);
        port_ = workers_.Serve(*app_);
        token_ = TokenForNewUser(sp_->GetAuthService(), s, "fault");
    }
    // Goes backwards through SetUp: the workers stop before the app they serve is destroyed, and
    // the app goes before the service provider it was built on.
    void TearDown() override {
        workers_.Stop();
        app_.reset();
        sp_.reset();
        std::error_code ec;
        fs::remove_all(publicDir_, ec);
    }

    // Sends one request and records what happened and when. Several threads call it at once; it
    // only reads port_ and token_, which do not change after SetUp.
    Outcome Call(const std::string& method, const std::string& path, const std::string& body = {}) const {
        Outcome o;
        o.what = method + " " + path;
        o.began = Clock::now();
        // An exception that left a worker thread would end the whole process, so a lost connection
        // is turned into a recorded failure and the test can judge it later.
        try {
            std::vector<std::string> headers = {"Authorization: Bearer " + token_};
            if (!body.empty()) headers.push_back("Content-Type: application/json");
            const auto r = Request(port_, method, path, headers, body);
            o.status = r.status;
            o.body = r.body;
        } catch (const std::exception& e) {
            o.failure = e.what();
        }
        o.ended = Clock::now();
        return o;
    }

    // Reads the id from an answer, or gives 0 if the body is not a JSON object with that key.
    static std::int64_t IdOf(const Outcome& o) {
        boost::system::error_code ec;
        const auto v = boost::json::parse(o.body, ec);
        if (ec || !v.is_object() || !v.as_object().contains("id")) return 0;
        return v.at("id").to_number<std::int64_t>();
    }

    // Declared first, so it is destroyed last, after the members that may still hold connections
    // to it.
    PrivateCluster cluster_;
    fs::path publicDir_;
    Workers workers_{4};
    std::unique_ptr<interfaces::ServiceProvider> sp_;
    std::unique_ptr<server::App> app_;
    int port_ = 0;
    std::string token_;
};

TEST_F(DbRestart, RequestsAreAnsweredWhileTheDatabaseIsDownAndServedAfterItReturns) {
    const auto a = Call("POST", "/api/v1/places", R"({"title":"A"})");
    const auto b = Call("POST", "/api/v1/places", R"({"title":"B"})");
    ASSERT_EQ(a.status, 200) << a.body << a.failure;
    ASSERT_EQ(b.status, 200) << b.body << b.failure;
    const std::int64_t places[2] = {IdOf(a), IdOf(b)};

    // Each worker adds things, moves them between the two places (title and place change in one
    // transaction: the title always names the place), deletes them, and lists places.
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<Outcome> outcomes;
    // One worker's loop. If its calls succeed, the first eight steps are add, move, delete, add
    // (the list is empty again), add, move, list, list. Adding outweighs deleting, so things are
    // left over for the checks at the end.
    auto worker = [&](int w) {
        std::vector<std::int64_t> mine;
        std::vector<Outcome> local;
        // The upper limit ends the loop even if stop were not set.
        for (int n = 0; !stop && n < 100000; ++n) {
            Outcome o;
            const int op = n % 4;
            if (op == 0 || mine.empty()) {
                const auto p = places[w % 2];
                o = Call("POST", "/api/v1/things",
                         R"({"place_id":)" + std::to_string(p) + R"(,"title":"at-)" + std::to_string(p) + "\"}");
                if (o.status == 200) mine.push_back(IdOf(o));
            } else if (op == 1) {
                const auto id = mine.back();
                // The target changes with each round of four: n = 1 picks the first place, n = 5
                // the second, n = 9 the first again.
                const auto p = places[n / 4 % 2];
                o = Call("PUT", "/api/v1/things/" + std::to_string(id),
                         R"({"place_id":)" + std::to_string(p) + R"(,"title":"at-)" + std::to_string(p) + "\"}");
                if (o.status != 200) mine.pop_back();  // its state is not known any more
            } else if (op == 2 && n % 8 == 2) {
                const auto id = mine.front();
                // Forgotten before the request is sent, so a delete with an unknown result is not
                // followed by another request for that thing.
                mine.erase(mine.begin());
                o = Call("DELETE", "/api/v1/things/" + std::to_string(id));
            } else {
                o = Call("GET", "/api/v1/places");
            }
            // Collected without a lock and merged once at the end, so the workers do not wait for
            // each other between requests.
            local.push_back(std::move(o));
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lk(mu);
        for (auto& o : local) outcomes.push_back(std::move(o));
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) workers.emplace_back(worker, w);

    std::this_thread::sleep_for(1s);
    // Four moments divide the run: before and after the stop command, before and after the start
    // command. Between the members of a pair the state of the database is uncertain.
    const auto stopBegan = Clock::now();
    const auto stopped = cluster_.Stop();
    const auto down = Clock::now();
    std::this_thread::sleep_for(1500ms);
    const auto startBegan = Clock::now();
    const auto started = cluster_.Start();
    const auto up = Clock::now();
    std::this_thread::sleep_for(1500ms);
    stop = true;
    // Must come before the assertions: one that returned while a thread was still joinable would
    // end the process. After the joins, outcomes can be read without the mutex.
    for (auto& t : workers) t.join();
    ASSERT_EQ(stopped.status, 0) << stopped.output;
    ASSERT_EQ(started.status, 0) << started.output;

    int whileDown = 0, afterUp = 0;
    for (const auto& o : outcomes) {
        const auto at =
            o.what + " (" +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(o.began - stopBegan).count()) +
            " ms after the stop began)";
        ASSERT_EQ(o.failure, "") << at << ": no answer";
        EXPECT_LT(o.ended - o.began, 10s) << at << " took that long";
        // Requests wholly before the stop or wholly after the start have no excuse and must
        // succeed. One that began 50 ms before the stop and ended after it belongs to the group
        // below, where a 200 or the 503 is accepted.
        if (o.ended < stopBegan || o.began > up) {
            EXPECT_EQ(o.status, 200) << at << ": " << o.body;
            if (o.began > up) ++afterUp;
            continue;
        }
        if (o.status == 200) continue;  // it ran before the stop took effect or after the start
        // A database that cannot be reached is a 503 with a fixed text, on every route: the
        // client's connection text (hosts, ports) stays in the log.
        EXPECT_EQ(o.status, 503) << at << ": " << o.body;
        EXPECT_EQ(o.body, R"({"error":"the database is unavailable: try again shortly"})") << at;
        // Counts only errors that lie entirely within the time the database was down, leaving out
        // requests that touch either edge.
        if (o.began > down && o.ended < startBegan) ++whileDown;
    }
    // Without a lower limit the test could pass with hardly any request in the outage. Eight
    // workers pausing 10 ms each could make at most about 1200 calls in 1.5 seconds, so 20 leaves
    // much room for slow machines.
    EXPECT_GE(whileDown, 20) << "too few requests ran while the database was down";
    EXPECT_GE(afterUp, 20) << "too few requests ran after the database came back";

    // Nothing half-written: every thing has its place link, and its title names that place.
    const auto db = cluster_.Settings();
    const auto unlinked = Sql(db,
                              "SELECT count(*) FROM thing t WHERE NOT EXISTS "
                              "(SELECT 1 FROM place_thing pt WHERE pt.thing_id = t.id)");
    ASSERT_TRUE(unlinked) << unlinked.error().message;
    EXPECT_EQ((*unlinked)[0][0], "0") << "things without a place";
    // A thing titled `at-7` must be linked to place 7. If the title had been saved without the
    // link, or the other way round, the two would differ and the row would be counted.
    const auto torn = Sql(db,
                          "SELECT count(*) FROM thing t JOIN place_thing pt ON pt.thing_id = t.id "
                          "WHERE t.title <> 'at-' || pt.place_id");
    ASSERT_TRUE(torn) << torn.error().message;
    EXPECT_EQ((*torn)[0][0], "0") << "things whose title and place were written apart";
    const auto things = Sql(db, "SELECT count(*) FROM thing");
    ASSERT_TRUE(things) << things.error().message;
    // With an empty table both counts above would be zero without proving anything.
    EXPECT_NE((*things)[0][0], "0");
}

TEST_F(DbRestart, ConnectionsLeftIdleAcrossARestartAreNotHandedOut) {
    // Fill the pool with idle connections, restart the database while nothing runs, then ask
    // again: the sessions the restart ended must be dropped, not answered as errors.
    auto burst = [&] {
        // Eight calls at once, each on a thread of its own, against a limit of four connections,
        // so that the pool gets a chance to fill up.
        std::vector<std::future<Outcome>> calls;
        for (int i = 0; i < 8; ++i)
            calls.push_back(std::async(std::launch::async, [&] { return Call("GET", "/api/v1/places"); }));
        std::vector<Outcome> out;
        for (auto& c : calls) out.push_back(c.get());
        return out;
    };
    // The first burst has to succeed, otherwise there would be no working connections to leave
    // idle.
    for (const auto& o : burst()) ASSERT_EQ(o.status, 200) << o.body << o.failure;
    const auto stopped = cluster_.Stop();
    ASSERT_EQ(stopped.status, 0) << stopped.output;
    const auto started = cluster_.Start();
    ASSERT_EQ(started.status, 0) << started.output;
    // The second round catches ended sessions that the first one did not happen to use.
    for (int round = 0; round < 2; ++round)
        for (const auto& o : burst()) EXPECT_EQ(o.status, 200) << "round " << round << ": " << o.body << o.failure;
}

}  // namespace
}  // namespace quorvalent::testing
