/*
 * Checks the lock files that tell one user that another has a campaign open. An owner text of the
 * form "name (pid, workstation)" is parsed, judged to be ours or not, written by take_lock and
 * deleted by release_lock. Whose lock it is decides both whether taking it gives a warning and
 * whether releasing it deletes the file. The fixture fixes the workstation and several tests fix
 * the user name through the environment, so the results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/files/lock_file.h"
#include "store/workstation.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

const std::string kHere = "poste-ici";

class LockFile : public ::testing::Test {
protected:
    void SetUp() override { store::set_workstation_id(kHere); }
};

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// caller looks at the file.
void write_all(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string pid() { return std::to_string(::getpid()); }

std::string warning_for(const std::string& owner) {
    return "Ce fichier semble déjà ouvert par " + owner +
           " (sur ce poste ou un autre). Si vous enregistrez tous les deux, les dernières modifications "
           "enregistrées remplaceront les autres.";
}

TEST_F(LockFile, ParseOwnerText) {
    struct Case {
        std::string text, name, pid;
        std::optional<std::string> workstation;
    };
    // The last parenthesised group holds the pid and workstation, so "Jean (Paris)" stays whole as
    // a name. Within the group the first comma splits, which leaves "a, b" as one workstation.
    // Without a group the pid is empty and the workstation is absent.
    const Case cases[] = {
        {"  agent7 (8123, poste-b)\n", "agent7", "8123", "poste-b"},
        {"agent7 (8123)", "agent7", "8123", std::nullopt},
        {"agent7", "agent7", "", std::nullopt},
        {"Jean (Paris) (42, p))", "Jean (Paris)", "42", "p"},
        {"x (1, a, b)", "x", "1", "a, b"},
        {"   ", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto owner = files::parse_owner_text(c.text);
        EXPECT_EQ(owner.name, c.name) << c.text;
        EXPECT_EQ(owner.pid, c.pid) << c.text;
        EXPECT_EQ(owner.workstation, c.workstation) << c.text;
    }
}

TEST_F(LockFile, UserNameOrder) {
    {
        test::ScopedEnv a("USERNAME", "agent7"), b("USER", "other");
        EXPECT_EQ(files::user_name(), "agent7");
    }
    {
        // A variable that is set but empty still counts as the answer, and USER is not consulted.
        test::ScopedEnv a("USERNAME", ""), b("USER", "other");
        EXPECT_EQ(files::user_name(), "");
    }
    {
        // These bytes are not valid UTF-8, so the name is passed over and USER is used.
        test::ScopedEnv a("USERNAME", "\xff\xfe"), b("USER", "other");
        EXPECT_EQ(files::user_name(), "other");
    }
    {
        test::ScopedEnv a("USERNAME", nullptr), b("USER", nullptr);
        EXPECT_EQ(files::user_name(), "un autre utilisateur");
    }
}

TEST_F(LockFile, WhoseLockItIs) {
    test::ScopedEnv a("USERNAME", "moi"), b("USER", nullptr);
    struct Case {
        std::string text;
        bool ours;
    };
    // A matching workstation is enough, whatever the name and pid. A different workstation rules
    // the lock out even when the pid is ours. When the workstation is blank or absent, our pid
    // makes it ours, and so does our user name in the cases without a workstation.
    const Case cases[] = {
        {"autre (1, " + kHere + ")", true},           // this workstation, an earlier run
        {"agent7 (8123, poste-b)", false},
        {"agent7 (" + pid() + ", poste-b)", false},   // another machine's process with our pid
        {"agent7 (" + pid() + ", )", true},
        {"agent7 (8123, )", false},                    // a never-set workstation matches nothing
        {"agent7 (8123)", false},
        {"moi (8123)", true},
        {"agent7 (" + pid() + ")", true},
        {"moi", true},
        {"   ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(files::lock_is_ours(c.text), c.ours) << c.text;
}

TEST_F(LockFile, TakeWarnsOnceForAnotherOwnerAndRewrites) {
    test::ScopedEnv a("USERNAME", "moi");
    test::TempDir dir;
    // The space and accent check that the lock name takes the file name unchanged: ".~lock."
    // before it, extension included, and "#" after it.
    auto campaign = dir / "Été 2026.tolvix";
    auto lock = dir / ".~lock.Été 2026.tolvix#";

    struct Case {
        std::optional<std::string> existing;
        std::optional<std::string> warning;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"agent7 (8123, poste-b)", warning_for("agent7")},
        {"   ", warning_for("un autre utilisateur")},
        {"ancien (99, " + kHere + ")", std::nullopt},
    };
    for (const auto& c : cases) {
        // The previous round left a lock of our own, which has to go before the case without an
        // existing file means anything.
        std::filesystem::remove(lock);
        if (c.existing) write_all(lock, *c.existing);
        auto taken = files::take_lock(campaign);
        ASSERT_EQ(taken.lock_path, lock);
        EXPECT_EQ(taken.warning, c.warning) << c.existing.value_or("(none)");
        // The lock carries our identity even after a warning, so the latest to open the campaign
        // becomes its recorded owner.
        EXPECT_EQ(read_all(lock), "moi (" + pid() + ", " + kHere + ")");
    }
    // Joining an empty name gives a path without a file name, for which no lock can be named.
    EXPECT_FALSE(files::take_lock(dir.path() / "").lock_path);
}

TEST_F(LockFile, ReleaseDeletesOnlyOurs) {
    test::TempDir dir;
    auto campaign = dir / "c.tolvix";
    auto taken = files::take_lock(campaign);
    ASSERT_TRUE(taken.lock_path && std::filesystem::exists(*taken.lock_path));
    files::release_lock(*taken.lock_path);
    EXPECT_FALSE(std::filesystem::exists(*taken.lock_path));

    // The pid is ours but the workstation is not, so release must leave the file and its text
    // alone.
    write_all(*taken.lock_path, "agent7 (" + pid() + ", poste-b)");
    files::release_lock(*taken.lock_path);
    EXPECT_EQ(read_all(*taken.lock_path), "agent7 (" + pid() + ", poste-b)");
    // Nothing is asserted here; an exception for the missing file would fail the test.
    files::release_lock(dir / "missing#");
}

TEST_F(LockFile, UnwritableFolderNeverBlocks) {
    test::TempDir dir;
    // A folder that cannot take the lock file: missing here, read-only below when the permissions apply.
    auto missing = files::take_lock(dir / "absent" / "c.tolvix");
    EXPECT_FALSE(missing.warning);
    // Trying to take the lock must not create the folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    // Root is not held back by permission bits, so the read-only half would prove nothing.
    if (::geteuid() == 0) return;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    auto taken = files::take_lock(dir / "c.tolvix");
    // Write permission comes back before the checks and before the temporary directory goes away.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(taken.warning);
    EXPECT_FALSE(std::filesystem::exists(dir / ".~lock.c.tolvix#"));
}

}  // namespace
}  // namespace tolvix
