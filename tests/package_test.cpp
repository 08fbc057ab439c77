// The Debian package: built by scripts/deb.sh (as `make deb` does), unpacked into a scratch root,
// its unit checked by systemd-analyze, and the installed programs run with the configuration the
// package writes, pointed at the test database through the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>

#include "internal/core/base64.h"
#include "support/db.h"
#include "support/http_client.h"
#include "support/process.h"

namespace quorvalent::testing {
namespace {

namespace fs = std::filesystem;

// Tests run from cmd/app; the build directory holds <build>/tests/<this>.
const fs::path kRepo = fs::absolute("../..");
// /proc/self/exe links to the running binary, so for /b/tests/package_test the two parent_path()
// calls give /b. The result doesn't depend on the working directory, whereas kRepo does.
fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// Takes the first line that starts with `key=`. The (^|\n) group keeps a longer name from
// matching: asking for KEY doesn't find MY_KEY=1. "<absent>" tells a missing key from one with an
// empty value. The key enters the pattern unescaped, so it must hold no regex metacharacters.
std::string Key(const std::string& config, const std::string& key) {
    std::smatch m;
    const std::regex re("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search(config, m, re) ? m[2].str() : "<absent>";
}

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir("qv-package");
        auto built = RunProcess(
            {"/bin/bash", (kRepo / "scripts/deb.sh").string(), BuildDir().string(), scratch_->Path().string()},
            {.cwd = kRepo});
        ASSERT_EQ(built.status, 0) << built.err;
        deb_ = new fs::path(built.out.substr(0, built.out.find('\n')));
        root_ = new fs::path(scratch_->Path() / "root");
        auto unpacked = RunProcess({"/usr/bin/dpkg-deb", "-x", deb_->string(), root_->string()});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        auto control = RunProcess({"/usr/bin/dpkg-deb", "-e", deb_->string(), (*root_ / "DEBIAN").string()});
        ASSERT_EQ(control.status, 0) << control.err;
    }
    static void TearDownTestSuite() {
        delete deb_;
        delete root_;
        delete scratch_;
    }
    void SetUp() override {
        if (!root_ || !fs::exists(*root_ / "usr")) GTEST_FAIL() << "the package was not built";
    }
    static fs::path Root(const std::string& path) { return *root_ / path.substr(1); }

    static inline ScratchDir* scratch_ = nullptr;
    static inline fs::path* deb_ = nullptr;
    static inline fs::path* root_ = nullptr;
};

TEST_F(PackageTest, InstallsEachPartWhereADebianAdministratorLooks) {
    for (const char* b : {"/usr/lib/quorvalent/app", "/usr/lib/quorvalent/migrate", "/usr/lib/quorvalent/backup",
                          "/usr/lib/quorvalent/adduser", "/usr/lib/quorvalent/new-config"})
        EXPECT_EQ(::access(Root(b).c_str(), X_OK), 0) << b;
    for (const char* t : {"migrate", "backup", "adduser"})
        EXPECT_EQ(fs::read_symlink(Root(std::string("/usr/bin/quorvalent-") + t)), "../lib/quorvalent/tool") << t;
    EXPECT_EQ(fs::read_symlink(Root("/usr/share/quorvalent/public/files")), "/var/lib/quorvalent/files");
    EXPECT_TRUE(fs::exists(Root("/lib/systemd/system/quorvalent.service")));
    EXPECT_FALSE(fs::exists(Root("/etc/quorvalent/quorvalent.env")));  // written at installation, never shipped
    for (const char* s : {"postinst", "prerm", "postrm"}) {
        const auto r = RunProcess({"/bin/sh", "-n", (*root_ / "DEBIAN" / s).string()});
        EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    }
    const auto control = ReadFile(*root_ / "DEBIAN/control");
    // pg_dump must be at least the server's version: any client from 15 on, the newest first.
    EXPECT_NE(control.find("postgresql-client | postgresql-client-17 | postgresql-client-16 | postgresql-client-15"),
              std::string::npos)
        << control;
    EXPECT_NE(control.find("libpq5"), std::string::npos) << control;
}

// systemd-analyze checks the unit's keys and that its programs exist; it looks for them at their
// installed paths, so it reads a copy whose paths lead into the scratch root.
TEST_F(PackageTest, TheUnitPassesSystemdAnalyzeVerify) {
    std::string unit = ReadFile(Root("/lib/systemd/system/quorvalent.service"));
    for (const char* key : {"User=quorvalent", "NoNewPrivileges=yes", "ProtectSystem=strict",
                            "ReadWritePaths=/var/lib/quorvalent/files", "PrivateTmp=yes", "Restart=on-failure"})
        EXPECT_NE(unit.find(std::string("\n") + key + "\n"), std::string::npos) << key;
    unit = std::regex_replace(unit, std::regex("/usr/lib/quorvalent/"), Root("/usr/lib/quorvalent/").string());
    const auto copy = scratch_->Path() / "verify/quorvalent.service";
    fs::create_directories(copy.parent_path());
    WriteFile(copy, unit);
    std::vector<std::string> args = {"/usr/bin/systemd-analyze", "verify", copy.string()};
    for (const char* other : {"quorvalent-backup.service", "quorvalent-backup.timer"}) {
        const auto text = std::regex_replace(ReadFile(Root(std::string("/lib/systemd/system/") + other)),
                                             std::regex("/usr/lib/quorvalent/"), Root("/usr/lib/quorvalent/").string());
        WriteFile(copy.parent_path() / other, text);
        args.push_back((copy.parent_path() / other).string());
    }
    const auto r = RunProcess(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");  // no warning either
}

TEST_F(PackageTest, TheConfigurationGetsFreshSecretsOnceAndIsKeptAfterwards) {
    const auto etc = Root("/etc/quorvalent");
    fs::create_directories(etc);
    const auto newConfig = Root("/usr/lib/quorvalent/new-config").string();
    ASSERT_EQ(RunProcess({newConfig, (etc / "quorvalent.env").string()}).status, 0);
    // A second file from a separate run gives the secrets something to differ from.
    ASSERT_EQ(RunProcess({newConfig, (etc / "other.env").string()}).status, 0);
    const auto config = ReadFile(etc / "quorvalent.env");
    // The mode must be exactly 0640. The mask drops the bits outside the permission set before the
    // comparison.
    EXPECT_EQ(fs::status(etc / "quorvalent.env").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // regex_match must cover the whole value, so a longer key fails, as does "<absent>".
    EXPECT_TRUE(std::regex_match(Key(config, "JWT_SECRET_KEY"), std::regex("[0-9a-f]{64}"))) << config;
    EXPECT_TRUE(std::regex_match(Key(config, "BASIC_AUTH_PASSWORD"), std::regex("[0-9a-f]{32}"))) << config;
    EXPECT_NE(Key(config, "JWT_SECRET_KEY"), Key(ReadFile(etc / "other.env"), "JWT_SECRET_KEY"));
    EXPECT_EQ(Key(config, "PUBLIC_DIR"), "/usr/share/quorvalent/public");

    // An upgrade runs it again: the operator's file stays as it is.
    WriteFile(etc / "quorvalent.env", config + "ERRORS_EMAIL=ops@example.test\n");
    // The run must succeed although the file exists. The added line would be lost if the program
    // wrote the file anew.
    ASSERT_EQ(RunProcess({newConfig, (etc / "quorvalent.env").string()}).status, 0);
    EXPECT_EQ(ReadFile(etc / "quorvalent.env"), config + "ERRORS_EMAIL=ops@example.test\n");
}

// The installed server with the installed configuration; only what names this machine's test
// database, port and scratch root comes from the environment (which overrides keys of the file).
TEST_F(PackageTest, TheInstalledServerServesTheWebAppAndTheApi) {
    QV_REQUIRE_DB();
    const auto& db = *TestDatabase();
    const auto etc = Root("/etc/quorvalent");
    fs::create_directories(etc);
    fs::create_directories(Root("/var/lib/quorvalent"));
    const auto config = etc / "quorvalent.env";
    ASSERT_EQ(RunProcess({Root("/usr/lib/quorvalent/new-config").string(), config.string()}).status, 0);
    const int port = FreePort();
    const ProcessOptions opts{
        .env = {"DB_HOST=" + db.host, "DB_PORT=" + db.port, "DB_NAME=" + db.dbname, "DB_USER=" + db.user,
                "DB_PASSWORD=" + db.password, "APP_PORT=" + std::to_string(port),
                "PUBLIC_DIR=" + Root("/usr/share/quorvalent/public").string()},
        .cwd = Root("/var/lib/quorvalent"),
        .input = "package-pw\n"};
    const auto tool = [&](const char* name, std::vector<std::string> args) {
        args.insert(args.begin(),
                    {Root(std::string("/usr/lib/quorvalent/") + name).string(), "-config", config.string()});
        return RunProcess(args, opts);
    };
    const auto migrated = tool("migrate", {});
    EXPECT_EQ(migrated.status, 0) << migrated.err;
    const auto user = tool("adduser", {"-name", "pkg"});
    ASSERT_EQ(user.status, 0) << user.err;

    Child app({Root("/usr/lib/quorvalent/app").string(), "-config", config.string()}, opts);
    ASSERT_TRUE(app.WaitForPort(port)) << app.Log();

    // Every file of the packaged web app, as packaged; the app's page at "/".
    const auto publicDir = Root("/usr/share/quorvalent/public");
    for (auto it = fs::recursive_directory_iterator(publicDir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        const auto rel = "/" + fs::relative(it->path(), publicDir).string();
        const auto r = Request(port, "GET", rel);
        EXPECT_EQ(r.status, 200) << rel;
        EXPECT_EQ(r.body, ReadFile(it->path())) << rel;
    }
    if (fs::exists(publicDir / "index.html")) {
        EXPECT_EQ(Request(port, "GET", "/").body, ReadFile(publicDir / "index.html"));
    }
    EXPECT_EQ(Request(port, "GET", "/docs/index.html").status, 200);

    const auto login = Request(port, "POST", "/api/v1/auth/login", {"Content-Type: application/json"},
                               R"({"username":"pkg","password":"package-pw"})");
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string bearer =
        "Authorization: Bearer " + std::string(boost::json::parse(login.body).at("token").get_string());
    const auto added =
        Request(port, "POST", "/api/v1/places", {bearer, "Content-Type: application/json"}, R"({"title":"Installed"})");
    ASSERT_EQ(added.status, 200) << added.body;
    const auto listed = Request(port, "GET", "/api/v1/places", {bearer});
    EXPECT_NE(listed.body.find(R"("title":"Installed")"), std::string::npos) << listed.body;

    // The build info names the package's version.
    const auto written = ReadFile(config);
    const auto metrics = Request(port, "GET", "/metrics?format=prometheus",
                                 {"Authorization: Basic " + base64::Encode(Key(written, "BASIC_AUTH_USER") + ":" +
                                                                           Key(written, "BASIC_AUTH_PASSWORD"))});
    ASSERT_EQ(metrics.status, 200) << metrics.body;
    std::smatch version;
    const auto control = ReadFile(*root_ / "DEBIAN/control");
    ASSERT_TRUE(std::regex_search(control, version, std::regex("\nVersion: ([^\n]+)\n"))) << control;
    EXPECT_NE(metrics.body.find("quorvalent_build_info{version=\"" + version[1].str() + "\""), std::string::npos)
        << version[1] << "\n"
        << metrics.body;
}

// lintian, as a Debian maintainer runs it: no error and no warning.
TEST_F(PackageTest, LintianReportsNothing) {
    const auto r = RunProcess({"/usr/bin/lintian", "--tag-display-limit", "0", deb_->string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "") << r.out;
}

// A script run in a copy-on-write copy of this machine's root (an overlay over "/" in a mount
// namespace of its own), so that dpkg, adduser and the maintainer scripts run for real without
// touching the machine. What it prints is what the test reads; the copy is gone afterwards.
ProcessResult InDebianRoot(const fs::path& scratch, const std::string& script) {
    const auto upper = scratch / "upper", work = scratch / "work", merged = scratch / "merged";
    for (const auto& d : {upper, work, merged}) fs::create_directories(d);
    const std::string setup =
        "set -e\n"
        "mount -t overlay overlay -o lowerdir=/,upperdir=" +
        upper.string() + ",workdir=" + work.string() + " " + merged.string() +
        "\n"
        "for d in proc dev sys tmp; do mount --rbind /$d " +
        merged.string() +
        "/$d; done\n"
        "exec chroot " +
        merged.string() + " /bin/sh -ec \"$0\"\n";
    return RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", setup, script},
                      {.timeout = std::chrono::seconds(180)});
}

// The package installed by dpkg into a copy of this machine, then "upgraded" (installed again) as
// an older release left things: a key of this release missing from the configuration, a changed
// value, and the state directory owned by the service user, who put a link to /etc at files/.
// Then the README's restore recipe, and the old machine's half of "moving to another machine";
// purged; and the new machine's half on a fresh installation.
TEST_F(PackageTest, InstallsUpgradesRestoresAndPurgesWithDpkg) {
    QV_REQUIRE_DB();
    ScratchDir root("qv-dpkg-root");
    const std::string deb = deb_->string();
    const std::string stat = "stat -c '%U:%G %a %F %n' ";
    // The recipe of the README with photos in place, through the installed tools: the test's
    // database (migrated) as the source, an empty one as the target, PostgreSQL reached as the test
    // server rather than by peer authentication.
    const auto& source = *TestDatabase();
    auto target = source;
    target.dbname = source.dbname + "_restored";
    const auto admin = *ServerFromEnvironment();
    auto moved = source;
    moved.dbname = source.dbname + "_moved";
    for (const auto& db : {target.dbname, moved.dbname}) {
        DropDatabase(admin, db);
        ASSERT_TRUE(Sql(admin, "CREATE DATABASE \"" + db + "\""));
    }
    const auto sourceConfig = root.Path() / "source.env", targetConfig = root.Path() / "target.env",
               movedConfig = root.Path() / "moved.env";
    // The service user cannot look into the test cluster's socket directory: its socket is bound
    // into one it can, as a system's PostgreSQL has it.
    const std::string socket = source.host + "/.s.PGSQL." + source.port;
    auto viaRun = [](services::db::ConnSettings c) {
        c.host = "/run/qv-pg";
        return c;
    };
    WriteFile(sourceConfig, DatabaseConfig(viaRun(source)) + "PUBLIC_DIR=/usr/share/quorvalent/public\n");
    WriteFile(targetConfig, DatabaseConfig(viaRun(target)) + "PUBLIC_DIR=/usr/share/quorvalent/public\n");
    WriteFile(movedConfig, DatabaseConfig(viaRun(moved)) + "PUBLIC_DIR=/usr/share/quorvalent/public\n");
    for (const auto& f : {sourceConfig, targetConfig, movedConfig})
        fs::permissions(f, fs::perms::owner_all | fs::perms::others_read);
    const std::string restore =
        "echo '== restore'\n"
        "mkdir -p /run/qv-pg && touch /run/qv-pg/.s.PGSQL." +
        source.port + " && mount --bind " + socket + " /run/qv-pg/.s.PGSQL." + source.port +
        "\n"
        "QUORVALENT_CONFIG=" +
        sourceConfig.string() +
        " quorvalent-migrate >/dev/null\n"
        "runuser -u quorvalent -- sh -c 'echo photo bytes > /var/lib/quorvalent/files/old.jpg'\n"
        "QUORVALENT_CONFIG=" +
        sourceConfig.string() +
        " quorvalent-backup create /var/backups/quorvalent/a.qvbackup\n"
        "QUORVALENT_CONFIG=" +
        targetConfig.string() +
        " quorvalent-backup restore /var/backups/quorvalent/a.qvbackup 2>&1 || true\n"
        "mv /var/lib/quorvalent/files /var/lib/quorvalent/files.before-restore\n"
        "install -d -o quorvalent -g quorvalent -m 0750 /var/lib/quorvalent/files\n"
        "QUORVALENT_CONFIG=" +
        targetConfig.string() + " quorvalent-backup restore /var/backups/quorvalent/a.qvbackup 2>&1\n" + stat +
        "/var/lib/quorvalent/files/old.jpg\n";
    // "Moving to another machine": the old one streams the archive with its configuration, as
    // over ssh; the new one is a fresh installation (the state of the old one gone after the purge).
    const std::string oldMachine =
        "echo '== old machine'\n"
        "QUORVALENT_CONFIG=" +
        sourceConfig.string() +
        " quorvalent-backup create -with-config - 2>/var/tmp/create.err"
        " | sh -c 'umask 077 && cat > /var/tmp/moving.qvbackup'\n"
        "cat /var/tmp/create.err\n" +
        stat + "/var/tmp/moving.qvbackup\n";
    const std::string newMachine =
        "echo '== new machine'\n"
        "rm -rf /var/lib/quorvalent /var/backups/quorvalent\n"
        "dpkg -i " +
        deb +
        " >/dev/null 2>&1\n"
        "install -o quorvalent -g quorvalent -m 0600 /var/tmp/moving.qvbackup /var/backups/quorvalent/\n"
        "QUORVALENT_CONFIG=" +
        movedConfig.string() +
        " quorvalent-backup restore -config-to /var/backups/quorvalent/old.env"
        " /var/backups/quorvalent/moving.qvbackup 2>&1\n" +
        stat +
        "/var/backups/quorvalent/old.env\n"
        "install -o root -g quorvalent -m 0640 /var/backups/quorvalent/old.env /etc/quorvalent/quorvalent.env\n"
        "cmp /etc/quorvalent/quorvalent.env " +
        sourceConfig.string() + " && echo 'configuration moved'\n" + stat +
        "/etc/quorvalent/quorvalent.env /var/lib/quorvalent/files/old.jpg\n"
        "rm /var/backups/quorvalent/old.env /var/tmp/moving.qvbackup\n";
    const auto r =
        InDebianRoot(root.Path(),
                     "echo '== install'\n"
                     "dpkg -i " +
                         deb + " 2>&1\n" + stat +
                         "/var/lib/quorvalent /var/lib/quorvalent/files /etc/quorvalent/quorvalent.env\n"
                         "grep -x 'ACCESS_LOG=text' /etc/quorvalent/quorvalent.env\n"
                         "echo '== tamper'\n"
                         "chown quorvalent:quorvalent /var/lib/quorvalent\n"
                         "rmdir /var/lib/quorvalent/files\n"
                         "runuser -u quorvalent -- ln -s /etc /var/lib/quorvalent/files\n"
                         "sed -i -e '/^APP_HOST=/d' -e 's/^APP_PORT=.*/APP_PORT=9999/' /etc/quorvalent/quorvalent.env\n"
                         "secret=$(grep '^JWT_SECRET_KEY=' /etc/quorvalent/quorvalent.env)\n"
                         "echo '== upgrade'\n"
                         "dpkg -i " +
                         deb + " 2>&1\n" + stat +
                         "/etc /var/lib/quorvalent /var/lib/quorvalent/files /etc/quorvalent/quorvalent.env\n"
                         "ls -d /var/lib/quorvalent/files.not-a-directory.* >/dev/null && echo 'link moved aside'\n"
                         "grep -x \"$secret\" /etc/quorvalent/quorvalent.env >/dev/null && echo 'secret kept'\n"
                         "grep -c '^APP_HOST=' /etc/quorvalent/quorvalent.env\n"
                         "grep -x 'APP_PORT=9999' /etc/quorvalent/quorvalent.env\n" +
                         restore + oldMachine +
                         "echo '== purge'\n"
                         "dpkg --purge quorvalent 2>&1\n"
                         "[ -e /etc/quorvalent/quorvalent.env ] || echo 'configuration removed'\n"
                         "[ -d /var/lib/quorvalent/files ] && echo 'photos kept'\n" +
                         newMachine);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto phase = [&](const std::string& name) {
        const auto at = r.out.find("== " + name);
        const auto end = r.out.find("\n== ", at + 1);
        return at == std::string::npos ? std::string()
                                       : r.out.substr(at, end == std::string::npos ? end : end + 1 - at);
    };
    const auto install = phase("install"), upgrade = phase("upgrade"), purge = phase("purge");
    EXPECT_NE(install.find("quorvalent: make the first account with: sudo quorvalent-adduser -name admin"),
              std::string::npos)
        << install;
    EXPECT_NE(install.find("quorvalent: no PostgreSQL answered on this machine"), std::string::npos) << install;
    EXPECT_NE(install.find("root:quorvalent 750 directory /var/lib/quorvalent\n"), std::string::npos) << install;
    EXPECT_NE(install.find("quorvalent:quorvalent 750 directory /var/lib/quorvalent/files\n"), std::string::npos)
        << install;
    EXPECT_NE(install.find("root:quorvalent 640 regular file /etc/quorvalent/quorvalent.env\n"), std::string::npos)
        << install;
    EXPECT_NE(install.find("\nACCESS_LOG=text\n"), std::string::npos) << install;

    // The link is never followed: /etc stays root's, files/ is a directory again.
    EXPECT_NE(upgrade.find("root:root 755 directory /etc\n"), std::string::npos) << upgrade;
    EXPECT_NE(upgrade.find("root:quorvalent 750 directory /var/lib/quorvalent\n"), std::string::npos) << upgrade;
    EXPECT_NE(upgrade.find("quorvalent:quorvalent 750 directory /var/lib/quorvalent/files\n"), std::string::npos)
        << upgrade;
    EXPECT_NE(upgrade.find("link moved aside\n"), std::string::npos) << upgrade;
    // The missing key comes back with its default, said so; every set value stays.
    EXPECT_NE(upgrade.find("quorvalent: added APP_HOST to /etc/quorvalent/quorvalent.env with its default"),
              std::string::npos)
        << upgrade;
    EXPECT_NE(upgrade.find("secret kept\n1\nAPP_PORT=9999\n"), std::string::npos) << upgrade;
    EXPECT_NE(upgrade.find("root:quorvalent 640 regular file /etc/quorvalent/quorvalent.env\n"), std::string::npos)
        << upgrade;
    EXPECT_EQ(upgrade.find("make the first account"), std::string::npos) << upgrade;

    const auto restored = phase("restore");
    EXPECT_NE(restored.find("/var/lib/quorvalent/files is not empty (1 files): restore needs an empty installation"),
              std::string::npos)
        << restored;
    EXPECT_NE(restored.find("restored "), std::string::npos) << restored;
    EXPECT_NE(restored.find("quorvalent:quorvalent 640 regular file /var/lib/quorvalent/files/old.jpg\n"),
              std::string::npos)
        << restored;
    EXPECT_NE(purge.find("configuration removed\nphotos kept\n"), std::string::npos) << purge;

    // The archive with the configuration is said to hold secrets, and stays the owner's alone.
    const auto oldOne = phase("old machine"), newOne = phase("new machine");
    EXPECT_NE(oldOne.find("WARNING: the archive on standard output holds the configuration file " +
                          sourceConfig.string() + ", with the database password and the token secret"),
              std::string::npos)
        << oldOne;
    EXPECT_NE(oldOne.find("root:root 600 regular file /var/tmp/moving.qvbackup\n"), std::string::npos) << oldOne;
    EXPECT_NE(newOne.find("restored "), std::string::npos) << newOne;
    EXPECT_EQ(newOne.find("qv_check_rows"), std::string::npos) << newOne;  // psql's results are not shown
    EXPECT_NE(newOne.find("WARNING: wrote the archive's configuration file to /var/backups/quorvalent/old.env"),
              std::string::npos)
        << newOne;
    EXPECT_NE(newOne.find("quorvalent:quorvalent 600 regular file /var/backups/quorvalent/old.env\n"),
              std::string::npos)
        << newOne;
    EXPECT_NE(newOne.find("configuration moved\nroot:quorvalent 640 regular file /etc/quorvalent/quorvalent.env\n"
                          "quorvalent:quorvalent 640 regular file /var/lib/quorvalent/files/old.jpg\n"),
              std::string::npos)
        << newOne;
    for (const auto& db : {target.dbname, moved.dbname}) DropDatabase(admin, db);
}

// The timer's daily script keeps the newest 7 archives and the newest of each of the 4 weeks
// before them, and touches no other file. Today's archive exists, so nothing new is made here.
TEST_F(PackageTest, TheDailyBackupKeepsSevenDailyAndFourWeeklyArchives) {
    ScratchDir dir("qv-backups");
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    std::vector<std::string> names;
    for (int back = 0; back < 40; ++back) {
        const std::chrono::year_month_day d{today - std::chrono::days(back)};
        char name[64];
        std::snprintf(name, sizeof name, "quorvalent-%04d-%02u-%02u.qvbackup", static_cast<int>(d.year()),
                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
        names.push_back(name);
        WriteFile(dir.Path() / name, "x");
    }
    WriteFile(dir.Path() / "notes.txt", "mine");
    const auto r = RunProcess({Root("/usr/lib/quorvalent/backup-daily").string()},
                              {.env = {"QUORVALENT_BACKUP_DIR=" + dir.Path().string(), "TZ=UTC"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> kept;
    for (const auto& n : names)
        if (fs::exists(dir.Path() / n)) kept.push_back(n);
    ASSERT_EQ(kept.size(), 11u) << r.out;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(kept[static_cast<std::size_t>(i)], names[static_cast<std::size_t>(i)]);
    // The weekly ones lie at least 6 days apart, each the newest of its week.
    // Each weekly one is the newest of its ISO week among the older ones, in four weeks.
    const auto monday = std::chrono::sys_days{std::chrono::year{1970} / 1 / 5};
    const auto weekOf = [&](std::ptrdiff_t back) {
        return std::chrono::floor<std::chrono::weeks>(today - std::chrono::days(back) - monday).count();
    };
    std::set<long> weeks;
    for (std::size_t i = 7; i < kept.size(); ++i) {
        const auto j = std::find(names.begin(), names.end(), kept[i]) - names.begin();
        EXPECT_TRUE(j == 7 || weekOf(j - 1) != weekOf(j)) << kept[i] << " is not the newest of its week";
        weeks.insert(weekOf(j));
    }
    EXPECT_EQ(weeks.size(), 4u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 29) << r.out;
    EXPECT_TRUE(fs::exists(dir.Path() / "notes.txt"));
}

// systemd-analyze security rates the unit's confinement (0 best, 10 worst).
TEST_F(PackageTest, TheUnitIsConfinedToAnExposureOfAtMostTwo) {
    const auto unit = Root("/lib/systemd/system/quorvalent.service");
    const auto r = RunProcess({"/usr/bin/systemd-analyze", "security", "--offline=true", "--no-pager", unit.string()});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(Overall exposure level for quorvalent\.service: ([0-9.]+))")))
        << r.out << r.err;
    EXPECT_LE(std::stod(m[1].str()), 2.0) << r.out;
}

}  // namespace
}  // namespace quorvalent::testing
