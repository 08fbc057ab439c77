#pragma once
// Real photos for the tests, made and read with libvips (whose headers only images.cpp sees).
#include <string>
#include <string_view>

namespace quorvalent::testing {

// A picture of w × h pixels as stored in the file: its left half red, its right half blue.
// `format` is "jpeg", "png", "webp", "gif", "animated-gif" (three such frames), "heic" or "avif";
// `orientation` (1 to 8) is written as the EXIF
// orientation (JPEG only), and a JPEG also carries an EXIF description (metadata to strip).
// `shade` varies the colours a little, so that pictures can differ.
std::string MakePhoto(std::string_view format, int w, int h, int orientation = 1, int shade = 0);

// A small valid PNG, for tests that need a photo but do not look at it.
std::string TinyPhoto(int shade = 0);

struct PhotoInfo {
    bool ok = false;
    std::string loader;         // "VipsForeignLoadWebpBuffer", ...
    int width = 0, height = 0;  // of the first frame
    int frames = 1;             // of an animation
    bool hasMetadata = false;   // an EXIF, XMP or ICC chunk in a WebP; "Exif" in any other file
    // Colour at the middle of the top and of the bottom edge, and of the left and right edge:
    // 'r' for red, 'b' for blue, '?' for anything else.
    char top = '?', bottom = '?', left = '?', right = '?';
};
PhotoInfo ReadPhoto(std::string_view bytes);

// A PNG whose header claims w × h pixels, with hardly any data behind it (a decompression bomb
// as far as a header goes).
std::string PngBomb(unsigned w, unsigned h);

}  // namespace quorvalent::testing
