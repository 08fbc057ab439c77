// The photos' smaller copies, made from real JPEG, PNG, WebP, GIF, HEIC and AVIF files: their sizes, their kind,
// the EXIF orientation applied and the metadata gone, and what is refused as no photo.
#include <gtest/gtest.h>

#include <string>

#include "internal/interfaces/photos.h"
#include "internal/services/thumbs/thumbs.h"
#include "support/images.h"

namespace quorvalent::testing {
namespace {

namespace thumbs = services::thumbs;

TEST(ThumbsTest, CopiesFitTheirSizeAreWebpUprightAndWithoutMetadata) {
    struct Case {
        const char* what;
        std::string photo;
        int smallW, smallH, largeW, largeH;
        char top, left;  // where the red half of the stored picture shows in the copies
    };
    const Case cases[] = {
        {"JPEG as the app uploads it", MakePhoto("jpeg", 2560, 1920), 320, 240, 1280, 960, '?', 'r'},
        {"portrait PNG", MakePhoto("png", 600, 1800), 107, 320, 427, 1280, '?', 'r'},
        {"WebP smaller than the large copy is not enlarged", MakePhoto("webp", 400, 300), 320, 240, 400, 300, '?', 'r'},
        // Orientation 6: the camera was turned a quarter clockwise; shown upright, the stored
        // picture's left edge is at the top.
        {"JPEG turned by its EXIF orientation", MakePhoto("jpeg", 1600, 1200, 6), 240, 320, 960, 1280, 'r', '?'},
        // Orientation 3: upside down, left and right change places.
        {"JPEG upside down", MakePhoto("jpeg", 800, 600, 3), 320, 240, 800, 600, '?', 'b'},
        // The other kinds the upload takes, as libvips on this system writes them.
        {"GIF", MakePhoto("gif", 640, 480), 320, 240, 640, 480, '?', 'r'},
        {"animated GIF: its first frame", MakePhoto("animated-gif", 400, 300), 320, 240, 400, 300, '?', 'r'},
        {"HEIC", MakePhoto("heic", 1600, 1200), 320, 240, 1280, 960, '?', 'r'},
        {"AVIF", MakePhoto("avif", 1200, 1600), 240, 320, 960, 1280, '?', 'r'},
    };
    // Those files are what they say: read by libvips's GIF and HEIF loaders.
    for (const auto& [i, loader] : {std::pair{5, "VipsForeignLoadNsgifBuffer"},
                                    {6, "VipsForeignLoadNsgifBuffer"},
                                    {7, "VipsForeignLoadHeifBuffer"},
                                    {8, "VipsForeignLoadHeifBuffer"}})
        EXPECT_EQ(ReadPhoto(cases[i].photo).loader, loader) << cases[i].what;
    EXPECT_EQ(ReadPhoto(cases[6].photo).frames, 3);
    ASSERT_TRUE(ReadPhoto(cases[0].photo).hasMetadata) << "the JPEGs carry EXIF to strip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = thumbs::Make(c.photo);
        ASSERT_TRUE(made) << made.error().message;
        const auto small = ReadPhoto(made->webp[0]);
        const auto large = ReadPhoto(made->webp[1]);
        for (const auto* info : {&small, &large}) {
            ASSERT_TRUE(info->ok);
            EXPECT_EQ(info->loader, "VipsForeignLoadWebpBuffer");
            EXPECT_FALSE(info->hasMetadata) << "metadata stripped";
            if (c.top != '?') {
                EXPECT_EQ(info->top, c.top);
            }
            if (c.left != '?') {
                EXPECT_EQ(info->left, c.left);
            }
        }
        EXPECT_EQ(small.width, c.smallW);
        EXPECT_EQ(small.height, c.smallH);
        EXPECT_EQ(large.width, c.largeW);
        EXPECT_EQ(large.height, c.largeH);
        EXPECT_LT(made->webp[0].size(), made->webp[1].size());
    }
}

TEST(ThumbsTest, WhatIsNoPhotoOfAKindShownIsRefusedAsTheInputsFault) {
    const std::string jpeg = MakePhoto("jpeg", 64, 48);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", "just some text, not a photo"},
        {"HTML", "<!doctype html><script>alert(1)</script>"},
        {"SVG (not raster, and can carry script)",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)"},
        {"PDF", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n"},
        {"a JPEG's first bytes only", jpeg.substr(0, 20)},
        {"a PNG header claiming 900 megapixels", PngBomb(30000, 30000)},
        {"a PNG header claiming 4 billion pixels in a row", PngBomb(0x7fffffff, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = thumbs::Make(c.bytes);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().notAPhoto) << made.error().message;
    }
    // The pixel limit is counted from the header, whatever the file's size.
    auto limited = thumbs::Make(MakePhoto("png", 1000, 1000), 999'999);
    ASSERT_FALSE(limited);
    EXPECT_TRUE(limited.error().notAPhoto);
    EXPECT_NE(limited.error().message.find("megapixels"), std::string::npos) << limited.error().message;
    EXPECT_TRUE(thumbs::Make(MakePhoto("png", 1000, 1000), 1'000'000));
}

TEST(ThumbsTest, CopyNamesAreHiddenBesideTheOriginalAndSizesAreOnlyTheTwo) {
    EXPECT_EQ(interfaces::Photos::CopyStoredName("/files/2026-01-02-03-04-05_abcdefghij.jpg", 320),
              "/files/.2026-01-02-03-04-05_abcdefghij.jpg.320.webp");
    EXPECT_EQ(interfaces::Photos::CopyStoredName("/files/README", 1280), "/files/.README.1280.webp");
    for (const char* bad : {"", "0", "32", "0320", "320 ", "+320", "1280.0", "640", "../x"})
        EXPECT_FALSE(interfaces::Photos::SizeOf(bad)) << bad;
    EXPECT_EQ(interfaces::Photos::SizeOf("320"), 320);
    EXPECT_EQ(interfaces::Photos::SizeOf("1280"), 1280);
}

}  // namespace
}  // namespace quorvalent::testing
