/*
 * Makes small two-coloured pictures in several formats, reads pictures back into a few facts a
 * test can compare, and writes a PNG by hand whose header promises far more than it holds.
 * MakePhoto and ReadPhoto go through libvips and share its one-time start, while PngBomb uses only
 * zlib. The colours painted by the one are those that ColourAt recognises for the other, so the
 * two must change together.
 */
#include "support/images.h"

#include <vips/vips.h>
#include <zlib.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace quorvalent::testing {

namespace {

// libvips must be initialised before other calls into it; call_once lets every entry point ask for
// it, from any thread.
void Start() {
    static std::once_flag once;
    std::call_once(once, [] { (void)VIPS_INIT("tests"); });
}

// Takes ownership of a buffer that libvips allocated, which has to go back through g_free.
std::string Take(void* buf, size_t len) {
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

// The limits leave room for lossy compression and for shade: painted red is (220 - shade, 20 +
// shade, 20 + shade), which passes up to a shade of 69. At 70 it is (150, 90, 90) and gives '?'.
char ColourAt(VipsImage* im, int x, int y) {
    double* v = nullptr;
    int n = 0;
    if (vips_getpoint(im, &v, &n, x, y, nullptr) != 0 || n < 3) return '?';
    const double r = v[0], g = v[1], b = v[2];
    g_free(v);
    if (r > 150 && g < 90 && b < 90) return 'r';
    if (b > 150 && r < 90 && g < 90) return 'b';
    return '?';
}

// The length counts the data alone, but the checksum covers type and data, so both are joined
// before crc32.
void Chunk(std::string& png, std::string_view type, std::string_view data) {
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<char>((v >> s) & 0xff));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type) + std::string(data);
    png += body;
    be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string MakePhoto(std::string_view format, int w, int h, int orientation, int shade) {
    Start();
    // An animated GIF holds its frames one below the other, each h high.
    const int frames = format == "animated-gif" ? 3 : 1;
    // From here h is the height of the whole strip: three frames of 12 rows make 36, and the page
    // height set below is 36 / 3 = 12 again.
    h *= frames;
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            const bool leftHalf = x < w / 2;
            p[0] = static_cast<unsigned char>(leftHalf ? 220 - shade : 20 + shade);
            p[1] = static_cast<unsigned char>(20 + shade);
            p[2] = static_cast<unsigned char>(leftHalf ? 20 + shade : 220 - shade);
        }
    // The pixels are copied, so the image does not depend on px.
    VipsImage* im = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    if (!im) throw std::runtime_error("vips: cannot make an image");
    im->Type = VIPS_INTERPRETATION_sRGB;
    if (frames > 1) vips_image_set_int(im, VIPS_META_PAGE_HEIGHT, h / frames);
    void* buf = nullptr;
    size_t len = 0;
    // Stays -1 for a format that no branch knows, which then throws like a failed save.
    int rc = -1;
    if (format == "jpeg") {
        // Only the tag is written; the pixels are not turned.
        vips_image_set_int(im, VIPS_META_ORIENTATION, orientation);
        vips_image_set_string(im, "exif-ifd0-ImageDescription", "a test photo");
        rc = vips_jpegsave_buffer(im, &buf, &len, "Q", 90, nullptr);
    } else if (format == "png") {
        rc = vips_pngsave_buffer(im, &buf, &len, nullptr);
    } else if (format == "webp") {
        rc = vips_webpsave_buffer(im, &buf, &len, "Q", 90, nullptr);
    } else if (format == "gif" || format == "animated-gif") {
        rc = vips_gifsave_buffer(im, &buf, &len, nullptr);
    } else if (format == "heic" || format == "avif") {
        rc = vips_heifsave_buffer(
            im, &buf, &len, "compression",
            format == "heic" ? VIPS_FOREIGN_HEIF_COMPRESSION_HEVC : VIPS_FOREIGN_HEIF_COMPRESSION_AV1, nullptr);
    }
    // Released before the result is checked, so that the throw does not leak it.
    g_object_unref(im);
    if (rc != 0) throw std::runtime_error("vips: cannot save " + std::string(format) + ": " + vips_error_buffer());
    return Take(buf, len);
}

std::string TinyPhoto(int shade) { return MakePhoto("png", 16, 12, 1, shade); }

PhotoInfo ReadPhoto(std::string_view bytes) {
    Start();
    PhotoInfo info;
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    VipsImage* im = loader ? vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr) : nullptr;
    // Drops the message of a failed attempt, which would otherwise turn up in the text of a later
    // MakePhoto error.
    vips_error_clear();
    if (!im) return info;
    info.ok = true;
    info.loader = loader;
    info.width = vips_image_get_width(im);
    info.height = vips_image_get_height(im);
    info.frames = vips_image_get_n_pages(im);
    // libvips makes up EXIF fields on reading: look at the file's own chunks instead.
    if (bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        // A chunk is a four-byte type, a little-endian size and the data, padded to an even
        // length: a size of 5 moves on by 8 + 5 + 1 = 14. The first one follows the 12 bytes of
        // "RIFF", file size and "WEBP".
        for (std::size_t at = 12; at + 8 <= bytes.size();) {
            const auto type = bytes.substr(at, 4);
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 4);
            const std::size_t size = p[0] | (p[1] << 8) | (p[2] << 16) | (std::size_t(p[3]) << 24);
            if (type == "EXIF" || type == "XMP " || type == "ICCP") info.hasMetadata = true;
            at += 8 + size + (size & 1);
        }
    } else {
        info.hasMetadata = bytes.find("Exif") != std::string_view::npos;
    }
    // Samples lie one pixel inside the edges. An unturned TinyPhoto is 16 wide, so x = 8 falls in
    // the right half: top, bottom and right give 'b', left gives 'r'.
    info.top = ColourAt(im, info.width / 2, 1);
    info.bottom = ColourAt(im, info.width / 2, info.height - 2);
    info.left = ColourAt(im, 1, info.height / 2);
    info.right = ColourAt(im, info.width - 2, info.height / 2);
    g_object_unref(im);
    return info;
}

std::string PngBomb(unsigned w, unsigned h) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    for (unsigned v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>((v >> s) & 0xff));
    // The length is passed because the literal contains zero bytes, which would end the string
    // early.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    Chunk(png, "IHDR", ihdr);
    // The start of a row of zeros, deflated; the rest is missing.
    std::string zeros(1024, '\0');
    // n goes in as the room available and comes out as the size used, to which idat is then cut.
    uLongf n = compressBound(zeros.size());
    std::string idat(n, '\0');
    compress2(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9);
    idat.resize(n);
    Chunk(png, "IDAT", idat);
    Chunk(png, "IEND", "");
    return png;
}

}  // namespace quorvalent::testing
