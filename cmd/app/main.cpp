// The server: configuration, service container, HTTP application, then serve until killed.
#include <malloc.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "internal/api/v1/routes.h"
#include "internal/core/log.h"
#include "internal/helpers/text.h"
#include "internal/interfaces/env.h"
#include "internal/server/health.h"
#include "internal/server/listener.h"
#include "internal/server/server.h"
#include "internal/service_provider/sp.h"
#include "internal/services/auth/cpu_pool.h"
#include "internal/services/db/db.h"
#include "internal/services/env/cmdline.h"
#include "internal/services/reminders/reminders.h"

namespace {
// Before main: every local-time conversion of the process yields UTC, whatever the host's zone.
const bool kLocalZoneIsUTC = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return true;
}();

// Every connection holds a descriptor, and the usual soft limit (1024) is far below what the server
// can serve: take as many as the hard limit allows.
void RaiseOpenFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}

// Large answers are built in buffers of many megabytes on whichever worker serves them. glibc's
// thresholds rise after the first such buffer, and then each worker's heap keeps what its largest
// answer took (malloc_trim does not shrink the heaps of other threads). Fixed thresholds: buffers
// of 1 MiB or more are mapped and unmapped, and a heap gives back a free top of more than 4 MiB.
void ReturnLargeBuffersToTheSystem() {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

// A worker that just ran something looks for more without sleeping for a short while: the answer
// to a statement it sent, or the next request on a kept-alive connection, usually comes within
// tens of microseconds, and a thread that slept in the kernel takes about as long again to wake.
// Only after that quiet time does it sleep until there is work; an idle server spins not at all.
void RunWorker(boost::asio::io_context& c) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSpin = std::chrono::microseconds(50);
    auto last = Clock::now();
    while (!c.stopped()) {
        if (c.poll() > 0) {
            last = Clock::now();
            continue;
        }
        // Not while the CPU pool has jobs: those want every core, and a core yielded to one of its
        // low-priority threads comes back only after that thread's time slice.
        if (Clock::now() - last < kSpin && quorvalent::services::auth::CpuPoolJobs() == 0) {
            std::this_thread::yield();
            continue;
        }
        if (c.run_one() > 0) last = Clock::now();
    }
}

[[noreturn]] void Die(const std::string& message) {
    quorvalent::LogLine(message);
    std::exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    using namespace quorvalent;
    auto cl = services::env::ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (cl.exitCode) {
        std::fputs(cl.message.c_str(), stderr);
        return *cl.exitCode;
    }
    RaiseOpenFileLimit();
    ReturnLargeBuffersToTheSystem();

    // One io_context per core, each run by its own thread; connections are dealt out among them.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
    for (unsigned i = 0; i < threads; ++i) contexts.push_back(std::make_unique<boost::asio::io_context>(1));
    boost::asio::io_context& ioc = *contexts.front();
    services::db::Workers workers;
    for (auto& c : contexts) workers.push_back(c->get_executor());

    // The container is built in one thread before anything is served.
    auto built = boost::asio::co_spawn(ioc, service_provider::Init(cl.configPath, workers), boost::asio::use_future);
    // Run only until the container is ready: the pool may already have timers of its own pending.
    while (built.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ioc.run_one();
    ioc.restart();  // it stops itself whenever it runs out of work
    auto sp = built.get();
    if (!sp) Die(sp.error().message);
    const auto& env = (*sp)->GetEnvService();
    auto accessFormat = server::ParseAccessLogFormat(env.GetAccessLog());
    if (!accessFormat) Die(accessFormat.error().message);
    // A log of JSON access lines gets its other lines as JSON too, from here on.
    if (*accessFormat == server::AccessLogFormat::Json) SetLogFormat(LogFormat::Json);
    // An empty key would let anyone sign tokens that the check accepts; a key of blanks is as
    // good as empty, and a short one can be guessed.
    const auto key = helpers::TrimSpace(env.GetJWTSecretKey());
    if (key.empty()) Die("JWT_SECRET_KEY is empty: refusing to start, anyone could forge tokens");
    if (env.GetJWTSecretKey().size() < 32)
        LogLine("warning: JWT_SECRET_KEY is shorter than 32 bytes: tokens signed with it can be guessed");

    auto reminderSettings = services::reminders::SettingsFrom(env);
    if (!reminderSettings) Die(reminderSettings.error().message);

    auto app = server::Init(**sp);
    api::v1::registerHandlers(app->Routes(), **sp);
    auto acceptor = server::Listen(ioc, env.GetAppPort(), env.GetAppHost());
    if (!acceptor) Die(acceptor.error().message);
    auto serving = server::StartServing(*acceptor, *app, workers);
    // Reminder mails: one background task on the first worker, never on a request's path.
    std::shared_ptr<services::reminders::Checker> reminders;
    if (*reminderSettings)
        reminders = services::reminders::Start(std::move(**reminderSettings), **sp, ioc.get_executor());

    // An orderly stop, as service managers ask for one: no new connections, the requests in
    // flight and a reminder check under way finish (for at most kDrainTime together), then the
    // pool closes and the process exits 0.
    bool stopped = false;
    boost::asio::signal_set signals(ioc, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& ec, int signo) {
        if (ec) return;
        stopped = true;
        // Not ready at once, so that balancers that ask stop sending here.
        server::BeginDraining();
        LogLine(std::string("stopping on ") + (signo == SIGTERM ? "SIGTERM" : "SIGINT") + ": " +
                std::to_string(serving->InFlight()) + " requests in flight, " + std::to_string(serving->Connections()) +
                " connections");
        serving->Drain();
        if (reminders) reminders->Stop();
        boost::asio::co_spawn(
            ioc,
            [&]() -> boost::asio::awaitable<void> {
                constexpr auto kDrainTime = std::chrono::seconds(10);
                const auto began = std::chrono::steady_clock::now();
                const auto until = began + kDrainTime;
                boost::asio::steady_timer tick(ioc);
                // Until every connection has closed: idle ones after their grace, or sooner by
                // their clients.
                const auto busy = [&] {
                    return serving->Connections() > 0 || serving->InFlight() > 0 || (reminders && reminders->Running());
                };
                while (busy() && std::chrono::steady_clock::now() < until) {
                    tick.expires_after(std::chrono::milliseconds(20));
                    co_await tick.async_wait(boost::asio::use_awaitable);
                }
                const auto took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
                LogLine("drained in " + std::to_string(took.count()) + " ms");
                if (serving->InFlight() > 0)
                    LogLine("stopping with " + std::to_string(serving->InFlight()) + " requests unfinished");
                if (reminders && reminders->Running())
                    LogLine("stopping with a reminder check unfinished: a mail it sent may be sent again");
                for (auto& c : contexts) c->stop();
            },
            boost::asio::detached);
    });

    // A context may have no connection for a while: it must keep running all the same.
    std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keepRunning;
    keepRunning.reserve(contexts.size());
    for (auto& c : contexts) keepRunning.push_back(boost::asio::make_work_guard(*c));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([c = contexts[i].get()] { RunWorker(*c); });
    RunWorker(ioc);
    for (auto& t : pool) t.join();
    if (!stopped) Die("server stopped");
    // The application, then the container with its pool, whose connections close here.
    app.reset();
    sp->reset();
    LogLine("stopped");
    return 0;
}
