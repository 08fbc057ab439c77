// The machine's bcrypt limit: password checks per second at cost 10 with one thread per core,
// each checking the same hash in a loop. A login does one such check, so this is the most logins
// per second the machine can give.
//
//   bcrypt_rate [threads] [seconds]      defaults: one thread per core, 3 seconds
//
// Prints one line: "RESULT threads=N checks=N seconds=S rate=R".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/services/auth/auth.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    unsigned threads = std::thread::hardware_concurrency();
    double seconds = 3.0;
    if (argc > 1) threads = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    if (argc > 2) seconds = std::strtod(argv[2], nullptr);
    if (threads == 0 || !(seconds > 0)) {
        std::fprintf(stderr, "usage: bcrypt_rate [threads] [seconds]\n");
        return 2;
    }
    const std::string password = "a password of ordinary length";
    auto hash = quorvalent::services::auth::HashPassword(password);
    if (!hash) {
        std::fprintf(stderr, "bcrypt_rate: %s\n", hash.error().message.c_str());
        return 1;
    }

    std::atomic<bool> stop{false};
    std::atomic<long> checks{0};
    std::atomic<bool> wrong{false};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            long mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                if (!quorvalent::services::auth::CheckPassword(password, *hash)) wrong = true;
                ++mine;
            }
            checks += mine;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : pool) t.join();
    // Every check that started is counted, so the time runs until the last one ended.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (wrong) {
        std::fprintf(stderr, "bcrypt_rate: a check of the right password failed\n");
        return 1;
    }
    std::printf("RESULT threads=%u checks=%ld seconds=%.3f rate=%.1f\n", threads, checks.load(), elapsed,
                static_cast<double>(checks.load()) / elapsed);
    return 0;
}
