#pragma once
// A small pool of threads for CPU-bound work such as password hashing, so that the I/O threads
// never stall on it.
#include <boost/asio/awaitable.hpp>

#include <functional>

namespace quorvalent::services::auth {

// Runs `work` on the pool and resumes the awaiting coroutine on its own executor afterwards.
// The pool has one thread per core (at least 2), at the lowest scheduling priority, and is
// created on first use.
boost::asio::awaitable<void> RunOnCpuPool(std::function<void()> work);

// Jobs posted to the pool and not yet finished.
int CpuPoolJobs();

}  // namespace quorvalent::services::auth
