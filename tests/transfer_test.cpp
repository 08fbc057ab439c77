// What goes over the wire for files and answers, over real HTTP against the real application:
// validators and 304s, the build's compressed files, the photos' smaller copies at the photo's
// address, and JSON answers compressed on the fly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/telemetry.h"
#include "internal/server/prometheus.h"
#include "support/api_fixture.h"
#include "support/images.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;

// Puts a file with these exact bytes at the path, making the directories above it first. The
// stream is a temporary that closes at the end of its statement, so the bytes are on disk before a
// test sends its next request. An existing file is overwritten.
void Write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Unpacks a whole gzip body in one inflate call. The 15 allows the largest window and the added 32
// makes zlib recognise the header by itself. The output buffer is fixed at 1 MiB and does not
// grow, so a longer, cut-off or plain body does not reach Z_STREAM_END and comes back as a marker
// text. The marker then shows up in the failing comparison instead of an exception.
std::string Gunzip(const std::string& gz) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK) return "<inflateInit failed>";
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "<not gzip>";
}

// The empty last argument of Get sends the request without a token, so what these tests fetch is
// served to anyone. Requests made through Api().Get elsewhere go out with the fixture's own token.
class TransferTest : public ApiTest {
protected:
    static HttpResponse Get(const std::string& target, const std::vector<std::string>& headers = {}) {
        return Api().Call("GET", target, {}, headers, "");
    }
};

// Each path is first fetched without conditions, and the tags, dates and body of that answer are
// the yardstick for the conditional requests that follow. The page and the service worker keep
// their address when their content changes, so they must be revalidated. The script and the photo
// carry a distinguishing name and may be cached for a year.
TEST_F(TransferTest, EveryStaticFileHasValidatorsAndIsAnswered304WhileUnchanged) {
    const auto dir = Api().PublicDir();
    Write(dir / "index.html", "<!doctype html><title>app</title>");
    Write(dir / "sw.js", "self.addEventListener('fetch', () => {});");
    Write(dir / "assets/app-1a2b3c.js", "console.log(1)");
    Write(dir / "files/2026-01-01-00-00-00_abcdefghij.png", TinyPhoto());
    const struct {
        const char* path;
        const char* cacheControl;
    } cases[] = {
        {"/", "no-cache"},
        {"/sw.js", "no-cache"},
        {"/assets/app-1a2b3c.js", "public, max-age=31536000, immutable"},
        {"/files/2026-01-01-00-00-00_abcdefghij.png", "public, max-age=31536000, immutable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto first = Get(c.path);
        ASSERT_EQ(first.status, 200);
        EXPECT_EQ(first.Header("Cache-Control"), c.cacheControl);
        const auto etag = first.Header("ETag");
        const auto modified = first.Header("Last-Modified");
        // Both values are dereferenced below to build the conditional headers, so the test stops
        // here when either is missing.
        ASSERT_TRUE(etag && modified);
        // A leading quote means a strong tag; a weak one would begin with W/.
        EXPECT_TRUE(etag->starts_with("\"") && etag->ends_with("\"")) << *etag;
        EXPECT_TRUE(modified->ends_with(" GMT")) << *modified;

        // If-None-Match compares weakly, so the W/ form of the tag matches, as does a list with
        // the tag in any place, and * matches any existing file. The file was written moments ago,
        // so it has changed since 2001 and comes whole. A date that cannot be parsed is ignored
        // rather than refused. The last row puts two header lines into one string, joined by CRLF.
        const struct {
            std::string header;
            int status;
        } conditions[] = {
            {"If-None-Match: " + *etag, 304},
            {"If-None-Match: \"other\", W/" + *etag, 304},
            {"If-None-Match: *", 304},
            {"If-None-Match: \"other\"", 200},
            {"If-Modified-Since: " + *modified, 304},
            {"If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT", 200},
            {"If-Modified-Since: yesterday", 200},
            // The ETag decides when both are sent.
            {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + *modified, 200},
        };
        for (const auto& cond : conditions) {
            SCOPED_TRACE(cond.header);
            auto r = Get(c.path, {cond.header});
            EXPECT_EQ(r.status, cond.status);
            if (cond.status == 304) {
                EXPECT_EQ(r.body, "");
                EXPECT_FALSE(r.HasHeader("Content-Length")) << "a 304 tells no length";
                // A 304 repeats the tag and the caching rule so that the client can renew the
                // entry it already holds.
                EXPECT_EQ(r.Header("ETag"), etag);
                EXPECT_EQ(r.Header("Cache-Control"), c.cacheControl);
            } else {
                // A condition that does not hold must give the same bytes as the unconditional
                // request.
                EXPECT_EQ(r.body, first.body);
            }
        }
    }
}

TEST_F(TransferTest, TheBuildsCompressedFilesGoToClientsThatTakeThem) {
    const auto dir = Api().PublicDir();
    // The three files hold different plain words instead of real compressed data, so the body of
    // an answer tells which file was picked.
    Write(dir / "assets/main-9z.js", "the script as it is");
    Write(dir / "assets/main-9z.js.br", "BROTLI");
    Write(dir / "assets/main-9z.js.gz", "GZIP");
    // A compressed file older than its original is a left-over of an earlier build.
    Write(dir / "assets/old-1.css", "body{}");
    Write(dir / "assets/old-1.css.br", "STALE");
    // The copy was written after its original and would count as current, so its time is set one
    // hour before the original's.
    fs::last_write_time(dir / "assets/old-1.css.br",
                        fs::last_write_time(dir / "assets/old-1.css") - std::chrono::hours(1));
    // Photos are never sent from a file beside them.
    Write(dir / "files/2026-01-01-00-00-00_zyxwvutsrq.jpg", MakePhoto("jpeg", 8, 8));
    // This copy is newer than the photo, so its age cannot be the reason it is passed over.
    Write(dir / "files/2026-01-01-00-00-00_zyxwvutsrq.jpg.gz", "GZIP");

    // The rows pin down the choice: br wins over gzip although the client lists it last, and *
    // also yields br. A q of 0 rules a coding out, so "br;q=0, gzip;q=0.5" leaves gzip, and zero
    // for both leaves the plain file. Vary is expected even when the plain script or stylesheet is
    // sent, since another client could get a different body at that address. The photo has one
    // form and needs none.
    const struct {
        const char* path;
        const char* acceptEncoding;
        const char* body;    // nullptr: the file as it is
        const char* coding;  // Content-Encoding, or nullptr
        bool varies;
    } cases[] = {
        {"/assets/main-9z.js", "gzip, deflate, br", "BROTLI", "br", true},
        {"/assets/main-9z.js", "gzip", "GZIP", "gzip", true},
        {"/assets/main-9z.js", "br;q=0, gzip;q=0.5", "GZIP", "gzip", true},
        {"/assets/main-9z.js", "*", "BROTLI", "br", true},
        {"/assets/main-9z.js", "identity", nullptr, nullptr, true},
        {"/assets/main-9z.js", "br;q=0.0, gzip;q=0", nullptr, nullptr, true},
        {"/assets/main-9z.js", nullptr, nullptr, nullptr, true},
        {"/assets/old-1.css", "br", nullptr, nullptr, true},
        {"/files/2026-01-01-00-00-00_zyxwvutsrq.jpg", "gzip", nullptr, nullptr, false},
    };
    // Collects the script's tags from seven rows: two answered with br, two with gzip and three
    // with the plain file. They must fall together into three tags.
    std::set<std::string> etags;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " / " + (c.acceptEncoding ? c.acceptEncoding : "-"));
        std::vector<std::string> headers;
        if (c.acceptEncoding) headers.push_back(std::string("Accept-Encoding: ") + c.acceptEncoding);
        auto r = Get(c.path, headers);
        ASSERT_EQ(r.status, 200);
        if (c.body) {
            EXPECT_EQ(r.body, c.body);
        } else {
            // For rows without a fixed body it is enough that none of the marker words came
            // through, which covers the stale copy and the one beside the photo.
            EXPECT_TRUE(r.body != "BROTLI" && r.body != "GZIP" && r.body != "STALE") << r.body;
        }
        // An empty optional on both sides means the header is absent, so a coding sent by mistake
        // with a plain file fails here.
        EXPECT_EQ(r.Header("Content-Encoding"), c.coding ? std::optional<std::string>(c.coding) : std::nullopt);
        EXPECT_EQ(r.Header("Vary") == "Accept-Encoding", c.varies);
        // The type must be that of the script even when the .br or .gz file is sent. The
        // revalidation repeats the row's Accept-Encoding, because the tag belongs to one coding.
        // The row without that header sends X-None in its place to fill the slot.
        if (std::string(c.path) == "/assets/main-9z.js") {
            EXPECT_EQ(r.Header("Content-Type"), "text/javascript; charset=utf-8") << "the type of the script";
            etags.insert(*r.Header("ETag"));
            // The client's copy of this coding is current.
            auto again =
                Get(c.path, {headers.empty() ? "X-None: 1" : headers[0], "If-None-Match: " + *r.Header("ETag")});
            EXPECT_EQ(again.status, 304);
        }
    }
    EXPECT_EQ(etags.size(), 3u) << "each coding has an ETag of its own";
}

class PhotoCopiesTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the code below would go on with a server that may not be there.
        if (HasFatalFailure()) return;
        // Removes photos and hidden copies that earlier tests left in the shared directory, so
        // that checks on its content see this test's files alone. The directory must exist, as the
        // iterator throws otherwise.
        for (const auto& e : fs::directory_iterator(Api().PublicDir() / "files")) fs::remove_all(e.path());
    }
};

// The photo is stored 2400 wide and 1800 high but has to be shown turned. Its copies are therefore
// portrait: 1800 by 2400, scaled until the longer side is 320, gives 240 by 320, and for 1280 it
// gives 960 by 1280.
TEST_F(PhotoCopiesTest, CopiesAreServedAtThePhotosAddressWithASize) {
    const auto room = Api().InsertPlace("Room");
    auto up = Api().Call("POST", "/api/v1/images",
                         MultipartBody({{"place_id", std::nullopt, std::to_string(room)},
                                        {"files", "portrait.jpg", MakePhoto("jpeg", 2400, 1800, 6)}}),
                         {kMultipartType});
    ASSERT_EQ(up.status, 200) << up.body;
    const auto images = Json(Api().Get("/api/v1/images/place/" + std::to_string(room)));
    // The address comes from the place's list of images, as a client would learn it, and it begins
    // with /files/.
    const std::string name(images.at("images").at(0).at("image").as_string());

    // The third row shows that an unrelated parameter beside size does no harm.
    const struct {
        const char* query;
        int width, height;
    } sizes[] = {{"?size=320", 240, 320}, {"?size=1280", 960, 1280}, {"?v=2&size=320", 240, 320}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.query);
        auto r = Get(name + s.query);  // no token: like every static file
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("Content-Type"), "image/webp");
        EXPECT_EQ(r.Header("Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
        const auto info = ReadPhoto(r.body);
        EXPECT_EQ(info.width, s.width);
        EXPECT_EQ(info.height, s.height);
        // The mark that an unturned photo has at its left edge must now be at the top, which is
        // where a quarter turn clockwise takes it. The sizes alone would not notice a turn the
        // wrong way.
        EXPECT_EQ(info.top, 'r') << "turned upright";
        // If the tag is missing, a dash is sent in its place and the 304 check fails, rather than
        // an empty optional being read.
        auto again = Get(name + s.query, {"If-None-Match: " + r.Header("ETag").value_or("-")});
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(Api().Call("HEAD", name + s.query, {}, {}, "").status, 200);
    }
    auto original = Get(name);
    EXPECT_EQ(original.Header("Content-Type"), "image/jpeg");
    // The turning and scaling happen in the copies alone; the uploaded file still reads as 2400
    // wide.
    EXPECT_EQ(ReadPhoto(original.body).width, 2400) << "the original as it was uploaded";

    // Only the two sizes; the parameter never becomes part of a path.
    for (const char* bad : {"?size=640", "?size=", "?size", "?size=320&size=1280", "?size=320&size=320",
                            "?size=..%2F..%2Findex.html", "?size=%33%32%30", "?size=0320", "?SIZE=320x"}) {
        SCOPED_TRACE(bad);
        // The value has to be exactly the text 320 or 1280. An equal number written as 0320 or
        // percent-encoded is refused, and so is a repeated parameter, even with the same value
        // twice. Parameter names are case-sensitive, so SIZE is a different parameter and its odd
        // value does not matter.
        auto r = Get(name + bad);
        if (std::string_view(bad) == "?SIZE=320x") {
            EXPECT_EQ(r.status, 200) << "another parameter: the original";
            EXPECT_EQ(r.Header("Content-Type"), "image/jpeg");
        } else {
            EXPECT_EQ(r.status, 400);
            EXPECT_EQ(r.body, R"({"error":"size must be 320 or 1280"})");
        }
    }
    // A valid size for a photo that does not exist gives 404, not the 400 of a bad size.
    EXPECT_EQ(Get("/files/2000-01-01-00-00-00_nothinghere.jpg?size=320").status, 404);
    // substr(7) drops the leading "/files/" and leaves the bare file name, here used as if it were
    // a directory to climb out of.
    EXPECT_EQ(Get("/files/" + name.substr(7) + "/../x?size=320").status, 404);
    // A copy's own hidden file is no address of a photo with copies.
    EXPECT_EQ(Get("/files/." + name.substr(7) + ".320.webp?size=320").status, 404);
}

// GIF, HEIC and AVIF uploads keep their bytes and get copies as JPEGs do.
TEST_F(PhotoCopiesTest, EveryKindTheUploadTakesGetsItsCopies) {
    const auto room = Api().InsertPlace("Room");
    for (const char* kind : {"gif", "heic", "avif"}) {
        SCOPED_TRACE(kind);
        // The bytes are kept so that the stored original can be compared with them exactly; a file
        // that was re-encoded on upload would differ.
        const auto photo = MakePhoto(kind, 1600, 1200);
        auto up = Api().Call("POST", "/api/v1/images",
                             MultipartBody({{"place_id", std::nullopt, std::to_string(room)},
                                            {"files", std::string("photo.") + kind, photo}}),
                             {kMultipartType});
        ASSERT_EQ(up.status, 200) << up.body;
        const auto images = Json(Api().Get("/api/v1/images/place/" + std::to_string(room)));
        const std::string name(images.at("images").at(0).at("image").as_string());  // the newest
        // All three photos go to the same place, so the extension confirms that the first entry is
        // the one just uploaded and not one from an earlier round.
        EXPECT_TRUE(name.ends_with(std::string(".") + kind)) << name;
        EXPECT_EQ(Get(name).body, photo) << "the original as it was uploaded";
        auto small = Get(name + "?size=320");
        ASSERT_EQ(small.status, 200) << small.body;
        EXPECT_EQ(small.Header("Content-Type"), "image/webp");
        const auto info = ReadPhoto(small.body);
        // 1600 by 1200 divided by 5 gives 320 by 240. These photos are not turned, so the mark
        // stays at the left.
        EXPECT_EQ(info.width, 320);
        EXPECT_EQ(info.height, 240);
        EXPECT_EQ(info.left, 'r');
    }
}

TEST_F(PhotoCopiesTest, PhotosStoredEarlierGetTheirCopiesOnTheirFirstRequest) {
    const auto files = Api().PublicDir() / "files";
    const std::string photo = "2025-06-01-10-00-00_earlierabc.jpg";
    // Written straight into the directory, past the upload route, so no copy exists until one is
    // asked for.
    Write(files / photo, MakePhoto("jpeg", 1600, 1200));
    Write(files / "2025-06-01-10-00-00_notaphotoo.txt", "some notes");

    // Many at once, as a page full of photos asks: every one gets the same copy.
    std::vector<std::future<HttpResponse>> asked;
    // Odd numbers ask for 320 and even ones for 1280, six of each, every request on a thread of
    // its own. The index is captured by value because the loop goes on changing it. The name is
    // captured by reference and is declared before the futures, whose destructors wait for their
    // threads, so it outlives them even if an ASSERT below leaves early.
    for (int i = 0; i < 12; ++i)
        asked.push_back(std::async(std::launch::async,
                                   [&, i] { return Get("/files/" + photo + (i % 2 ? "?size=320" : "?size=1280")); }));
    std::set<std::string> bodies;
    for (auto& a : asked) {
        auto r = a.get();
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("Content-Type"), "image/webp");
        bodies.insert(r.body);
    }
    // Twelve answers collapse into one body per size. A half-written copy or a second, different
    // rendering would add a third.
    EXPECT_EQ(bodies.size(), 2u);
    // The copies are kept as hidden files beside the photo, named after it with the size and .webp
    // added.
    EXPECT_TRUE(fs::exists(files / ("." + photo + ".320.webp")));
    EXPECT_TRUE(fs::exists(files / ("." + photo + ".1280.webp")));
    EXPECT_EQ(ReadPhoto(Get("/files/" + photo + "?size=320").body).width, 320);
    for (const auto& e : fs::directory_iterator(files))
        EXPECT_FALSE(e.path().filename().string().starts_with(".partial")) << "no half-written copy left";

    // A file that is no photo has no copies, however often it is asked for.
    for (int i = 0; i < 2; ++i) {
        // The second round shows that the first failed attempt left nothing behind that would then
        // be served as a copy.
        auto r = Get("/files/2025-06-01-10-00-00_notaphotoo.txt?size=320");
        EXPECT_EQ(r.status, 404);
        EXPECT_NE(r.body.find("not a photo"), std::string::npos) << r.body;
    }
    EXPECT_EQ(Get("/files/2025-06-01-10-00-00_notaphotoo.txt").status, 200) << "the file itself is still served";
}

// A read's answer is revalidated: the same answer again is 304 without its body, a changed one
// comes whole with a new tag.
TEST_F(TransferTest, JsonReadsCarryAnETagAndAreAnswered304WhileTheyStayTheSame) {
    const auto id = Api().InsertPlace("Shed");
    const std::string path = "/api/v1/places/" + std::to_string(id);
    auto first = Api().Get(path);
    ASSERT_EQ(first.status, 200);
    const auto etag = first.Header("ETag");
    ASSERT_TRUE(etag);
    // The answer was given to a caller with a token, so shared caches must not keep it. The client
    // may store it but has to ask again before each use.
    EXPECT_EQ(first.Header("Cache-Control"), "private, no-cache");
    // Accepting gzip as well shows that the tag matches whichever coding the client would have
    // taken.
    auto same = Api().Get(path, {"If-None-Match: " + *etag, "Accept-Encoding: gzip"});
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.Header("ETag"), etag);
    EXPECT_EQ(Api().Get(path, {"If-None-Match: \"other\""}).status, 200);
    // Another zone shows other times: another answer, another tag.
    auto tokyo = Api().Get(path, {"Timezone: Asia/Tokyo", "If-None-Match: " + *etag});
    EXPECT_EQ(tokyo.status, 200);
    // The tag sent after this is the one from before the new title, so the next read has to come
    // back whole.
    ASSERT_EQ(Api().Put(path, R"({"title":"Garden shed"})").status, 200);
    auto changed = Api().Get(path, {"If-None-Match: " + *etag});
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.body.find("Garden shed"), std::string::npos);
    EXPECT_NE(changed.Header("ETag"), etag);
    // Neither errors nor writes carry a tag.
    EXPECT_FALSE(Api().Get("/api/v1/places/999999").HasHeader("ETag"));
    EXPECT_FALSE(Api().Put(path, R"({"title":"Shed"})").HasHeader("ETag"));
}

TEST_F(TransferTest, JsonAnswersOfAKilobyteOrMoreAreGzippedForClientsThatAsk) {
    // Forty titles make 1,550 bytes by themselves, ten of 38 characters and thirty of 39, so both
    // answers are sure to pass 1,024 bytes.
    for (int i = 0; i < 40; ++i) Api().InsertPlace("A place with a longish title, number " + std::to_string(i));
    // The list is made for each request; the tree once, then sent again while no place changes.
    for (const char* path : {"/api/v1/places", "/api/v1/places/tree"}) {
        SCOPED_TRACE(path);
        const auto plain = Api().Get(path);
        ASSERT_EQ(plain.status, 200);
        // Without this check a short answer would make the expectations on gzip below fail for the
        // wrong reason.
        ASSERT_GE(plain.body.size(), 1024u);
        EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
        // The plain answer names Accept-Encoding too, or a cache could hand it, or the gzipped
        // one, to a client that asked differently.
        EXPECT_NE(plain.Header("Vary").value_or("").find("Accept-Encoding"), std::string::npos);

        // The client offers br as well, but answers made on the fly come as gzip. The build's
        // files, which exist in both forms, prefer br.
        auto gz = Api().Get(path, {"Accept-Encoding: gzip, deflate, br"});
        ASSERT_EQ(gz.status, 200);
        EXPECT_EQ(gz.Header("Content-Encoding"), "gzip");
        EXPECT_EQ(gz.Header("Vary"), "Origin, Accept-Encoding");
        EXPECT_EQ(gz.Header("ETag"), plain.Header("ETag")) << "the tag names the answer, not its coding";
        // The titles repeat almost word for word, so shrinking to less than a third is easily
        // reached by real compression.
        EXPECT_LT(gz.body.size(), plain.body.size() / 3);
        EXPECT_EQ(Gunzip(gz.body), plain.body);
        // HEAD has to describe what GET would send, the coding included, without the body.
        auto head = Api().Call("HEAD", path, {}, {"Accept-Encoding: gzip"});
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(head.Header("Content-Encoding"), "gzip");
        // The tag was taken from the plain answer and is sent with a request for gzip; since both
        // share it, the answer is still 304.
        auto same = Api().Get(path, {"Accept-Encoding: gzip", "If-None-Match: " + plain.Header("ETag").value_or("-")});
        EXPECT_EQ(same.status, 304);
        EXPECT_EQ(same.body, "");
    }

    // Small answers, errors and clients that refuse gzip get the answer as it is.
    const auto id = Api().InsertPlace("Small");
    for (const auto& [path, accept] :
         std::vector<std::pair<std::string, std::string>>{{"/api/v1/places/" + std::to_string(id), "gzip"},
                                                          {"/api/v1/places/999999", "gzip"},
                                                          {"/api/v1/places", "gzip;q=0"},
                                                          {"/api/v1/places", "br"}}) {
        SCOPED_TRACE(path + " " + accept);
        auto r = Api().Get(path, {"Accept-Encoding: " + accept});
        EXPECT_FALSE(r.HasHeader("Content-Encoding"));
        // Every gzip stream starts with the byte 0x1f, so this also catches a compressed body sent
        // without its header.
        EXPECT_NE(r.body.front(), '\x1f');
    }

    // The login's answer carries a token: never compressed, however long it is.
    const std::string longName(1500, 'n');
    ASSERT_EQ(Api().Post("/api/v1/users", R"({"username":")" + longName + R"(","password":"pw-long-enough"})").status,
              200);
    auto login =
        Api().Call("POST", "/api/v1/auth/login", R"({"username":")" + longName + R"(","password":"pw-long-enough"})",
                   {"Accept-Encoding: gzip"}, "");
    ASSERT_EQ(login.status, 200) << login.body;
    // The long name pushes the answer over the size at which the lists above are gzipped. The
    // missing coding is then due to the kind of answer, not to its length.
    ASSERT_GE(login.body.size(), 1024u);
    EXPECT_FALSE(login.HasHeader("Content-Encoding"));
}

// The value of the metrics page's series of bytes sent (as the page writes it now).
std::int64_t BodyBytesSeries() {
    // The server runs inside the test's process, so its counters can be read directly instead of
    // through the metrics page.
    const auto text = server::PrometheusText(telemetry::Read(), std::nullopt, {});
    std::smatch m;
    // The newlines on both sides tie the match to a whole sample line, so a comment line that
    // mentions the name is not taken for it. If the series is absent the result is -1.
    if (!std::regex_search(text, m, std::regex("\nquorvalent_http_response_body_bytes_total ([0-9]+)\n"))) return -1;
    return std::stoll(m[1]);
}

// The access log and the metrics count the bytes that went out: a gzipped answer's, not the length
// it had before compression.
TEST(TransferBytes, AccessLogAndMetricsCountTheBytesSentAfterCompression) {
    // This test runs a server of its own instead of the shared one, because the access log has to
    // be switched on in its settings.
    ApiServer api(std::map<std::string, std::string>{{"ACCESS_LOG", "text"}});
    for (int i = 0; i < 40; ++i) api.InsertPlace("A place with a longish title, number " + std::to_string(i));

    // The server's log lines go to standard error: into a file while the answers go out.
    const auto logFile = fs::temp_directory_path() / ("qv-access-" + std::to_string(::getpid()) + ".log");
    // Keeps the real standard error open under another number, so that it can be put back once the
    // answers are in.
    const int saved = ::dup(2);
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before descriptor 2 is replaced: if the file cannot be opened, the test ends with
    // standard error untouched.
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    // An answer is counted and then logged as it is finished, a moment after the client has read
    // it: once its line is in the log, its bytes are in the metric.
    std::string log;
    // Waits for the line of this answer, trying up to 100 times with 20 ms between, about two
    // seconds in all. The body's length is part of the text searched for, which tells the plain
    // request from the gzipped one, and the space after it keeps 512 from matching 5120. The whole
    // file is read anew on each try, and the last reading stays in log for the failure messages.
    auto logged = [&](const HttpResponse& r) {
        const std::string line =
            "access 127.0.0.1 GET /api/v1/places /api/v1/places 200 " + std::to_string(r.body.size()) + " ";
        for (int i = 0; i < 100 && log.find(line) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream in(logFile);
            log.assign(std::istreambuf_iterator<char>(in), {});
        }
        return log.find(line) != std::string::npos;
    };
    const auto plain = api.Get("/api/v1/places");
    const bool plainLogged = logged(plain);
    // Read only after the plain answer has been waited for; otherwise its bytes could be added
    // later and be mistaken for the gzipped answer's.
    const auto before = BodyBytesSeries();
    const auto gz = api.Get("/api/v1/places", {"Accept-Encoding: gzip"});
    const bool gzLogged = logged(gz);
    const auto after = BodyBytesSeries();
    ::dup2(saved, 2);
    ::close(saved);
    fs::remove(logFile);

    // The checks wait until standard error is restored and the file is gone, so an ASSERT that
    // ends the test here leaves neither behind.
    ASSERT_EQ(plain.status, 200);
    ASSERT_EQ(gz.Header("Content-Encoding"), "gzip");
    // The two lengths must differ, or the last check could not tell which of them was counted.
    ASSERT_LT(gz.body.size(), plain.body.size());
    EXPECT_TRUE(plainLogged) << log;
    EXPECT_TRUE(gzLogged) << "the gzipped answer's line names its " << gz.body.size() << " bytes:\n" << log;
    // If the plain body had 6,000 bytes and the gzipped one 500, the series must rise by 500.
    EXPECT_EQ(after - before, static_cast<std::int64_t>(gz.body.size()))
        << "plain " << plain.body.size() << ", gzipped " << gz.body.size();
}

}  // namespace
}  // namespace quorvalent::testing
