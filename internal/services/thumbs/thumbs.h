#pragma once
// The photo service: the smaller copies of photos (see interfaces/photos.h), made by libvips,
// whose headers only thumbs.cpp sees.
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "internal/interfaces/photos.h"

namespace quorvalent::services::thumbs {

using Copies = interfaces::Photos::Copies;
using Failure = interfaces::Photos::Failure;
inline constexpr auto kSizes = interfaces::Photos::kSizes;

// Larger pictures are refused before they are decoded: a small file may declare a picture of
// billions of pixels (a decompression bomb). 100 megapixels is eight times a 12 MP photo, and
// the web app uploads at most 2560 × 2560.
inline constexpr std::uint64_t kMaxPixels = 100'000'000;

// The copies of one photo file's bytes (the service's MakeCopies, with a pixel bound to test).
std::expected<Copies, Failure> Make(std::string_view photo, std::uint64_t maxPixels = kMaxPixels);

// The service, on the process's CPU pool.
std::unique_ptr<interfaces::Photos> Init();

}  // namespace quorvalent::services::thumbs
