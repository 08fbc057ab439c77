// The Debian package: built by scripts/deb.sh (as `make deb` does), unpacked into a scratch root,
// its unit checked by systemd-analyze, and the installed programs run with the configuration the
// package writes, pointed at the test database through the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <regex>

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

// The package is built and unpacked once for the suite, and the tests share that root. Files a
// test writes there stay for the next ones, so the test that expects no quorvalent.env has to run
// before those that create it.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new ScratchDir("qv-package");
        auto built = RunProcess({"/bin/bash", (kRepo / "scripts/deb.sh").string(), BuildDir().string(),
                                 scratch_->Path().string()},
                                {.cwd = kRepo});
        ASSERT_EQ(built.status, 0) << built.err;
        // The script's first output line is taken as the path of the finished package. Without a
        // newline, find() gives npos and substr() takes the whole output.
        deb_ = new fs::path(built.out.substr(0, built.out.find('\n')));
        root_ = new fs::path(scratch_->Path() / "root");
        auto unpacked = RunProcess({"/usr/bin/dpkg-deb", "-x", deb_->string(), root_->string()});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        // The control files go into DEBIAN inside the unpacked root, where the tests read the
        // maintainer scripts and the dependency list.
        auto control = RunProcess({"/usr/bin/dpkg-deb", "-e", deb_->string(), (*root_ / "DEBIAN").string()});
        ASSERT_EQ(control.status, 0) << control.err;
    }
    static void TearDownTestSuite() {
        delete deb_;
        delete root_;
        delete scratch_;
    }
    void SetUp() override {
        // A fatal assertion in SetUpTestSuite only leaves that function. root_ is then null if the
        // build failed, or set but without usr if unpacking did. Failing here keeps the test body
        // from using either.
        if (!root_ || !fs::exists(*root_ / "usr")) GTEST_FAIL() << "the package was not built";
    }
    // The leading slash must go: appending an absolute path replaces the left side, so root /
    // "/usr/bin" would be the host's own /usr/bin.
    static fs::path Root(const std::string& path) { return *root_ / path.substr(1); }

    static inline ScratchDir* scratch_ = nullptr;
    static inline fs::path* deb_ = nullptr;
    static inline fs::path* root_ = nullptr;
};

TEST_F(PackageTest, InstallsEachPartWhereADebianAdministratorLooks) {
    for (const char* b : {"/usr/lib/quorvalent/app", "/usr/lib/quorvalent/migrate", "/usr/lib/quorvalent/backup",
                          "/usr/lib/quorvalent/adduser", "/usr/lib/quorvalent/new-config"})
        EXPECT_EQ(::access(Root(b).c_str(), X_OK), 0) << b;
    // read_symlink compares the link's text. Seen from /usr/bin, ../lib/quorvalent/tool is
    // /usr/lib/quorvalent/tool, and being relative it also holds inside the scratch root.
    for (const char* t : {"migrate", "backup", "adduser"})
        EXPECT_EQ(fs::read_symlink(Root(std::string("/usr/bin/quorvalent-") + t)), "../lib/quorvalent/tool") << t;
    // This target is absolute and so leads out of the scratch root. Only its text can be checked
    // here, not what it points to.
    EXPECT_EQ(fs::read_symlink(Root("/usr/share/quorvalent/public/files")), "/var/lib/quorvalent/files");
    EXPECT_TRUE(fs::exists(Root("/lib/systemd/system/quorvalent.service")));
    EXPECT_FALSE(fs::exists(Root("/etc/quorvalent/quorvalent.env")));  // written at installation, never shipped
    for (const char* s : {"postinst", "prerm", "postrm"}) {
        // With -n the shell parses the script without running it, so a syntax error shows up while
        // nothing on this machine is changed.
        const auto r = RunProcess({"/bin/sh", "-n", (*root_ / "DEBIAN" / s).string()});
        EXPECT_EQ(r.status, 0) << s << ": " << r.err;
    }
    const auto control = ReadFile(*root_ / "DEBIAN/control");
    EXPECT_NE(control.find("postgresql-client-15"), std::string::npos) << control;
    EXPECT_NE(control.find("libpq5"), std::string::npos) << control;
}

// systemd-analyze checks the unit's keys and that its programs exist; it looks for them at their
// installed paths, so it reads a copy whose paths lead into the scratch root.
TEST_F(PackageTest, TheUnitPassesSystemdAnalyzeVerify) {
    std::string unit = ReadFile(Root("/lib/systemd/system/quorvalent.service"));
    // The newline on both sides demands a whole line, so "#Restart=on-failure" doesn't count as
    // the setting.
    for (const char* key : {"User=quorvalent", "NoNewPrivileges=yes", "ProtectSystem=strict",
                            "ReadWritePaths=/var/lib/quorvalent", "PrivateTmp=yes", "Restart=on-failure"})
        EXPECT_NE(unit.find(std::string("\n") + key + "\n"), std::string::npos) << key;
    // regex_replace gives $ a meaning in the replacement text, so the scratch path must not
    // contain one.
    unit = std::regex_replace(unit, std::regex("/usr/lib/quorvalent/"), Root("/usr/lib/quorvalent/").string());
    // The copy keeps its file name because systemd derives the unit type from the .service suffix.
    const auto copy = scratch_->Path() / "verify/quorvalent.service";
    fs::create_directories(copy.parent_path());
    WriteFile(copy, unit);
    const auto r = RunProcess({"/usr/bin/systemd-analyze", "verify", copy.string()});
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
    // The file may be left from the test before; new-config then keeps it and still exits with 0.
    ASSERT_EQ(RunProcess({Root("/usr/lib/quorvalent/new-config").string(), config.string()}).status, 0);
    const int port = FreePort();
    // Both the tools and the server run with these options. The input line is what adduser gets as
    // the password, and the login below sends the same one.
    const ProcessOptions opts{.env = {"DB_HOST=" + db.host, "DB_PORT=" + db.port, "DB_NAME=" + db.dbname,
                                      "DB_USER=" + db.user, "DB_PASSWORD=" + db.password,
                                      "APP_PORT=" + std::to_string(port),
                                      "PUBLIC_DIR=" + Root("/usr/share/quorvalent/public").string()},
                              .cwd = Root("/var/lib/quorvalent"),
                              .input = "package-pw\n"};
    // Puts the program and its -config option before the given arguments: {"-name", "pkg"} becomes
    // {".../adduser", "-config", ".../quorvalent.env", "-name", "pkg"}.
    const auto tool = [&](const char* name, std::vector<std::string> args) {
        args.insert(args.begin(), {Root(std::string("/usr/lib/quorvalent/") + name).string(), "-config", config.string()});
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
        // public/files leads to a directory of the host, which is no part of the package. The
        // check comes before is_regular_file(), because that one follows links.
        if (it->is_symlink()) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        // publicDir/docs/index.html becomes /docs/index.html. The name goes into the request as it
        // is, without percent-encoding.
        const auto rel = "/" + fs::relative(it->path(), publicDir).string();
        const auto r = Request(port, "GET", rel);
        EXPECT_EQ(r.status, 200) << rel;
        EXPECT_EQ(r.body, ReadFile(it->path())) << rel;
    }
    if (fs::exists(publicDir / "index.html")) {
        EXPECT_EQ(Request(port, "GET", "/").body, ReadFile(publicDir / "index.html"));
    }
    // The loop above passes when it finds no files at all, so this page is asked for by name.
    EXPECT_EQ(Request(port, "GET", "/docs/index.html").status, 200);

    const auto login = Request(port, "POST", "/api/v1/auth/login", {"Content-Type: application/json"},
                               R"({"username":"pkg","password":"package-pw"})");
    ASSERT_EQ(login.status, 200) << login.body;
    const std::string bearer =
        "Authorization: Bearer " + std::string(boost::json::parse(login.body).at("token").get_string());
    const auto added = Request(port, "POST", "/api/v1/places", {bearer, "Content-Type: application/json"},
                               R"({"title":"Installed"})");
    ASSERT_EQ(added.status, 200) << added.body;
    const auto listed = Request(port, "GET", "/api/v1/places", {bearer});
    // The text is searched in the raw body, so it relies on JSON written without spaces after the
    // colon.
    EXPECT_NE(listed.body.find(R"("title":"Installed")"), std::string::npos) << listed.body;
}

}  // namespace
}  // namespace quorvalent::testing
