// Image uploads, lists and deletions over loopback against a real database, and the file store
// on a real directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/helpers/stamp.h"
#include "internal/repositories/file.h"
#include "support/api_fixture.h"
#include "support/images.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch public directory of its own for each file-store test.
class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-files-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "files");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A store's error may reach a client in a 500: it names the stored name, not where the disk keeps it.
    void ExpectNamesNoDiskPath(const std::string& message, const std::string& storedName) const {
        EXPECT_NE(message.find(storedName), std::string::npos) << message;
        EXPECT_EQ(message.find(dir_.string()), std::string::npos) << message;
    }

    fs::path dir_;
};

TEST_F(FileStoreTest, SaveReplacesAnExistingFileAndDeleteToleratesAMissingOne) {
    repositories::fileRepository store(dir_);
    ASSERT_TRUE(store.Save("first, longer content", "/files/a.png"));
    EXPECT_EQ(ReadFile(dir_ / "files/a.png"), "first, longer content");
    ASSERT_TRUE(store.Save("second", "/files/a.png"));
    EXPECT_EQ(ReadFile(dir_ / "files/a.png"), "second");
    ASSERT_TRUE(store.Save("", "/files/empty"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "files/empty"));
    EXPECT_EQ(fs::file_size(dir_ / "files/empty"), 0u);

    ASSERT_TRUE(store.Delete("/files/a.png"));
    EXPECT_FALSE(fs::exists(dir_ / "files/a.png"));
    EXPECT_TRUE(store.Delete("/files/a.png")) << "a file that is already gone counts as removed";
}

TEST_F(FileStoreTest, MissingFilesDirectoryFailsAndCreatesNothing) {
    fs::remove_all(dir_ / "files");
    repositories::fileRepository store(dir_);
    auto st = store.Save("data", "/files/a.png");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("No such file or directory"), std::string::npos) << st.error().message;
    ExpectNamesNoDiskPath(st.error().message, "/files/a.png");
    EXPECT_FALSE(fs::exists(dir_ / "files"));
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A directory where the stored name points cannot be removed as a file.
TEST_F(FileStoreTest, AFailedRemoveNamesTheStoredName) {
    fs::create_directories(dir_ / "files/d.png");
    repositories::fileRepository store(dir_);
    auto st = store.Delete("/files/d.png");
    ASSERT_FALSE(st);
    ExpectNamesNoDiskPath(st.error().message, "/files/d.png");
}

// A file size limit makes the write stop part-way, as a full disk would.
TEST_F(FileStoreTest, AWriteThatStopsPartWayLeavesNoFile) {
    repositories::fileRepository store(dir_);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto st = store.Save("more than four bytes", "/files/big.png");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("File too large"), std::string::npos) << st.error().message;
    ExpectNamesNoDiskPath(st.error().message, "/files/big.png");
    EXPECT_FALSE(fs::exists(dir_ / "files/big.png"));
}

TEST_F(FileStoreTest, NamesThatWouldLeaveTheFilesDirectoryAreRefusedUntouched) {
    std::ofstream(dir_ / "keep.txt") << "keep";
    fs::create_directories(dir_ / "files/sub");
    repositories::fileRepository store(dir_);
    const std::vector<std::string> names{"",
                                         "/files/",
                                         "/files/.",
                                         "/files/..",
                                         "/files/../keep.txt",
                                         "/keep.txt",
                                         "/files/sub/x.png",
                                         "files/x.png",
                                         std::string("/files/a\0b", 10)};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto saved = store.Save("evil", name);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find("invalid stored file name"), std::string::npos);
        EXPECT_FALSE(store.Delete(name));
    }
    EXPECT_EQ(ReadFile(dir_ / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir_ / "files/sub"));
    EXPECT_TRUE(fs::is_empty(dir_ / "files/sub"));
    EXPECT_FALSE(fs::exists(dir_ / "files/a"));
}

// ---- the images API over loopback --------------------------------------------------------

struct Stored {
    std::int64_t id;
    std::string image;
    std::int64_t owner;
};

class ImagesApiTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        if (HasFatalFailure()) return;
        Api().Sql("DELETE FROM place_image");
        Api().Sql("DELETE FROM thing_image");
        for (const auto& e : fs::directory_iterator(FilesDir())) fs::remove_all(e.path());
    }

    static fs::path FilesDir() { return Api().PublicDir() / "files"; }

    static HttpResponse Upload(const std::vector<FormPart>& parts) {
        return Api().Call("POST", "/api/v1/images", MultipartBody(parts), {kMultipartType});
    }

    // The photos on disk, without their smaller copies (hidden files beside them).
    static std::set<std::string> FilesOnDisk() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(FilesDir()))
            if (!e.path().filename().string().starts_with(".")) names.insert("/files/" + e.path().filename().string());
        return names;
    }
    static std::set<std::string> CopiesOnDisk() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(FilesDir()))
            if (e.path().filename().string().starts_with(".")) names.insert("/files/" + e.path().filename().string());
        return names;
    }

    // Rows of one image table, oldest id first.
    static std::vector<Stored> Rows(const std::string& table) {
        const std::string owner = table == "place_image" ? "place_id" : "thing_id";
        std::vector<Stored> out;
        for (const auto& r : Api().Sql("SELECT id, image, " + owner + " FROM " + table + " ORDER BY id"))
            out.push_back({std::stoll(*r[0]), *r[1], std::stoll(*r[2])});
        return out;
    }

    static void ExpectNothingStored() {
        EXPECT_TRUE(fs::is_empty(FilesDir())) << "no photo, no copy, no partial file";
        EXPECT_TRUE(Rows("place_image").empty());
        EXPECT_TRUE(Rows("thing_image").empty());
    }
};

// "/files/" + stamp + "_" + ten characters + extension.
const std::regex kStoredName(R"(/files/(\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2})_([a-zA-Z0-9]{10})(.*))");

TEST_F(ImagesApiTest, UploadForAThingWritesFilesUnderFreshNamesAndTheStaticRouteServesThem) {
    const auto room = Api().InsertPlace("Room");
    const auto lamp = Api().InsertThing(room, "Lamp");
    const std::string before = helpers::UploadStamp();
    const std::string jpeg = MakePhoto("jpeg", 64, 48), png = TinyPhoto();
    auto r = Upload({{"thing_id", std::nullopt, std::to_string(lamp)},
                     {"files", "photo.JPG", jpeg},
                     {"files", "archive.tar.gz", png}});
    const std::string after = helpers::UploadStamp();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "{}");

    auto rows = Rows("thing_image");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(Rows("place_image").empty());
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(rows[0].image, a, kStoredName)) << rows[0].image;
    ASSERT_TRUE(std::regex_match(rows[1].image, b, kStoredName)) << rows[1].image;
    EXPECT_EQ(a[1], b[1]) << "one stamp per upload";
    EXPECT_LE(before, a[1].str());
    EXPECT_GE(after, a[1].str());
    EXPECT_NE(a[2], b[2]) << "a random part per file";
    EXPECT_EQ(a[3], ".JPG");
    EXPECT_EQ(b[3], ".gz");
    EXPECT_EQ(rows[0].owner, lamp);
    EXPECT_EQ(rows[1].owner, lamp);
    EXPECT_EQ(FilesOnDisk(), (std::set<std::string>{rows[0].image, rows[1].image}));

    // The stored name is the URL path of the file, and static files need no token.
    auto served = Api().Call("GET", rows[0].image, {}, {}, "");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, jpeg) << "the original's bytes as uploaded";
    EXPECT_EQ(served.Header("Content-Type"), "image/jpeg");
    served = Api().Call("GET", rows[1].image, {}, {}, "");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, png);
    // Each photo has its two smaller copies beside it.
    EXPECT_EQ(CopiesOnDisk().size(), 4u);

    // The answer does not list the names; the owner's list does.
    auto listed = Json(Api().Get("/api/v1/images/thing/" + std::to_string(lamp)));
    ASSERT_EQ(listed.at("images").as_array().size(), 2u);
}

// Only the last path element of a client's file name counts, and only from its last dot on.
TEST_F(ImagesApiTest, TheExtensionComesFromTheLastDotOfTheLastPathElement) {
    const auto room = Api().InsertPlace("Room");
    const struct {
        std::string filename, ext;
    } cases[] = {
        {"README", ""},
        {"photo.JPG", ".JPG"},
        {"archive.tar.gz", ".gz"},
        {"trailing.", "."},
        {".hidden", ".hidden"},
        {"../../etc.d/passwd", ""},
        {"C:\\Users\\me\\shots.v2\\cat.png", ".png"},
        {"/tmp/x.d/..", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        auto r = Upload({{"place_id", std::nullopt, std::to_string(room)}, {"files", c.filename, TinyPhoto()}});
        ASSERT_EQ(r.status, 200) << r.body;
        auto rows = Rows("place_image");
        ASSERT_FALSE(rows.empty());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rows.back().image, m, kStoredName)) << rows.back().image;
        EXPECT_EQ(m[3], c.ext);
        EXPECT_TRUE(fs::is_regular_file(FilesDir() / rows.back().image.substr(7)));
        Api().Sql("DELETE FROM place_image");
    }
    EXPECT_EQ(FilesOnDisk().size(), std::size(cases)) << "every file inside the files directory";
    for (const auto& e : fs::directory_iterator(Api().PublicDir()))
        EXPECT_EQ(e.path().filename(), "files") << "nothing written beside it";
}

TEST_F(ImagesApiTest, APositiveThingIdChoosesTheThingOtherwiseThePlaceOwnsTheImages) {
    const auto room = Api().InsertPlace("Room");
    const auto lamp = Api().InsertThing(room, "Lamp");
    const auto ids = [](std::int64_t v) { return std::optional<std::string>(std::to_string(v)); };
    const struct {
        std::optional<std::string> placeID, thingID;
        const char* table;  // where the row goes
        std::int64_t owner;
    } cases[] = {
        {ids(room), std::nullopt, "place_image", room}, {std::nullopt, ids(lamp), "thing_image", lamp},
        {ids(room), ids(lamp), "thing_image", lamp},    {ids(room), "0", "place_image", room},
        {ids(room), "-5", "place_image", room},         {"+" + std::to_string(room), std::nullopt, "place_image", room},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.placeID.value_or("-")) + " / " + c.thingID.value_or("-"));
        std::vector<FormPart> parts;
        if (c.placeID) parts.push_back({"place_id", std::nullopt, *c.placeID});
        if (c.thingID) parts.push_back({"thing_id", std::nullopt, *c.thingID});
        parts.push_back({"files", "a.png", TinyPhoto()});
        auto r = Upload(parts);
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string other = std::string(c.table) == "place_image" ? "thing_image" : "place_image";
        auto rows = Rows(c.table);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].owner, c.owner);
        EXPECT_TRUE(Rows(other).empty());
        Api().Sql("DELETE FROM " + std::string(c.table));
    }
}

// Every refusal comes before the first file is written: nothing is left behind.
TEST_F(ImagesApiTest, RefusedUploadsAnswer400AndWriteNothing) {
    const auto room = Api().InsertPlace("Room");
    const std::string place = std::to_string(room);
    const std::string file = MultipartBody({{"place_id", std::nullopt, place}, {"files", "a.png", "png"}});
    std::vector<FormPart> tooMany{{"place_id", std::nullopt, place}};
    for (int i = 0; i <= 100; ++i) tooMany.push_back({"files", "f" + std::to_string(i) + ".png", "png"});
    const struct {
        std::string what;
        std::string body;
        std::vector<std::string> headers;
        std::string answer;  // the whole body, or its beginning when it ends with "..."
    } cases[] = {
        {"JSON body",
         R"({"place_id":1})",
         {"Content-Type: application/json"},
         R"({"error":"request has no multipart/form-data Content-Type"})"},
        {"no boundary",
         file,
         {"Content-Type: multipart/form-data"},
         R"({"error":"request has no multipart/form-data Content-Type"})"},
        {"no Content-Type", file, {}, R"({"error":"request has no multipart/form-data Content-Type"})"},
        {"empty body", "", {kMultipartType}, R"({"error":"form size must be greater than 0. Given 0"})"},
        {"broken body",
         "--" + std::string(kBoundary) +
             "\r\nContent-Disposition: form-data; name=\"files\"; "
             "filename=\"a.png\"\r\n\r\nno closing boundary",
         {kMultipartType},
         R"({"error":"cannot read multipart/form-data body: ...)"},
        {"body of another boundary",
         MultipartBody({{"files", "a.png", "png"}}),
         {"Content-Type: multipart/form-data; boundary=other"},
         R"({"error":"cannot read multipart/form-data body: ...)"},
        {"place_id not a number",
         MultipartBody({{"place_id", std::nullopt, "3a"}, {"files", "a.png", "png"}}),
         {kMultipartType},
         R"({"error":"strconv.ParseInt: parsing \"3a\": invalid syntax"})"},
        {"place_id empty",
         MultipartBody({{"place_id", std::nullopt, ""}, {"files", "a.png", "png"}}),
         {kMultipartType},
         R"({"error":"strconv.ParseInt: parsing \"\": invalid syntax"})"},
        {"thing_id out of range",
         MultipartBody({{"place_id", std::nullopt, place},
                        {"thing_id", std::nullopt, "99999999999999999999"},
                        {"files", "a.png", "png"}}),
         {kMultipartType},
         R"({"error":"strconv.ParseInt: parsing \"99999999999999999999\": value out of range"})"},
        {"no owner", MultipartBody({{"files", "a.png", "png"}, {"files", "b.png", "png"}}), {kMultipartType}, "{}"},
        {"both ids 0",
         MultipartBody({{"place_id", std::nullopt, "0"}, {"thing_id", std::nullopt, "0"}, {"files", "a.png", "png"}}),
         {kMultipartType},
         "{}"},
        {"no files part", MultipartBody({{"place_id", std::nullopt, place}}), {kMultipartType}, "{}"},
        {"files as a text field",
         MultipartBody({{"place_id", std::nullopt, place}, {"files", std::nullopt, "x"}}),
         {kMultipartType},
         "{}"},
        {"file under another field",
         MultipartBody({{"place_id", std::nullopt, place}, {"image", "a.png", "png"}}),
         {kMultipartType},
         "{}"},
        {"NUL in the extension",
         MultipartBody({{"place_id", std::nullopt, place},
                        {"files", "a.png", "png"},
                        {"files", std::nullopt, "png", "; filename*=UTF-8''b.p%00ng"}}),
         {kMultipartType},
         R"({"error":"file \"b.p\\x00ng\": the extension must be at most 16 letters or digits"})"},
        // Once a 500 that showed the path on disk, wrote these lines into the log and was mailed.
        {"line breaks in the extension",
         MultipartBody(
             {{"place_id", std::nullopt, place},
              {"files", std::nullopt, "png", "; filename*=UTF-8''a.png%0D%0A2026-12-21%2000%3A00%3A00%20forged"}}),
         {kMultipartType},
         R"({"error":"file \"a.png\\r\\n2026-12-21 00:00:00 forged\": the extension must be at most 16 letters or digits"})"},
        {"an extension of 300 characters",
         MultipartBody({{"place_id", std::nullopt, place}, {"files", "a." + std::string(300, 'x'), "png"}}),
         {kMultipartType},
         R"({"error":"file \"a.)" + std::string(300, 'x') +
             R"(\": the extension must be at most 16 letters or digits"})"},
        {"an extension of 17 letters",
         MultipartBody({{"place_id", std::nullopt, place}, {"files", "a.abcdefghijklmnopq", "png"}}),
         {kMultipartType},
         "{\"error\":\"file \\\"a.abcdefghijklmnopq\\\": the extension must be at most 16 letters or digits\"}"},
        {"a blank in the extension",
         MultipartBody({{"place_id", std::nullopt, place}, {"files", "a.pn g", "png"}}),
         {kMultipartType},
         "{\"error\":\"file \\\"a.pn g\\\": the extension must be at most 16 letters or digits\"}"},
        {"101 files", MultipartBody(tooMany), {kMultipartType}, R"({"error":"at most 100 files per upload"})"},
        {"an empty file",
         MultipartBody({{"place_id", std::nullopt, place}, {"files", "a.png", "png"}, {"files", "b.png", ""}}),
         {kMultipartType},
         R"({"error":"file \"b.png\" is empty"})"},
        // A photo and, after it, a file that is none: neither is kept.
        {"a file that is no photo",
         MultipartBody(
             {{"place_id", std::nullopt, place}, {"files", "a.png", TinyPhoto()}, {"files", "page.html", "<p>hi</p>"}}),
         {kMultipartType},
         R"j({"error":"file \"page.html\": not a photo (JPEG, PNG, WebP, GIF, HEIC or AVIF)"})j"},
        {"SVG",
         MultipartBody({{"place_id", std::nullopt, place},
                        {"files", "a.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)"}}),
         {kMultipartType},
         R"j({"error":"file \"a.svg\": not a photo (JPEG, PNG, WebP, GIF, HEIC or AVIF)"})j"},
        {"a decompression bomb",
         MultipartBody({{"place_id", std::nullopt, place}, {"files", "bomb.png", PngBomb(40000, 40000)}}),
         {kMultipartType},
         R"({"error":"file \"bomb.png\": the photo has more than 100 megapixels"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without headers the request goes out bare: the fixture would declare JSON for it.
        auto r = c.headers.empty() ? Request(Api().Port(), "POST", "/api/v1/images",
                                             {"Authorization: Bearer " + Api().Token()}, c.body)
                                   : Api().Call("POST", "/api/v1/images", c.body, c.headers);
        EXPECT_EQ(r.status, 400);
        if (c.answer.ends_with("..."))
            EXPECT_TRUE(r.body.starts_with(c.answer.substr(0, c.answer.size() - 3))) << r.body;
        else EXPECT_EQ(r.body, c.answer);
        ExpectNothingStored();
    }
}

// A step that fails after files were written takes them away again, and no row is committed. (A
// save that fails half-way is no longer in a client's hands: an extension too long to be a file
// name is refused before anything is written.)
TEST_F(ImagesApiTest, AnUploadThatFailsLaterRemovesTheFilesItWrote) {
    const auto room = Api().InsertPlace("Room");
    const auto lamp = Api().InsertThing(room, "Lamp");
    const std::string thing = std::to_string(lamp);
    Api().Sql(R"(CREATE OR REPLACE FUNCTION qv_test_refuse() RETURNS trigger LANGUAGE plpgsql AS
                 $$BEGIN RAISE EXCEPTION 'refused at commit'; END$$)");
    const struct {
        std::string what, setUp, tearDown, secondName, error;
        std::string owner = {};  // the lamp unless given
        int status = 500;
    } cases[] = {
        // The database refuses an image of a thing that does not exist: the client's mistake.
        {"a failed insert", "", "", "b.png", R"({"error":"thing 999999 does not exist"})", "999999", 400},
        {"a failed commit",
         "CREATE CONSTRAINT TRIGGER qv_test_at_commit AFTER INSERT ON thing_image DEFERRABLE INITIALLY DEFERRED "
         "FOR EACH ROW EXECUTE FUNCTION qv_test_refuse()",
         "DROP TRIGGER qv_test_at_commit ON thing_image", "b.png", "refused at commit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.setUp.empty()) Api().Sql(c.setUp);
        auto r = Upload({{"thing_id", std::nullopt, c.owner.empty() ? thing : c.owner},
                         {"files", "a.png", TinyPhoto()},
                         {"files", c.secondName, TinyPhoto(1)}});
        if (!c.tearDown.empty()) Api().Sql(c.tearDown);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.body.find(c.error), std::string::npos) << r.body;
        ExpectNothingStored();
    }
    // An upload for a place that does not exist, likewise.
    auto noPlace = Upload({{"place_id", std::nullopt, "424242"}, {"files", "a.png", TinyPhoto()}});
    EXPECT_EQ(noPlace.status, 400);
    EXPECT_EQ(noPlace.body, R"({"error":"place 424242 does not exist"})");
    ExpectNothingStored();
    // The same upload goes through once nothing is in its way.
    auto r =
        Upload({{"thing_id", std::nullopt, thing}, {"files", "a.png", TinyPhoto()}, {"files", "b.png", TinyPhoto(1)}});
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(FilesOnDisk().size(), 2u);
    EXPECT_EQ(Rows("thing_image").size(), 2u);
}

TEST_F(ImagesApiTest, ConcurrentUploadsNeverShareAStoredName) {
    const auto room = Api().InsertPlace("Room");
    const int uploads = 4, perUpload = 8;
    std::vector<std::future<HttpResponse>> running;
    for (int u = 0; u < uploads; ++u)
        running.push_back(std::async(std::launch::async, [&, u] {
            std::vector<FormPart> parts{{"place_id", std::nullopt, std::to_string(room)}};
            for (int f = 0; f < perUpload; ++f) parts.push_back({"files", "p.png", TinyPhoto(u * perUpload + f)});
            return Upload(parts);
        }));
    for (auto& f : running) EXPECT_EQ(f.get().status, 200);
    auto rows = Rows("place_image");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(uploads * perUpload));
    std::set<std::string> names, contents;
    for (const auto& row : rows) {
        names.insert(row.image);
        contents.insert(ReadFile(FilesDir() / row.image.substr(7)));
    }
    EXPECT_EQ(names.size(), rows.size());
    EXPECT_EQ(contents.size(), rows.size()) << "no file overwrote another";
    EXPECT_EQ(FilesOnDisk(), names);
}

TEST_F(ImagesApiTest, APlaceListsItsSubtreeAndTheThingsInItNewestFirst) {
    const auto room = Api().InsertPlace("Room");
    const auto cupboard = Api().InsertPlace("Cupboard", room);
    const auto box = Api().InsertPlace("Box", cupboard);
    const auto garage = Api().InsertPlace("Garage");
    const auto lamp = Api().InsertThing(cupboard, "Lamp");
    const auto car = Api().InsertThing(garage, "Car");
    auto placeImage = [](std::int64_t place, const std::string& name, const std::string& at) {
        return Api().SqlInt("INSERT INTO place_image (place_id, image, created_at) VALUES ($1, $2, $3) RETURNING id",
                            {std::to_string(place), name, at});
    };
    auto thingImage = [](std::int64_t thing, const std::string& name, const std::string& at) {
        return Api().SqlInt("INSERT INTO thing_image (thing_id, image, created_at) VALUES ($1, $2, $3) RETURNING id",
                            {std::to_string(thing), name, at});
    };
    const auto roomImg = placeImage(room, "/files/room.jpg", "2024-01-01 10:00:00+00");
    const auto cupboardImg = placeImage(cupboard, "/files/cupboard.jpg", "2024-01-03 10:00:00+00");
    const auto boxImg = placeImage(box, "/files/box.jpg", "2024-01-05 10:00:00+00");
    placeImage(garage, "/files/garage.jpg", "2024-01-06 10:00:00+00");
    const auto lampOld = thingImage(lamp, "/files/lamp-old.jpg", "2024-01-02 10:00:00+00");
    const auto lampNew = thingImage(lamp, "/files/lamp-new.jpg", "2024-01-04 10:00:00+00");
    thingImage(car, "/files/car.jpg", "2024-01-07 10:00:00+00");

    auto r = Api().Get("/api/v1/images/place/" + std::to_string(room));
    ASSERT_EQ(r.status, 200) << r.body;
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    EXPECT_EQ(r.body, R"({"images":[)"
                      R"({"id":)" +
                          n(boxImg) + R"(,"image":"/files/box.jpg","place_id":)" + n(box) +
                          R"(,"thing_id":null,"created_at":"2024-01-05 10:00:00"},)"
                          R"({"id":)" +
                          n(lampNew) + R"(,"image":"/files/lamp-new.jpg","place_id":null,"thing_id":)" + n(lamp) +
                          R"(,"created_at":"2024-01-04 10:00:00"},)"
                          R"({"id":)" +
                          n(cupboardImg) + R"(,"image":"/files/cupboard.jpg","place_id":)" + n(cupboard) +
                          R"(,"thing_id":null,"created_at":"2024-01-03 10:00:00"},)"
                          R"({"id":)" +
                          n(lampOld) + R"(,"image":"/files/lamp-old.jpg","place_id":null,"thing_id":)" + n(lamp) +
                          R"(,"created_at":"2024-01-02 10:00:00"},)"
                          R"({"id":)" +
                          n(roomImg) + R"(,"image":"/files/room.jpg","place_id":)" + n(room) +
                          R"(,"thing_id":null,"created_at":"2024-01-01 10:00:00"}]})");

    // A nested place lists only its own part of the tree, in the client's zone when it names one.
    auto ids = [](const HttpResponse& resp) {
        std::vector<std::int64_t> out;
        const auto body = Json(resp);
        for (const auto& i : body.at("images").as_array()) out.push_back(i.at("id").as_int64());
        return out;
    };
    r = Api().Get("/api/v1/images/place/" + std::to_string(cupboard), {"Timezone: Asia/Tokyo"});
    EXPECT_EQ(ids(r), (std::vector<std::int64_t>{boxImg, lampNew, cupboardImg, lampOld}));
    EXPECT_EQ(Json(r).at("images").at(0).at("created_at"), "2024-01-05 19:00:00");

    r = Api().Get("/api/v1/images/thing/" + std::to_string(lamp));
    EXPECT_EQ(ids(r), (std::vector<std::int64_t>{lampNew, lampOld}));
    EXPECT_EQ(Json(r).at("images").at(0).at("place_id"), nullptr);

    const std::vector<std::string> empty{"/api/v1/images/place/999999", "/api/v1/images/thing/999999",
                                         "/api/v1/images/thing/" + std::to_string(Api().InsertThing(garage, "Bare"))};
    for (const auto& path : empty) {
        SCOPED_TRACE(path);
        r = Api().Get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"images":[]})");
    }
}

TEST_F(ImagesApiTest, DeletingRemovesTheRowThenTheFileAndOnlyThroughItsOwnKind) {
    const auto room = Api().InsertPlace("Room");
    const auto lamp = Api().InsertThing(room, "Lamp");
    // Each kind's ids come from its own sequence: keep them apart so that the other table has no
    // row of the id.
    Api().Sql("SELECT setval(pg_get_serial_sequence('place_image', 'id'), 5000)");
    ASSERT_EQ(Upload({{"place_id", std::nullopt, std::to_string(room)}, {"files", "p.png", TinyPhoto(1)}}).status, 200);
    ASSERT_EQ(Upload({{"thing_id", std::nullopt, std::to_string(lamp)}, {"files", "t.png", TinyPhoto(2)}}).status, 200);
    Api().Sql("SELECT setval(pg_get_serial_sequence('thing_image', 'id'), 1000)");
    ASSERT_EQ(Upload({{"thing_id", std::nullopt, std::to_string(lamp)}, {"files", "t2.png", TinyPhoto(3)}}).status,
              200);
    const auto placeImg = Rows("place_image").at(0);
    const auto thingImg = Rows("thing_image").at(1);
    ASSERT_GT(placeImg.id, 5000);
    ASSERT_GT(thingImg.id, 1000);
    ASSERT_LT(thingImg.id, 5000);
    ASSERT_LT(Rows("thing_image").at(0).id, 1000);

    // Through the other kind's route an image does not exist.
    auto r = Api().Delete("/api/v1/images/thing/" + std::to_string(placeImg.id));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{}");
    r = Api().Delete("/api/v1/images/place/" + std::to_string(thingImg.id));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(FilesOnDisk().size(), 3u);
    EXPECT_EQ(Rows("place_image").size() + Rows("thing_image").size(), 3u);

    r = Api().Delete("/api/v1/images/place/" + std::to_string(placeImg.id));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    EXPECT_TRUE(Rows("place_image").empty());
    EXPECT_FALSE(fs::exists(FilesDir() / placeImg.image.substr(7)));
    EXPECT_EQ(CopiesOnDisk().size(), 4u) << "the photo's copies went with it";
    EXPECT_EQ(Api().Call("GET", placeImg.image + "?size=320", {}, {}, "").status, 404);
    EXPECT_EQ(Api().Call("GET", placeImg.image, {}, {}, "").status, 404);
    r = Api().Delete("/api/v1/images/place/" + std::to_string(placeImg.id));
    EXPECT_EQ(r.status, 400) << "a second deletion finds no row";
    EXPECT_EQ(r.body, "{}");

    // A file that is already gone does not keep its row alive.
    fs::remove(FilesDir() / thingImg.image.substr(7));
    r = Api().Delete("/api/v1/images/thing/" + std::to_string(thingImg.id));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");
    ASSERT_EQ(Rows("thing_image").size(), 1u);
    EXPECT_EQ(FilesOnDisk(), (std::set<std::string>{Rows("thing_image").at(0).image}));
    EXPECT_EQ(CopiesOnDisk().size(), 2u);
}

}  // namespace
}  // namespace quorvalent::testing
