/*
 * Goes over the photo directory once to find the files that lack a copy, then has several threads
 * make and save the copies of those. The listing ends before the first thread starts, so the
 * threads share a fixed list of names and take their next index from an atomic counter. Further
 * counters collect the outcomes and are read after the joins. A directory that cannot be listed
 * fails the whole call; a single file's trouble is reported through warn and counted.
 */
#include "internal/services/thumbs/missing.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/interfaces/repositories.h"
#include "internal/services/thumbs/thumbs.h"

namespace quorvalent::services::thumbs {

namespace fs = std::filesystem;

Result<MissingReport> MakeMissing(const fs::path& filesDir, const interfaces::FileRepository& store, unsigned threads,
                                  const std::function<void(const std::string&)>& warn) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(filesDir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        // Hidden files are copies (and partial writes), never photos.
        if (name.empty() || name[0] == '.' || !it->is_regular_file()) continue;
        bool all = true;
        // A copy counts as there when a file of its name exists, whatever it holds; one absent
        // size is enough to have all sizes made again.
        for (int size : kSizes) all = all && fs::exists(filesDir / interfaces::Photos::CopyFileName(name, size));
        if (!all) names.push_back(name);
        else names.emplace_back();  // counted as present below
    }
    if (ec) return Fail(Error::Plain("cannot list " + filesDir.string() + ": " + ec.message()));

    MissingReport report;
    report.present = static_cast<std::size_t>(std::count(names.begin(), names.end(), std::string()));
    std::erase(names, std::string());
    std::atomic<std::size_t> next{0}, made{0}, notPhotos{0}, failed{0};
    std::mutex warnMu;
    auto say = [&](const std::string& line) {
        // One thread at a time calls warn, so the callback needs no lock of its own.
        std::lock_guard lk(warnMu);
        warn(line);
    };
    auto one = [&](const std::string& name) {
        std::ifstream in(filesDir / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto copies = Make(bytes.str());
        if (!copies) {
            if (copies.error().notAPhoto) ++notPhotos;
            else ++failed;
            say(name + ": " + copies.error().message);
            return;
        }
        bool ok = true;
        for (std::size_t s = 0; s < kSizes.size() && ok; ++s) {
            auto st = store.Save(copies->webp[s], interfaces::Photos::CopyStoredName("/files/" + name, kSizes[s]));
            if (!st) {
                say(name + ": " + st.error().message);
                ok = false;
            }
        }
        ++(ok ? made : failed);
    };
    auto work = [&] {
        // The increment is atomic, so no index goes to two threads: with 3 names and 2 threads,
        // one may take 0 and 2, the other 1, and both stop on reading 3 or 4.
        for (std::size_t i; (i = next++) < names.size();) {
            // A photo that cannot be read into memory fails alone; it must not end the whole run
            // (an exception leaving a thread aborts the process).
            try {
                one(names[i]);
            } catch (const std::exception& e) {
                ++failed;
                say(names[i] + ": " + e.what());
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 0; t < std::max(1u, threads); ++t) pool.emplace_back(work);
    } catch (const std::system_error& e) {
        // Fewer threads than asked for (the system refused one): those started do the work.
        say(std::string("started ") + std::to_string(pool.size()) + " threads of " + std::to_string(threads) + ": " +
            e.what());
    }
    // Not even one thread could be started: the caller's own thread does the work.
    if (pool.empty()) work();
    for (auto& t : pool) t.join();
    report.made = made;
    report.notPhotos = notPhotos;
    report.failed = failed;
    return report;
}

}  // namespace quorvalent::services::thumbs
