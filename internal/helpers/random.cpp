#include "internal/helpers/random.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace quorvalent::helpers {

namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::mt19937_64 SeededGenerator() {
    std::array<std::uint32_t, 8> seed{};
    auto* p = reinterpret_cast<unsigned char*>(seed.data());
    std::size_t got = 0;
    while (got < sizeof seed) {
        const ssize_t r = ::getrandom(p + got, sizeof seed - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            break;
        }
    }
    if (got < sizeof seed) {
        // No kernel source (a very old kernel): mix the clock and the thread so that threads
        // at least do not share a sequence.
        const auto now =
            static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        const auto tid = std::hash<std::thread::id>{}(std::this_thread::get_id());
        seed[0] ^= static_cast<std::uint32_t>(now);
        seed[1] ^= static_cast<std::uint32_t>(now >> 32);
        seed[2] ^= static_cast<std::uint32_t>(tid);
        seed[3] ^= static_cast<std::uint32_t>(static_cast<std::uint64_t>(tid) >> 32);
    }
    std::seed_seq seq(seed.begin(), seed.end());
    return std::mt19937_64(seq);
}

}  // namespace

std::string GenerateRandomString(std::size_t n) {
    thread_local std::mt19937_64 gen = SeededGenerator();
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out(n, '\0');
    for (auto& c : out) c = kAlphabet[pick(gen)];
    return out;
}

}  // namespace quorvalent::helpers
