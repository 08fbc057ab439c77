// Image uploads, lists and deletions over loopback against a real database, and the file store
// on a real directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/repositories/file.h"
#include "internal/server/multipart.h"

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
        dir_ = fs::temp_directory_path() /
               ("qv-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "files");
    }
    void TearDown() override { fs::remove_all(dir_); }

    static server::FilePart Part(std::string content) {
        server::FilePart p;
        p.field = "files";
        p.filename = "x.png";
        p.content = std::move(content);
        return p;
    }

    fs::path dir_;
};

TEST_F(FileStoreTest, SaveReplacesAnExistingFileAndDeleteToleratesAMissingOne) {
    repositories::fileRepository store(dir_);
    ASSERT_TRUE(store.Save(Part("first, longer content"), "/files/a.png"));
    EXPECT_EQ(ReadFile(dir_ / "files/a.png"), "first, longer content");
    ASSERT_TRUE(store.Save(Part("second"), "/files/a.png"));
    EXPECT_EQ(ReadFile(dir_ / "files/a.png"), "second");
    ASSERT_TRUE(store.Save(Part(""), "/files/empty"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "files/empty"));
    EXPECT_EQ(fs::file_size(dir_ / "files/empty"), 0u);

    ASSERT_TRUE(store.Delete("/files/a.png"));
    EXPECT_FALSE(fs::exists(dir_ / "files/a.png"));
    EXPECT_TRUE(store.Delete("/files/a.png")) << "a file that is already gone counts as removed";
}

TEST_F(FileStoreTest, MissingFilesDirectoryFailsAndCreatesNothing) {
    fs::remove_all(dir_ / "files");
    repositories::fileRepository store(dir_);
    auto st = store.Save(Part("data"), "/files/a.png");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("No such file or directory"), std::string::npos) << st.error().message;
    EXPECT_FALSE(fs::exists(dir_ / "files"));
    EXPECT_TRUE(fs::is_empty(dir_));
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
    auto st = store.Save(Part("more than four bytes"), "/files/big.png");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("File too large"), std::string::npos) << st.error().message;
    EXPECT_FALSE(fs::exists(dir_ / "files/big.png"));
}

TEST_F(FileStoreTest, NamesThatWouldLeaveTheFilesDirectoryAreRefusedUntouched) {
    std::ofstream(dir_ / "keep.txt") << "keep";
    fs::create_directories(dir_ / "files/sub");
    repositories::fileRepository store(dir_);
    const std::vector<std::string> names{"", "/files/", "/files/.", "/files/..", "/files/../keep.txt", "/keep.txt",
                             "/files/sub/x.png", "files/x.png", std::string("/files/a\0b", 10)};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto saved = store.Save(Part("evil"), name);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find("invalid stored file name"), std::string::npos);
        EXPECT_FALSE(store.Delete(name));
    }
    EXPECT_EQ(ReadFile(dir_ / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir_ / "files/sub"));
    EXPECT_TRUE(fs::is_empty(dir_ / "files/sub"));
    EXPECT_FALSE(fs::exists(dir_ / "files/a"));
}

}  // namespace
}  // namespace quorvalent::testing
