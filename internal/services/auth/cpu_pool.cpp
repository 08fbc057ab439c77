#include "internal/services/auth/cpu_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace quorvalent::services::auth {

namespace {

// One thread per core, so that hashing can use the whole machine when nothing else needs it.
boost::asio::thread_pool& Pool() {
    static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

// The pool's threads run at the lowest priority: the I/O threads then take a core from them
// whenever a request needs one, and a burst of logins cannot slow the other requests down.
void LowerThisThreadsPriority() {
    thread_local bool lowered = false;
    if (lowered) return;
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    lowered = true;
}

std::atomic<int> jobs{0};

}  // namespace

int CpuPoolJobs() { return jobs.load(std::memory_order_relaxed); }

// An initiation rather than a coroutine: it posts the job and resumes the caller on the caller's
// own executor, without a coroutine frame of its own.
boost::asio::awaitable<void> RunOnCpuPool(std::function<void()> work) {
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [](auto handler, std::function<void()> job) {
            auto home = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
            jobs.fetch_add(1, std::memory_order_relaxed);
            boost::asio::post(
                Pool(), [handler = std::move(handler), job = std::move(job), home = std::move(home)]() mutable {
                    LowerThisThreadsPriority();
                    std::exception_ptr failure;
                    try {
                        job();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    jobs.fetch_sub(1, std::memory_order_relaxed);
                    // Resume the caller on its own executor, never on a pool thread. The guard goes
                    // with it and ends there: released here, it could reach an io_context that the
                    // resumed caller has already let finish and destroy.
                    auto executor = home.get_executor();
                    boost::asio::post(executor, [handler = std::move(handler), failure,
                                                 home = std::move(home)]() mutable { std::move(handler)(failure); });
                });
        },
        boost::asio::use_awaitable, std::move(work));
}

}  // namespace quorvalent::services::auth
