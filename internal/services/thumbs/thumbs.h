#pragma once
// The smaller copies of a photo that the web app shows instead of the original: about 320 and
// 1280 pixels on the long edge, as WebP, turned upright by the photo's EXIF orientation and
// without its metadata. Made by libvips, whose headers only thumbs.cpp sees. Making one is CPU
// work of tens of milliseconds: call it on the CPU pool, never on an I/O thread.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvalent::services::thumbs {

inline constexpr std::array<int, 2> kSizes = {320, 1280};

// Larger pictures are refused before they are decoded: a small file may declare a picture of
// billions of pixels (a decompression bomb). 100 megapixels is eight times a 12 MP photo, and
// the web app uploads at most 2560 × 2560.
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

struct Copies {
    std::array<std::string, kSizes.size()> webp;  // in the order of kSizes
};

struct Failure {
    bool notAPhoto = false;  // the input's fault (no image of a kind shown, too large); else ours
    std::string message;
};

// The copies of one photo file's bytes.
std::expected<Copies, Failure> Make(std::string_view photo, std::uint64_t maxPixels = kMaxPixels);

// The size asked for when it is one of kSizes.
std::optional<int> SizeOf(std::string_view text);

// A copy's file name beside its original's ("x.jpg" -> ".x.jpg.320.webp"). The leading dot
// keeps it from ever equalling an upload's stored name and out of the backup archives (which
// skip hidden files): copies are rebuilt, not restored.
std::string CopyFileName(std::string_view originalFileName, int size);
// The same for a stored name ("/files/x.jpg" -> "/files/.x.jpg.320.webp").
std::string CopyStoredName(std::string_view storedName, int size);

}  // namespace quorvalent::services::thumbs
