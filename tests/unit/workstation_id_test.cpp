/*
 * Checks how a workstation identifier is kept in the file poste.id: a usable one is read back
 * trimmed, and otherwise a new token is written and returned. The caller supplies a candidate
 * token on each call, and the tests compare the answer with the file's content, including when
 * threads race or the folder cannot be made.
 */
#include "platform/workstation_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "store/token.h"
#include "temp_dir.h"

using tolvix::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A fresh token is drawn at every call, so two equal answers can only come from what was stored.
std::string workstation_id(const fs::path& folder) {
    return tolvix::platform::workstation_id(folder, tolvix::store::new_token());
}

void write_file(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool looks_new(const std::string& id) { return id.size() == 21 && id[0] == 'd'; }

}  // namespace

TEST(WorkstationId, ReadsBackWhatTheFileHoldsTrimmed) {
    struct Case {
        const char* content;
        const char* expected;
    } cases[] = {
        {"\n  dabcdefghij0123456789\n", "dabcdefghij0123456789"},
        {"PC-COMPTA-02", "PC-COMPTA-02"},
        {"\tposte de Zoé \r\n", "poste de Zoé"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "poste.id", c.content);
        EXPECT_EQ(workstation_id(dir.path()), c.expected) << c.content;
        EXPECT_EQ(read_file(dir / "poste.id"), c.content) << "a readable identifier is never rewritten";
    }
}

TEST(WorkstationId, UnusableFilesAreReplacedByANewIdentifier) {
    // In turn: nothing, only white space, bytes that are not UTF-8, and text that ends inside a
    // two-byte sequence.
    for (const char* content : {"", "  \n\t", "\xff\xfe\x41", "ab\xc3"}) {
        TempDir dir;
        write_file(dir / "poste.id", content);
        std::string id = workstation_id(dir.path());
        EXPECT_TRUE(looks_new(id)) << id;
        EXPECT_EQ(read_file(dir / "poste.id"), id);
    }
}

TEST(WorkstationId, CreatesMissingFoldersAndKeepsItsAnswer) {
    TempDir dir;
    fs::path folder = dir / "a/b/c";
    std::string first = workstation_id(folder);
    EXPECT_TRUE(looks_new(first));
    EXPECT_EQ(read_file(folder / "poste.id"), first);
    // The second call offers another token, yet the stored one wins.
    EXPECT_EQ(workstation_id(folder), first);
    // Nothing but the identifier is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(WorkstationId, RacingFirstCallsAgreeOnOneIdentifier) {
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        std::vector<std::string> ids(8);
        std::vector<std::thread> threads;
        // Eight threads each bring their own token, and all must return the one that was kept. The
        // vector is sized beforehand, so each thread writes to its own element.
        for (auto& id : ids) threads.emplace_back([&] { id = workstation_id(dir.path()); });
        for (auto& t : threads) t.join();
        for (const auto& id : ids) ASSERT_EQ(id, ids[0]) << "round " << round;
        EXPECT_EQ(read_file(dir / "poste.id"), ids[0]);
        // A single entry means that the losing threads leave no file of their own behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(WorkstationId, AnUnwritableFolderStillGivesAnIdentifier) {
    TempDir dir;
    // A plain file blocks the path even for root, whom permissions would not stop.
    write_file(dir / "file", "x");
    // A folder that cannot be created: its would-be parent is a file.
    std::string id = workstation_id(dir / "file/sub");
    EXPECT_TRUE(looks_new(id));
}
