#pragma once
// The copies of every photo of an installation that lacks them (photos stored before copies
// were made at upload, or brought back by a restore): the `thumbnails` step of the backup tool.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "internal/core/error.h"

namespace quorvalent::interfaces {
class FileRepository;
}  // namespace quorvalent::interfaces

namespace quorvalent::services::thumbs {

struct MissingReport {
    std::size_t made = 0;       // photos whose copies were made now
    std::size_t present = 0;    // photos that had both copies already
    std::size_t notPhotos = 0;  // files that are no photo shown (no copies for them)
    std::size_t failed = 0;     // copies that could not be written
};

// Goes through the photo directory `filesDir` with `threads` threads and writes the copies
// through `store` (over the directory's parent); `warn` hears of each file that is no photo or
// could not get its copies.
Result<MissingReport> MakeMissing(const std::filesystem::path& filesDir, const interfaces::FileRepository& store,
                                  unsigned threads, const std::function<void(const std::string&)>& warn);

}  // namespace quorvalent::services::thumbs
