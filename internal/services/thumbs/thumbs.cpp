#include "internal/services/thumbs/thumbs.h"

#include <vips/vips.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace quorvalent::services::thumbs {

namespace {

constexpr int kQuality = 80;

// The loaders of the kinds of photos that phones and browsers make. Anything else libvips could
// open (PDF, SVG, ImageMagick's many formats) is no photo here and never reaches a decoder.
constexpr std::string_view kLoaders[] = {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",
                                         "VipsForeignLoadWebpBuffer", "VipsForeignLoadNsgifBuffer",
                                         "VipsForeignLoadHeifBuffer"};

void Start() {
    static std::once_flag once;
    std::call_once(once, [] {
        (void)VIPS_INIT("quorvalent");
        vips_block_untrusted_set(TRUE);
        // Its warnings are about damaged input, which the result already says; unescaped on
        // standard error they could also forge log lines.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        // Each copy is made on one CPU-pool thread, which already runs one job per core; the
        // operation cache would only keep decoded photos alive.
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
    });
}

struct Unref {
    void operator()(VipsImage* im) const { g_object_unref(im); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// libvips' message for the last failure of this thread's work; the buffer is process-wide, so
// another thread's text may be mixed in: it goes to the log, never into an answer.
std::string VipsMessage(std::string_view what) {
    std::string m(what);
    if (const char* e = vips_error_buffer(); e && *e) m.append(": ").append(e);
    vips_error_clear();
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

// libvips 8.14 writes an EXIF chunk into WebP whatever it is told (made up from the image's
// resolution when it has none): the chunks of metadata come out of the file itself, and the
// header's flags that announce them go.
std::string WithoutMetadataChunks(std::string_view webp) {
    if (webp.size() < 12 || !webp.starts_with("RIFF") || webp.substr(8, 4) != "WEBP") return std::string(webp);
    std::string out;
    out.reserve(webp.size());
    out.append(webp.substr(0, 12));
    for (std::size_t at = 12; at + 8 <= webp.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(webp.data() + at + 4);
        const std::size_t size = p[0] | (p[1] << 8) | (p[2] << 16) | (std::size_t(p[3]) << 24);
        const std::size_t whole = std::min(webp.size() - at, 8 + size + (size & 1));
        const auto chunk = webp.substr(at, whole);
        if (!chunk.starts_with("EXIF") && !chunk.starts_with("XMP ") && !chunk.starts_with("ICCP")) out.append(chunk);
        at += whole;
    }
    if (out.size() >= 21 && std::string_view(out).substr(12, 4) == "VP8X")
        out[20] = static_cast<char>(out[20] & ~(0x20 | 0x08 | 0x04));
    const std::size_t riff = out.size() - 8;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xff);
    return out;
}

std::expected<std::string, Failure> SaveWebp(VipsImage* im) {
    void* buf = nullptr;
    size_t len = 0;
    if (vips_webpsave_buffer(im, &buf, &len, "Q", kQuality, "strip", TRUE, nullptr) != 0)
        return std::unexpected(Failure{false, VipsMessage("cannot write WebP")});
    std::string out = WithoutMetadataChunks(std::string_view(static_cast<const char*>(buf), len));
    g_free(buf);
    return out;
}

// 8-bit sRGB (with alpha when the photo has it): what WebP holds. 16-bit PNGs, grey, CMYK.
std::expected<Image, Failure> ToSrgb8(Image im) {
    const auto interp = vips_image_get_interpretation(im.get());
    if (interp != VIPS_INTERPRETATION_sRGB || vips_image_get_format(im.get()) != VIPS_FORMAT_UCHAR) {
        VipsImage* out = nullptr;
        if (vips_colourspace(im.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return std::unexpected(Failure{true, VipsMessage("cannot convert the colours")});
        im.reset(out);
        if (vips_image_get_format(im.get()) != VIPS_FORMAT_UCHAR) {
            if (vips_cast(im.get(), &out, VIPS_FORMAT_UCHAR, nullptr) != 0)
                return std::unexpected(Failure{false, VipsMessage("cannot convert to 8 bits")});
            im.reset(out);
        }
    }
    return im;
}

}  // namespace

std::expected<Copies, Failure> Make(std::string_view photo, std::uint64_t maxPixels) {
    Start();
    const char* loader = vips_foreign_find_load_buffer(photo.data(), photo.size());
    vips_error_clear();
    bool known = false;
    for (auto l : kLoaders) known = known || (loader && l == loader);
    if (!known) return std::unexpected(Failure{true, "not a photo (JPEG, PNG, WebP, GIF, HEIC or AVIF)"});
    {
        // The header alone: nothing is decoded yet.
        Image head(
            vips_image_new_from_buffer(photo.data(), photo.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
        if (!head) return std::unexpected(Failure{true, VipsMessage("not a readable photo")});
        const auto pixels = std::uint64_t(vips_image_get_width(head.get())) * vips_image_get_height(head.get());
        if (pixels > maxPixels)
            return std::unexpected(
                Failure{true, "the photo has more than " + std::to_string(maxPixels / 1'000'000) + " megapixels"});
    }
    // The large copy comes straight from the file (JPEG and WebP shrink while they decode), is
    // turned upright by the EXIF orientation, and is kept in memory for the small one.
    VipsImage* out = nullptr;
    const int big = kSizes.back();
    if (vips_thumbnail_buffer(const_cast<char*>(photo.data()), photo.size(), &out, big, "height", big, "size",
                              VIPS_SIZE_DOWN, nullptr) != 0)
        return std::unexpected(Failure{true, VipsMessage("not a readable photo")});
    auto large = ToSrgb8(Image(out));
    if (!large) return std::unexpected(large.error());
    Image kept(vips_image_copy_memory(large->get()));
    if (!kept) return std::unexpected(Failure{true, VipsMessage("not a readable photo")});

    Copies copies;
    auto largeWebp = SaveWebp(kept.get());
    if (!largeWebp) return std::unexpected(largeWebp.error());
    copies.webp.back() = std::move(*largeWebp);
    const int small = kSizes.front();
    if (vips_thumbnail_image(kept.get(), &out, small, "height", small, "size", VIPS_SIZE_DOWN, nullptr) != 0)
        return std::unexpected(Failure{false, VipsMessage("cannot shrink the photo")});
    Image smallImage(out);
    auto smallWebp = SaveWebp(smallImage.get());
    if (!smallWebp) return std::unexpected(smallWebp.error());
    copies.webp.front() = std::move(*smallWebp);
    return copies;
}

}  // namespace quorvalent::services::thumbs
