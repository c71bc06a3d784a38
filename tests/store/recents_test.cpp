/*
 * Checks the stored list of recent campaigns through its JSON file. Each test works in its own
 * temporary directory, fills the file through add_recent and write_recents or with raw text, then
 * reads it back as bytes, entries or listed paths. The order of the adds matters, since the latest
 * one heads the list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/files/recents.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, so a missing list shows up as a text
// mismatch. Binary mode keeps the exact bytes.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Recents, WrittenFormAndRoundTrip) {
    test::TempDir dir;
    // Neither folder exists yet: the first add has to create both.
    auto file = dir / "conf" / "sub" / "recents.json";
    files::add_recent(file, "/b/\"deux\".tolvix", "2026-01-02T00:00:00Z");
    files::add_recent(file, "/a/un.tolvix", "2026-01-03T00:00:00Z");
    EXPECT_EQ(read_all(file),
              "[\n  {\n    \"path\": \"/a/un.tolvix\",\n    \"openedAt\": \"2026-01-03T00:00:00Z\"\n  },\n"
              "  {\n    \"path\": \"/b/\\\"deux\\\".tolvix\",\n    \"openedAt\": \"2026-01-02T00:00:00Z\"\n  }\n]");
    files::write_recents(file, {});
    EXPECT_EQ(read_all(file), "[]");
    EXPECT_EQ(fs::directory_iterator(file.parent_path()) != fs::directory_iterator(), true);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left beside the list";
}

TEST(Recents, AddMovesToTheHeadAndKeepsTen) {
    test::TempDir dir;
    auto file = dir / "recents.json";
    // Twelve adds leave 11 down to 2. Adding 5 again under another spelling moves it, giving 5,
    // 11, 10, 9, 8, 7, 6, 4, 3, 2; taken as a new path, it would push 2 out.
    for (int i = 0; i < 12; ++i) files::add_recent(file, "/c/" + std::to_string(i) + ".tolvix", std::to_string(i));
    files::add_recent(file, "/c//./5.tolvix/", "again");
    auto list = files::read_recents(file);
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list[0].path, "/c//./5.tolvix/");
    EXPECT_EQ(list[0].openedAt, "again");
    EXPECT_EQ(list[1].path, "/c/11.tolvix");
    EXPECT_EQ(list[9].path, "/c/2.tolvix");
    files::forget_recent(file, "/c/11.tolvix");
    EXPECT_EQ(files::read_recents(file).size(), 9u);
}

TEST(Recents, SamePath) {
    // The comparison works on the text alone: doubled or trailing slashes and inner "." parts
    // don't count, while "..", a leading "./", case and backslashes do.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"/a/b", "/a//b/", true},   {"/a/./b", "/a/b", true},  {"./a", "a", false},
        {"/a/B", "/a/b", false},    {"/a/../b", "/b", false},  {"a\\b", "a/b", false},
    };
    for (const auto& [a, b, same] : cases) EXPECT_EQ(files::same_recent_path(a, b), same) << a << " vs " << b;
}

TEST(Recents, AnyFaultDropsTheWholeList) {
    test::TempDir dir;
    auto file = dir / "recents.json";
    const std::string bad[] = {
        "not json",
        R"([{"path":"/a"}])",
        R"([{"path":"/a","openedAt":"t","path":"/b"}])",
        R"([{"path":1,"openedAt":"t"}])",
        R"([{"path":"/a","openedAt":"t"}] x)",
        R"({"path":"/a","openedAt":"t"})",
    };
    for (const auto& text : bad) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the read.
        std::ofstream(file, std::ios::binary) << text;
        EXPECT_TRUE(files::read_recents(file).empty()) << text;
    }
    // An unknown key is skipped along with its nested "path", and trailing spaces are accepted.
    std::ofstream(file, std::ios::binary) << R"([{"extra":{"path":1},"path":"/a","openedAt":"t"}]  )";
    EXPECT_EQ(files::read_recents(file).size(), 1u);
    EXPECT_TRUE(files::read_recents(dir / "absent.json").empty());
}

TEST(Recents, Listing) {
    test::TempDir dir;
    auto file = dir / "recents.json";
    std::ofstream(dir / "ici.tolvix") << "x";
    // An entry whose file is gone stays listed, with exists false; a path ending in ".." has no
    // file name to show.
    files::write_recents(file, {{(dir / "ici.tolvix").string(), "t1"}, {"/nulle/part.tolvix", "t2"}, {"/a/..", "t3"}});
    auto list = files::recent_paths(file);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].fileName, "ici.tolvix");
    EXPECT_EQ(list[0].folder, dir.path().string());
    EXPECT_TRUE(list[0].exists);
    EXPECT_EQ(list[1].openedAt, "t2");
    EXPECT_FALSE(list[1].exists);
    EXPECT_EQ(list[2].fileName, "");
}

}  // namespace
}  // namespace tolvix
