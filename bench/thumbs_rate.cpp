// Photos per second on one thread: both smaller copies of each file given, made as the server
// makes them at upload (services::thumbs::Make), the files read beforehand. bench/run.sh sets it
// against vipsthumbnail on the same files.
//
//   thumbs_rate ROUNDS FILE...   prints "CPU_RATE <photos per CPU second>", "RATE <per second>"
//
// Per CPU second is the figure per core that holds on a machine shared with other work.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/services/thumbs/thumbs.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: thumbs_rate ROUNDS FILE...\n");
        return 2;
    }
    const int rounds = std::stoi(argv[1]);
    std::vector<std::string> photos;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        photos.push_back(s.str());
    }
    // One photo first, so that libvips' start-up is not counted.
    if (!quorvalent::services::thumbs::Make(photos.front())) return 1;
    std::size_t bytes = 0, made = 0;
    const auto cpu = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpuStart = cpu();
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const auto& p : photos) {
            auto copies = quorvalent::services::thumbs::Make(p);
            if (!copies) {
                std::fprintf(stderr, "thumbs_rate: %s\n", copies.error().message.c_str());
                return 1;
            }
            bytes += copies->webp[0].size() + copies->webp[1].size();
            ++made;
        }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSecs = cpu() - cpuStart;
    std::printf("CPU_RATE %.3f\nRATE %.3f\nBYTES %zu\n", static_cast<double>(made) / cpuSecs,
                static_cast<double>(made) / secs, bytes / made);
    return 0;
}
