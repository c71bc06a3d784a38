#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/options/diagnostic_log.h"
#include "core/options/options.h"
#include "core/options/options_testing.h"
#include "platform/credentials.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void make_sized(const fs::path& path, off_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        options::testing::reset();
        platform::set_credentials(std::make_shared<platform::MemoryCredentialStore>());
    }
    void TearDown() override {
        options::testing::reset();
        platform::set_credentials(nullptr);
    }
    void load(bool on) {
        options::load(dir.path() / "config", logs());
        options::AppOptions r;
        r.diagnosticLog = on;
        ASSERT_TRUE(options::save(r, std::nullopt));
    }
    fs::path logs() const { return dir.path() / "state" / "logs"; }
    fs::path log() const { return logs() / "tolvix.log"; }

    test::TempDir dir;
};

TEST_F(LogTest, NothingWhenOffOrBeforeLoad) {
    options::write_diagnostic_log("avant le chargement");
    load(false);
    options::write_diagnostic_log("journal coupé");
    EXPECT_FALSE(fs::exists(dir.path() / "state"));
    options::testing::reset();
    options::write_diagnostic_log("sans chemins");  // on would not matter: no path
    EXPECT_FALSE(options::log_dir());
}

TEST_F(LogTest, FirstLineCreatesPrivateFolderAndFile) {
    load(true);  // the save itself writes the first line
    options::write_diagnostic_log("API GET /account : OK (12 ms)");
    options::write_diagnostic_log("deux\nlignes");
    EXPECT_EQ(options::log_dir(), logs());
    std::string text = read_all(log());
    EXPECT_THAT(text, ::testing::MatchesRegex(
                          "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} options enregistrées \\(proxy : system\\)\n"
                          "[0-9-]{10} [0-9:]{8} API GET /account : OK \\(12 ms\\)\n"
                          "[0-9-]{10} [0-9:]{8} deux\nlignes\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    struct stat info;
    ASSERT_EQ(::stat(logs().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(log().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogTest, RotatesOnlyAboveTheThreshold) {
    load(true);
    make_sized(log(), 5'242'880);
    options::write_diagnostic_log("encore");
    EXPECT_FALSE(fs::exists(logs() / "tolvix.log.1"));
    EXPECT_GT(fs::file_size(log()), 5'242'880u);

    std::ofstream(logs() / "tolvix.log.1") << "ancienne génération";
    make_sized(log(), 5'242'881);
    options::write_diagnostic_log("nouveau");
    EXPECT_EQ(fs::file_size(logs() / "tolvix.log.1"), 5'242'881u);  // the older generation is replaced
    EXPECT_THAT(read_all(log()), ::testing::MatchesRegex("[0-9-]{10} [0-9:]{8} nouveau\n"));
}

TEST_F(LogTest, SwitchingOffStopsTheNextLine) {
    load(true);
    options::AppOptions off;
    ASSERT_TRUE(options::save(off, std::nullopt));
    auto before = read_all(log());
    options::write_diagnostic_log("ignorée");
    EXPECT_EQ(read_all(log()), before);
    EXPECT_THAT(before, ::testing::Not(::testing::HasSubstr("ignorée")));
}

}  // namespace
}  // namespace tolvix
