// The backup tool run as its own process: an archive taken while the server writes restores into
// a fresh database and photo directory that answer every request as the original did, a photo
// deleted during the backup is still in it, and damaged archives or non-empty targets are refused
// before anything is written.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "internal/interfaces/env.h"
#include "internal/tools/backup/backup.h"
#include "internal/tools/pgconn/pgconn.h"
#include "support/api_fixture.h"
#include "support/db.h"
#include "support/images.h"
#include "support/process.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sent with the compared reads to both servers, so the time zone cannot be a cause of differing
// answers.
const std::vector<std::string> kZone = {"Timezone: Europe/Berlin"};

// An installation of its own: an empty database and an empty photo directory.
struct Target {
    services::db::ConnSettings db;
    // Owns the directory on disk. Held by pointer, it can be handed out of NewTarget with the rest
    // of the struct.
    std::unique_ptr<ScratchDir> dir;
    // Left empty by NewTarget. The test fills it in, since the port to write differs between a
    // target that is served and one that is not.
    fs::path config;
    fs::path Files() const { return dir->Path() / "public/files"; }
};

class BackupTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // A fatal assertion in the base SetUp merely returns from that function. Going on would
        // use a server that may not have started.
        if (HasFatalFailure()) return;
        admin_ = *ServerFromEnvironment();
        const auto& env = Api().SP().GetEnvService();
        // Starts from the administrator's settings and then takes host, port and login from the
        // running server, so the tool connects as that server does.
        source_ = admin_;
        source_.host = env.GetDBHost();
        source_.port = env.GetDBPort();
        source_.user = env.GetDBUser();
        source_.password = env.GetDBPassword();
        source_.dbname = Api().Database();
        // Port 0 will do, because this configuration is handed to the backup tool and no server is
        // started from it.
        sourceConfig_ = Config(source_, Api().PublicDir(), 0);
    }
    // The databases are dropped through the administrator's connection, also when a test has
    // failed, since gtest runs TearDown then too.
    void TearDown() override {
        for (const auto& t : targets_) DropDatabase(admin_, t);
    }

    fs::path Config(const services::db::ConnSettings& db, const fs::path& publicDir, int port) {
        const auto path = scratch_ / ("config-" + std::to_string(configs_++) + ".env");
        WriteFile(path, DatabaseConfig(db) + "PUBLIC_DIR='" + publicDir.string() + "'\nAPP_PORT=" +
                            std::to_string(port) + "\nJWT_SECRET_KEY=api-test-secret\nJWT_LIFETIME=3600\n");
        return path;
    }
    Target NewTarget() {
        Target t;
        t.db = admin_;
        t.db.dbname = Api().Database() + "_restored_" + std::to_string(targets_.size());
        DropDatabase(admin_, t.db.dbname);
        auto made = Sql(admin_, "CREATE DATABASE \"" + t.db.dbname + "\"");
        EXPECT_TRUE(made) << made.error().message;
        targets_.push_back(t.db.dbname);
        t.dir = std::make_unique<ScratchDir>("qv-restored");
        fs::create_directories(t.Files());
        return t;
    }
    ProcessResult Backup(const fs::path& config, const std::string& command, const fs::path& archive) {
        return RunProcess({QV_BACKUP_BINARY, "-config", config.string(), command, archive.string()});
    }
    static std::int64_t NewThing(std::int64_t place, const std::string& title) {
        return Api().InsertThing(place, title);
    }
    // Uploads one photo and returns its stored name.
    static std::string Upload(const char* owner, std::int64_t id, const std::string& bytes) {
        auto before = ImageNames(owner, id);
        auto r = Api().Call("POST", "/api/v1/images",
                            MultipartBody({{std::string(owner) + "_id", std::nullopt, std::to_string(id)},
                                           {"files", "photo.png", bytes}}),
                            {kMultipartType});
        EXPECT_EQ(r.status, 200) << r.body;
        for (const auto& [name, imageId] : ImageNames(owner, id))
            if (!before.contains(name)) return name;
        ADD_FAILURE() << "upload left no new image";
        return "";
    }
    // The photos of a place or thing: stored name to image id.
    static std::map<std::string, std::int64_t> ImageNames(const char* owner, std::int64_t id) {
        std::map<std::string, std::int64_t> out;
        auto v = Json(Api().Get("/api/v1/images/" + std::string(owner) + "/" + std::to_string(id)));
        if (const auto* list = v.is_object() ? v.get_object().if_contains("images") : nullptr; list && list->is_array())
            for (const auto& img : list->get_array())
                out[std::string(img.at("image").get_string())] = img.at("id").get_int64();
        return out;
    }
    // How many sessions of a database wait for a lock.
    std::int64_t LockWaiters(const std::string& dbname) {
        auto r = Sql(admin_, "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock'",
                     {dbname});
        return r ? std::stoll(*(*r)[0][0]) : -1;
    }
    bool WaitFor(const std::function<bool()>& cond) {
        for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
            if (cond()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    services::db::ConnSettings admin_, source_;
    fs::path sourceConfig_;
    ScratchDir scratch_{"qv-backup"};
    std::vector<std::string> targets_;
    int configs_ = 0;
};

// Photos go up and come down and a thing keeps changing while the archive is taken; restored, the
// household answers every read as the original does, and every photo row has its exact bytes.
TEST_F(BackupTest, ABackupTakenDuringWritesRestoresToAnIdenticalInstallation) {
    const auto house = Api().InsertPlace("House");
    const auto kitchen = Api().InsertPlace("Kitchen", house);
    const auto drawer = Api().InsertPlace("Drawer", kitchen);
    const auto knife = NewThing(drawer, "Knife");
    const auto torch = NewThing(house, "Torch");
    const auto metal = Api().InsertTag("Metal", "grey");
    Api().Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES ($1, $2), ($3, $2)",
              {std::to_string(knife), std::to_string(metal), std::to_string(torch)});
    Api().Sql(
        "INSERT INTO thing_notification (thing_id, notification_date) VALUES ($1, '2001-02-03 04:05:06+00'), "
        "($2, '2099-01-01 00:00:00+00')",
        {std::to_string(knife), std::to_string(torch)});
    std::map<std::string, std::string> uploaded;  // stored name -> bytes
    std::mutex mu;
    for (auto [owner, id] : {std::pair{"place", kitchen}, std::pair{"thing", knife}, std::pair{"thing", torch}}) {
        const std::string bytes = TinyPhoto(static_cast<int>(id % 30));
        uploaded[Upload(owner, id, bytes)] = bytes;
    }

    // The write load: a thing of its own place gets photos, loses its older ones and is renamed.
    const auto loadPlace = Api().InsertPlace("Load");
    const auto loadThing = NewThing(loadPlace, "busy");
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0}, overlapping{0};
    std::atomic<int> phase{0};  // 0 before the backup, 1 while it runs, 2 after
    std::thread load([&] {
        for (int i = 0; i < 2000 && !stop; ++i) {
            const int startPhase = phase;
            const std::string bytes = TinyPhoto(i % 30);
            const auto name = Upload("thing", loadThing, bytes);
            {
                std::lock_guard lk(mu);
                uploaded[name] = bytes;
            }
            if (i % 2 == 1) {
                auto images = ImageNames("thing", loadThing);
                auto oldest = std::min_element(images.begin(), images.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
                EXPECT_EQ(Api().Delete("/api/v1/images/thing/" + std::to_string(oldest->second)).status, 200);
            }
            EXPECT_EQ(Api()
                          .Put("/api/v1/things/" + std::to_string(loadThing), R"({"title":"busy )" + std::to_string(i) +
                                                                                  R"(","description":"","place_id":)" +
                                                                                  std::to_string(loadPlace) + "}")
                          .status,
                      200);
            if (startPhase == 1 || phase == 1 || (startPhase == 0 && phase == 2)) ++overlapping;
            ++rounds;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return rounds >= 3; }));
    const auto archive = scratch_ / "household.qvbackup";
    phase = 1;
    const auto created = Backup(sourceConfig_, "create", archive);
    phase = 2;
    const int roundsAfterBackup = rounds;
    EXPECT_TRUE(WaitFor([&] { return rounds >= roundsAfterBackup + 3; }));
    stop = true;
    load.join();
    EXPECT_GE(overlapping, 1);  // the backup ran under writes
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.err, "");
    EXPECT_NE(created.out.find("wrote " + archive.string() + ": schema version"), std::string::npos) << created.out;
    EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    auto target = NewTarget();
    target.config = Config(target.db, target.dir->Path() / "public", FreePort());
    const auto restored = Backup(target.config, "restore", archive);
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_NE(restored.out.find("restored "), std::string::npos) << restored.out;

    const int port = [&] {
        const auto text = ReadFile(target.config);
        return std::stoi(text.substr(text.find("APP_PORT=") + 9));
    }();
    Child app({QV_APP_BINARY, "-config", target.config.string()});
    ASSERT_TRUE(app.WaitForPort(port)) << app.Log();
    const auto RestoredGet = [&](const std::string& path) {
        auto headers = kZone;
        headers.push_back("Authorization: Bearer " + Api().Token());
        return Request(port, "GET", path, headers);
    };

    // Every read of the household answers the same, byte for byte.
    std::vector<std::string> paths = {"/api/v1/auth/check",        "/api/v1/places",
                                      "/api/v1/places/tree",       "/api/v1/tags",
                                      "/api/v1/things/search/Kni", "/api/v1/things/notifications/expired"};
    for (auto p : {house, kitchen, drawer})
        for (const char* r : {"/api/v1/places/", "/api/v1/things/place/", "/api/v1/images/place/"})
            paths.push_back(r + std::to_string(p));
    paths.push_back("/api/v1/places/" + std::to_string(house) + "/nested");
    for (auto t : {knife, torch})
        for (const char* r :
             {"/api/v1/things/", "/api/v1/images/thing/", "/api/v1/tags/thing/", "/api/v1/things/notifications/"})
            paths.push_back(r + std::to_string(t));
    paths.push_back("/api/v1/tags/" + std::to_string(metal));
    for (const auto& p : paths) {
        const auto want = Api().Get(p, kZone);
        const auto got = RestoredGet(p);
        EXPECT_EQ(got.status, want.status) << p;
        EXPECT_EQ(got.body, want.body) << p;
    }
    // The password hashes came along: the account logs in there.
    EXPECT_EQ(Request(port, "POST", "/api/v1/auth/login", {"Content-Type: application/json"},
                      R"({"username":"tester","password":"secret"})")
                  .status,
              200);

    // Every photo row of the restored database has its file, with the bytes that were uploaded,
    // and the restored server serves it; the load thing's rows are the snapshot's, not today's.
    auto rows = Sql(target.db, "SELECT image FROM place_image UNION ALL SELECT image FROM thing_image");
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_GE(rows->size(), 4u);
    for (const auto& row : *rows) {
        const std::string name = *row[0];
        ASSERT_TRUE(uploaded.contains(name)) << name;
        EXPECT_EQ(ReadFile(target.Files() / name.substr(7)), uploaded[name]) << name;
        EXPECT_EQ(Request(port, "GET", name).body, uploaded[name]) << name;
    }
    // And every file that the archive holds is one that was uploaded, byte for byte.
    for (const auto& e : fs::directory_iterator(target.Files())) {
        const std::string name = "/files/" + e.path().filename().string();
        ASSERT_TRUE(uploaded.contains(name)) << name;
        EXPECT_EQ(ReadFile(e.path()), uploaded[name]) << name;
    }
}

// A photo whose deletion is asked for while the backup runs: the deletion waits until the backup
// has copied the photos, so the archive holds the file that its row names.
TEST_F(BackupTest, APhotoDeletedWhileTheBackupRunsIsInTheArchive) {
    const auto shed = Api().InsertPlace("Shed");
    const std::string bytes = TinyPhoto(5);
    const auto name = Upload("place", shed, bytes);
    const auto imageId = ImageNames("place", shed).at(name);

    // Holding a table lock stops the backup after it has taken its snapshot and locked the rows.
    auto holder = tools::pgconn::Conn::Open(source_);
    ASSERT_TRUE(holder) << holder.error().message;
    ASSERT_TRUE(holder->Exec("BEGIN; LOCK TABLE tag IN ACCESS EXCLUSIVE MODE"));
    const auto archive = scratch_ / "during-delete.qvbackup";
    ProcessResult created;
    std::thread backup([&] { created = Backup(sourceConfig_, "create", archive); });
    EXPECT_TRUE(WaitFor([&] { return LockWaiters(source_.dbname) >= 1; }));

    std::atomic<int> deleted{0};
    std::thread del([&] { deleted = Api().Delete("/api/v1/images/place/" + std::to_string(imageId)).status; });
    EXPECT_TRUE(WaitFor([&] { return LockWaiters(source_.dbname) >= 2; }));  // the deletion waits too
    EXPECT_EQ(deleted, 0);
    ASSERT_TRUE(holder->Exec("COMMIT"));
    backup.join();
    del.join();
    EXPECT_EQ(deleted, 200);
    ASSERT_EQ(created.status, 0) << created.err;
    EXPECT_FALSE(fs::exists(Api().PublicDir() / name.substr(1)));

    auto manifest = tools::backup::Verify(archive);
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_TRUE(manifest->Missing.empty());
    bool inArchive = false;
    for (const auto& f : manifest->Files) inArchive = inArchive || f.Name == name.substr(1);
    EXPECT_TRUE(inArchive) << name;
}

// Archives hold the photos, not their smaller copies: a restored installation gets them again
// from `backup thumbnails` (or from each photo's first request).
TEST_F(BackupTest, CopiesAreRebuiltAfterARestoreByTheThumbnailsStep) {
    const auto attic = Api().InsertPlace("Loft");
    const auto name = Upload("place", attic, MakePhoto("jpeg", 900, 600));
    ASSERT_TRUE(fs::exists(Api().PublicDir() / ("files/." + name.substr(7) + ".320.webp")));
    const auto archive = scratch_ / "without-copies.qvbackup";
    auto created = Backup(sourceConfig_, "create", archive);
    ASSERT_EQ(created.status, 0) << created.err;
    auto manifest = tools::backup::Verify(archive);
    ASSERT_TRUE(manifest) << manifest.error().message;
    for (const auto& f : manifest->Files) EXPECT_FALSE(f.Name.starts_with("files/.")) << f.Name;

    auto target = NewTarget();
    const auto config = Config(target.db, target.dir->Path() / "public", 0);
    auto restored = Backup(config, "restore", archive);
    ASSERT_EQ(restored.status, 0) << restored.err;
    const auto photo = target.Files() / name.substr(7);
    ASSERT_TRUE(fs::exists(photo));
    EXPECT_FALSE(fs::exists(target.Files() / ("." + name.substr(7) + ".320.webp")));
    WriteFile(target.Files() / "notes.txt", "not a photo");

    auto step = RunProcess({QV_BACKUP_BINARY, "-config", config.string(), "thumbnails"});
    EXPECT_EQ(step.status, 0) << step.err;
    // The suite's other tests left photos of their own in the archive.
    const auto photos = std::to_string(manifest->Files.size());
    EXPECT_NE(step.out.find("copies made for " + photos + " photos; 0 had them, 1 files are no photo, 0 failed"),
              std::string::npos)
        << step.out;
    EXPECT_NE(step.err.find("notes.txt: not a photo"), std::string::npos) << step.err;
    for (int size : {320, 1280}) {
        const auto copy =
            ReadPhoto(ReadFile(target.Files() / ("." + name.substr(7) + "." + std::to_string(size) + ".webp")));
        EXPECT_EQ(copy.width, size == 320 ? 320 : 900);
    }
    // Run again, it finds nothing to do.
    step = RunProcess({QV_BACKUP_BINARY, "-config", config.string(), "thumbnails"});
    EXPECT_NE(step.out.find("copies made for 0 photos; " + photos + " had them"), std::string::npos) << step.out;
}

// Copies an archive member by member; `edit` may change a member's name or bytes, or return false
// to leave it out; `extra` members are added at the end.
void Rewrite(const fs::path& from, const fs::path& to,
             const std::function<bool(std::string& name, std::string& bytes)>& edit,
             const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // Reads and writes with libarchive directly, so a test can make archives that the backup tool
    // itself would not write.
    archive* in = archive_read_new();
    archive_read_support_format_tar(in);
    ASSERT_EQ(archive_read_open_filename(in, from.c_str(), 65536), ARCHIVE_OK);
    archive* out = archive_write_new();
    archive_write_set_format_pax_restricted(out);
    ASSERT_EQ(archive_write_open_filename(out, to.c_str()), ARCHIVE_OK);
    auto put = [&](const std::string& name, const std::string& bytes) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // A tar header precedes the data and states its length, so the size has to be set before
        // the header is written.
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0600);
        archive_write_header(out, e);
        archive_write_data(out, bytes.data(), bytes.size());
        archive_entry_free(e);
    };
    archive_entry* e = nullptr;
    while (archive_read_next_header(in, &e) == ARCHIVE_OK) {
        // The name and bytes are copied out because the entry belongs to the reader and is reused
        // for the next member. The buffer is sized from the header before the data is read into
        // it.
        std::string name = archive_entry_pathname(e), bytes(static_cast<std::size_t>(archive_entry_size(e)), '\0');
        archive_read_data(in, bytes.data(), bytes.size());
        // put takes the size from the edited bytes, so an edit that changes the length still gives
        // a well-formed member.
        if (edit(name, bytes)) put(name, bytes);
    }
    for (const auto& [name, bytes] : extra) put(name, bytes);
    // Freeing the writer also closes it, which writes the end of the archive; before that the file
    // is incomplete.
    archive_write_free(out);
    archive_read_free(in);
}

TEST_F(BackupTest, DamagedArchivesAndNonEmptyTargetsAreRefusedBeforeAnythingIsWritten) {
    const auto attic = Api().InsertPlace("Attic");
    Upload("place", attic, TinyPhoto(7));
    const auto good = scratch_ / "good.qvbackup";
    ASSERT_EQ(Backup(sourceConfig_, "create", good).status, 0);

    auto again = Backup(sourceConfig_, "create", good);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;

    const auto flip = [](const char* prefix) {
        return [prefix](std::string& name, std::string& bytes) {
            if (name.starts_with(prefix) && !bytes.empty()) bytes[bytes.size() / 2] ^= 1;
            return true;
        };
    };
    const auto keep = [](std::string&, std::string&) { return true; };
    struct Case {
        std::string name, refusal;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"cut short", "damaged archive",
         [&](const fs::path& p) { WriteFile(p, ReadFile(good).substr(0, fs::file_size(good) / 2)); }},
        {"not an archive", "damaged archive", [](const fs::path& p) { WriteFile(p, "just some text\n"); }},
        {"photo changed", "does not match its size and SHA-256",
         [&](const fs::path& p) { Rewrite(good, p, flip("files/")); }},
        {"dump changed", "database.pgdump does not match",
         [&](const fs::path& p) { Rewrite(good, p, flip("database")); }},
        {"manifest gone", "it has no manifest.json",
         [&](const fs::path& p) {
             Rewrite(good, p, [](std::string& n, std::string&) { return n != "manifest.json"; });
         }},
        {"member outside", "unexpected member \"../escape.txt\"",
         [&](const fs::path& p) {
             Rewrite(good, p, keep, {{"../escape.txt", "x"}});
         }},
        {"member not listed", "files/extra.png is not in the manifest",
         [&](const fs::path& p) {
             Rewrite(good, p, keep, {{"files/extra.png", "x"}});
         }},
        {"data after the archive's end", "damaged archive: data after its end",
         [&](const fs::path& p) { WriteFile(p, ReadFile(good) + "appended later"); }},
        // Found only once the photos are written and the rows restored: all of it goes again.
        {"manifest lies about a row count", "restored table place holds",
         [&](const fs::path& p) {
             Rewrite(good, p, [](std::string& name, std::string& bytes) {
                 const std::string mark = R"("name":"place","rows":)";
                 if (name != "manifest.json") return true;
                 const auto at = bytes.find(mark);
                 EXPECT_NE(at, std::string::npos) << bytes;
                 if (at == std::string::npos) return true;
                 const auto from = at + mark.size(), to = bytes.find_first_not_of("0123456789", from);
                 bytes.replace(from, to - from, std::to_string(std::stoll(bytes.substr(from, to - from)) + 1));
                 return true;
             });
         }},
    };
    auto target = NewTarget();
    target.config = Config(target.db, target.dir->Path() / "public", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bad = scratch_ / ("bad-" + std::to_string(&c - cases.data()));
        c.make(bad);
        const auto r = Backup(target.config, "restore", bad);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(target.Files()));
        EXPECT_FALSE(fs::exists(target.dir->Path() / "public/escape.txt"));
        EXPECT_EQ(Sql(target.db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")->at(0).at(0), "0");
    }
    // verify refuses what restore refuses for the archive itself.
    const auto garbage = scratch_ / "bad-garbage";
    WriteFile(garbage, ReadFile(good) + std::string(512, '\0') + "x");
    auto verified = Backup(target.config, "verify", garbage);
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.err.find("damaged archive: data after its end"), std::string::npos) << verified.err;
    EXPECT_EQ(Backup(target.config, "verify", good).status, 0);

    // The good archive into targets that hold something already.
    WriteFile(target.Files() / "stray.jpg", "x");
    auto busyDir = Backup(target.config, "restore", good);
    EXPECT_EQ(busyDir.status, 1);
    EXPECT_NE(busyDir.err.find("is not empty (1 files): restore needs an empty installation"), std::string::npos)
        << busyDir.err;
    fs::remove(target.Files() / "stray.jpg");
    ASSERT_TRUE(Sql(target.db, "CREATE TABLE leftover (id int)"));
    auto busyDb = Backup(target.config, "restore", good);
    EXPECT_EQ(busyDb.status, 1);
    EXPECT_NE(busyDb.err.find("is not empty (1 tables)"), std::string::npos) << busyDb.err;
    EXPECT_TRUE(fs::is_empty(target.Files()));
}

// "create -" writes the same archive to standard output, for a copy elsewhere. A refused restore
// names the photo directory as it is on disk (the package links PUBLIC_DIR/files elsewhere), and a
// restored photo is made as an upload is: its mode is the umask's.
TEST_F(BackupTest, AnArchiveOnStandardOutputRestoresWithTheModesOfUploads) {
    const auto hall = Api().InsertPlace("Hall");
    const auto name = Upload("place", hall, TinyPhoto(11));
    const auto streamed = RunProcess({QV_BACKUP_BINARY, "-config", sourceConfig_.string(), "create", "-"});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_NE(streamed.err.find("wrote the archive to standard output"), std::string::npos) << streamed.err;
    const auto archive = scratch_ / "streamed.qvbackup";
    WriteFile(archive, streamed.out);
    const auto verified = Backup(sourceConfig_, "verify", archive);
    EXPECT_EQ(verified.status, 0) << verified.err;

    auto target = NewTarget();
    const auto real = target.dir->Path() / "photos";
    fs::create_directories(real);
    fs::remove(target.Files());
    fs::create_symlink(real, target.Files());
    target.config = Config(target.db, target.dir->Path() / "public", 0);
    WriteFile(real / "stray.jpg", "x");
    const auto refused = Backup(target.config, "restore", archive);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(fs::canonical(real).string() + " is not empty (1 files)"), std::string::npos)
        << refused.err;
    fs::remove(real / "stray.jpg");

    const mode_t before = ::umask(002);
    const auto restored = Backup(target.config, "restore", archive);
    ::umask(before);
    ASSERT_EQ(restored.status, 0) << restored.err;
    const auto photo = real / fs::path(name).filename();
    ASSERT_TRUE(fs::exists(photo)) << photo;
    EXPECT_EQ(fs::status(photo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write |
                                                                    fs::perms::group_read | fs::perms::group_write |
                                                                    fs::perms::others_read);
}

// With -with-config the archive holds the configuration file (database password, token secret):
// said loudly, readable by its owner only, also when it goes to standard output into a file.
// Restore writes it back only with -config-to, byte for byte and mode 0600 whatever the umask,
// never over an existing file, and takes it back with everything else when the restore fails.
TEST_F(BackupTest, TheConfigurationIsArchivedOnlyWhenAskedAndRestoredOnlyToANewFile) {
    const auto porch = Api().InsertPlace("Porch");
    const auto photo = fs::path(Upload("place", porch, TinyPhoto(13))).filename();
    const auto secret = fs::perms::owner_read | fs::perms::owner_write;
    const auto withConfig = scratch_ / "with-config.qvbackup";
    const auto made = RunProcess(
        {QV_BACKUP_BINARY, "-config", sourceConfig_.string(), "create", "-with-config", withConfig.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("WARNING: " + withConfig.string() + " (mode 0600) holds the configuration file " +
                            sourceConfig_.string() + ", with the database password and the token secret"),
              std::string::npos)
        << made.err;
    EXPECT_EQ(fs::status(withConfig).permissions() & fs::perms::all, secret);
    const auto verified = Backup(sourceConfig_, "verify", withConfig);
    EXPECT_NE(verified.out.find(", the configuration file\n"), std::string::npos) << verified.out << verified.err;

    // Standard output into a file that others could read: made 0600, and said.
    const auto streamed = scratch_ / "streamed-with-config.qvbackup";
    const auto piped =
        RunProcess({"/bin/sh", "-c", "umask 022; exec \"$0\" -config \"$1\" create -with-config - > \"$2\"",
                    QV_BACKUP_BINARY, sourceConfig_.string(), streamed.string()});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("WARNING: the archive on standard output holds the configuration file"), std::string::npos)
        << piped.err;
    EXPECT_EQ(fs::status(streamed).permissions() & fs::perms::all, secret);
    EXPECT_EQ(Backup(sourceConfig_, "verify", streamed).status, 0);
    // Without the option the archive holds no configuration, as before.
    const auto plain = scratch_ / "plain.qvbackup";
    ASSERT_EQ(Backup(sourceConfig_, "create", plain).status, 0);
    EXPECT_EQ(Backup(sourceConfig_, "verify", plain).out.find("configuration"), std::string::npos);

    const auto restoreTo = [&](const Target& t, const fs::path& archive, const fs::path& to) {
        std::vector<std::string> args = {QV_BACKUP_BINARY, "-config", t.config.string(), "restore"};
        if (!to.empty()) args.insert(args.end(), {"-config-to", to.string()});
        args.push_back(archive.string());
        const mode_t before = ::umask(0);
        auto r = RunProcess(args);
        ::umask(before);
        return r;
    };
    const auto emptyTarget = [&](const Target& t) {
        EXPECT_TRUE(fs::is_empty(t.Files()));
        EXPECT_EQ(Sql(t.db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'")->at(0).at(0), "0");
    };
    auto target = NewTarget();
    target.config = Config(target.db, target.dir->Path() / "public", 0);
    const auto restoredConfig = target.dir->Path() / "restored.env";
    struct Refusal {
        std::string name;
        fs::path archive, to;
        std::string refusal;
    };
    const auto lying = scratch_ / "lying.qvbackup";
    Rewrite(withConfig, lying, [](std::string& name, std::string& bytes) {
        if (name == "manifest.json")
            bytes = std::regex_replace(bytes, std::regex(R"("name":"place","rows":)"), R"("name":"place","rows":1000)");
        return true;
    });
    const auto changed = scratch_ / "changed.qvbackup";
    Rewrite(withConfig, changed, [](std::string& name, std::string& bytes) {
        if (name == "config.env") bytes += "JWT_SECRET_KEY=planted\n";
        return true;
    });
    const std::vector<Refusal> refusals = {
        {"no configuration in the archive", plain, restoredConfig, "the archive holds no configuration file"},
        {"an existing file", withConfig, target.config, target.config.string() + " exists already"},
        {"configuration changed", changed, restoredConfig, "config.env does not match its size and SHA-256"},
        {"a later step fails", lying, restoredConfig, "restored table place holds"},
    };
    const auto targetConfig = ReadFile(target.config);
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        const auto r = restoreTo(target, c.archive, c.to);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        emptyTarget(target);
        EXPECT_FALSE(fs::exists(restoredConfig));
        EXPECT_EQ(ReadFile(target.config), targetConfig);
    }
    for (const auto& e : fs::directory_iterator(target.dir->Path()))  // no half-written configuration left
        EXPECT_EQ(e.path().filename().string().find(".restore-"), std::string::npos) << e.path();

    // Not asked for: the configuration stays in the archive, and the restore says so.
    const auto notAsked = restoreTo(target, withConfig, {});
    ASSERT_EQ(notAsked.status, 0) << notAsked.err;
    EXPECT_NE(notAsked.out.find("the archive holds a configuration file too, which was not restored"),
              std::string::npos)
        << notAsked.out;
    EXPECT_TRUE(fs::exists(target.Files() / photo));
    for (const auto& e : fs::directory_iterator(target.Files()))  // the photos of the source, nothing else
        EXPECT_TRUE(fs::exists(Api().PublicDir() / "files" / e.path().filename())) << e.path();

    auto second = NewTarget();
    second.config = Config(second.db, second.dir->Path() / "public", 0);
    const auto asked = restoreTo(second, streamed, restoredConfig);
    ASSERT_EQ(asked.status, 0) << asked.err;
    EXPECT_NE(asked.err.find("WARNING: wrote the archive's configuration file to " + restoredConfig.string() +
                             " (mode 0600)"),
              std::string::npos)
        << asked.err;
    EXPECT_EQ(ReadFile(restoredConfig), ReadFile(sourceConfig_));
    EXPECT_EQ(fs::status(restoredConfig).permissions() & fs::perms::all, secret);
    EXPECT_TRUE(fs::exists(second.Files() / photo));
}

// The sweep removes what no photo row names once it is an hour old, the hidden leftovers of an
// interrupted restore included, and names each; a photo, its resized copies, a new file and
// anything that is no plain file stay.
TEST_F(BackupTest, TheSweepRemovesOnlyOldFilesNoRowNames) {
    const auto shed = Api().InsertPlace("Shed");
    const auto photo = fs::path(Upload("place", shed, TinyPhoto(12))).filename().string();
    const auto files = Api().PublicDir() / "files";
    const std::vector<std::string> kept = {photo, "." + photo + ".320.webp", "fresh-orphan.jpg", "sub"};
    const std::vector<std::string> swept = {"old-orphan.jpg", ".restore-old.png", ".gone.jpg.320.webp"};
    WriteFile(files / ("." + photo + ".320.webp"), "resized");
    WriteFile(files / "fresh-orphan.jpg", "new");
    fs::create_directories(files / "sub");
    for (const auto& n : swept) WriteFile(files / n, "left over");
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& n : {photo, "." + photo + ".320.webp", std::string("sub"), swept[0], swept[1], swept[2]})
        fs::last_write_time(files / n, old);

    const auto r = RunProcess({QV_BACKUP_BINARY, "-config", sourceConfig_.string(), "sweep"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(files / n)) << n;
    for (const auto& n : swept) {
        EXPECT_FALSE(fs::exists(files / n)) << n;
        EXPECT_NE(r.out.find("removed " + (files / n).string() + " (no photo row names it)"), std::string::npos)
            << r.out;
    }
    EXPECT_NE(r.out.find("swept 3 files\n"), std::string::npos) << r.out;
    EXPECT_EQ(Api().Get("/files/" + photo).status, 200);  // the photo is still served
}

}  // namespace
}  // namespace quorvalent::testing
