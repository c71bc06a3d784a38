#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/connection.h"
#include "store/files/files.h"
#include "store/files/recovery.h"
#include "store/schema/schema.h"
#include "store/files/side_file.h"
#include "side_faults.h"
#include "store/workstation.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

// Runs the crash helper and returns once it reports "ready" (or has ended); -1 when it could not start.
pid_t start_helper(const std::vector<std::string>& args, bool& is_ready) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        std::vector<char*> argv{const_cast<char*>(TOLVIX_CRASH_HELPER)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string got;
    char c;
    while (got.size() < 6 && ::read(pipe_fds[0], &c, 1) == 1) got += c;
    ::close(pipe_fds[0]);
    is_ready = got == "ready\n";
    return pid;
}

void kill_helper(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void write_all(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

constexpr const char* kAddRow =
    "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) "
    "VALUES ('t1', '0612345678', '33612345678', 'FR', 1, 'x', 'x')";

class Recovery : public ::testing::Test {
protected:
    void SetUp() override { store::set_workstation_id("poste-ici"); }
    test::TempDir dir;
    fs::path work = dir / "work";

    const files::OrphanCopy* find(const std::vector<files::OrphanCopy>& list, const std::string& name) {
        for (const auto& o : list)
            if (o.fileName == name) return &o;
        return nullptr;
    }
};

TEST_F(Recovery, KilledCampaignComesBackWithItsUnsavedRows) {
    {
        auto doc = files::new_document(work);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(files::save_document(*doc, dir / "clients.tolvix"));
        files::close_document(std::move(*doc));
    }
    bool ready = false;
    pid_t edited = start_helper({"edit", work.string(), (dir / "clients.tolvix").string(), "3"}, ready);
    ASSERT_TRUE(ready);
    pid_t untitled = start_helper({"untitled", work.string()}, ready);
    ASSERT_TRUE(ready);
    auto live = files::new_document(work);
    ASSERT_TRUE(live);

    // While the helpers run, their copies are as alive as ours.
    EXPECT_TRUE(files::list_orphans(work).empty());
    kill_helper(edited);
    kill_helper(untitled);

    auto orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 2u);
    const auto* mine = find(orphans, "clients.tolvix");
    const auto* other = find(orphans, "Sans titre.tolvix");
    ASSERT_TRUE(mine && other);
    EXPECT_EQ(mine->rows, 3);
    EXPECT_EQ(mine->source, (dir / "clients.tolvix").string());
    ASSERT_TRUE(mine->modifiedAt);
    EXPECT_EQ(mine->modifiedAt->size(), 20u);
    EXPECT_EQ(mine->modifiedAt->back(), 'Z');
    EXPECT_EQ(other->rows, 1);
    EXPECT_FALSE(other->source);

    std::string other_id = other->id;
    auto recovered = files::recover_document(work, mine->id);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_EQ(recovered->path, dir / "clients.tolvix");
    EXPECT_TRUE(store::is_modified(*recovered));
    EXPECT_FALSE(recovered->lock_warning);
    auto count = recovered->conn.prepare("SELECT COUNT(*) FROM recipients");
    ASSERT_TRUE(count && count->step());
    EXPECT_EQ(count->integer(0), 3);

    ASSERT_TRUE(files::discard_recovery(work, other_id));
    EXPECT_FALSE(fs::exists(work / (other_id + ".db")));
    EXPECT_FALSE(fs::exists(work / (other_id + ".json")));

    // Both live campaigns, the recovered one included, are refused to a second recovery or a discard.
    for (const auto* doc : {&*recovered, &*live}) {
        std::string id = doc->work_path.stem().string();
        auto again = files::recover_document(work, id);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "Cette copie de récupération est en cours d’utilisation.");
        EXPECT_FALSE(files::discard_recovery(work, id));
        EXPECT_TRUE(fs::exists(doc->work_path));
    }
    EXPECT_TRUE(files::list_orphans(work).empty());
    files::close_document(std::move(*recovered));
    files::close_document(std::move(*live));
    EXPECT_TRUE(fs::is_empty(work));
}

// A large import writes its pages straight into the work copy under a rollback journal: the copy of a process
// killed in the middle must come back as it was before the import, not with half of it.
TEST_F(Recovery, ACopyKilledDuringALargeImportComesBackAsBeforeIt) {
    {
        auto doc = files::new_document(work);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->conn.exec("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, "
                                   "updated_at) VALUES ('t1', '0612345678', '33612345678', 'FR', 1, 'x', 'x')"));
        ASSERT_TRUE(files::save_document(*doc, dir / "clients.tolvix"));
        files::close_document(std::move(*doc));
    }
    auto schema = [](sqlite::Connection& conn) {
        std::vector<std::string> out;
        auto stmt = conn.prepare("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_schema ORDER BY 1");
        while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0));
        return out;
    };
    auto saved = files::open_connection(dir / "clients.tolvix", SQLITE_OPEN_READONLY);
    ASSERT_TRUE(saved);
    const auto before = schema(*saved);

    bool ready = false;
    pid_t importing = start_helper({"import", work.string(), (dir / "clients.tolvix").string(), "200000"}, ready);
    ASSERT_TRUE(ready);
    kill_helper(importing);

    // Without pages written over the copy, this would prove nothing.
    bool journal = false;
    for (const auto& entry : fs::directory_iterator(work)) journal |= entry.path().string().ends_with(".db-journal");
    ASSERT_TRUE(journal);

    auto orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 1u) << "listed even with its journal to play back";
    EXPECT_EQ(orphans[0].rows, 1);

    auto recovered = files::recover_document(work, orphans[0].id);
    ASSERT_TRUE(recovered) << recovered.error();
    auto count = recovered->conn.prepare("SELECT COUNT(*) FROM recipients");
    ASSERT_TRUE(count && count->step());
    EXPECT_EQ(count->integer(0), 1);
    auto check = recovered->conn.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step());
    EXPECT_EQ(check->text(0), "ok");
    EXPECT_EQ(schema(recovered->conn), before) << "the indexes the import took down are back";
    files::close_document(std::move(*recovered));
    EXPECT_TRUE(fs::is_empty(work)) << "no journal left behind";
}

TEST_F(Recovery, IdsAndUnreadableSidecars) {
    for (std::string id : {"", ".", "..", "a.b", "a/b", "..\\x", "été", "a b"}) {
        auto refused = files::recover_document(work, id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error(), "Copie de récupération inconnue.") << id;
        ASSERT_FALSE(files::discard_recovery(work, id));
    }
    auto absent = files::recover_document(work, "dabsent");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "Copie de récupération introuvable.");

    const std::pair<std::string, std::string> sidecars[] = {
        {"dtext", "pas du json"}, {"dnopid", R"({"source":null})"}, {"dtwice", R"({"pid":1,"pid":2})"},
        {"dneg", R"({"source":null,"pid":-1})"}, {"dstr", R"({"source":3,"pid":1})"},
    };
    {
        auto doc = files::new_document(work);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->conn.exec(kAddRow));
        ASSERT_TRUE(files::save_document(*doc, dir / "unused.tolvix"));
        files::close_document(std::move(*doc));
    }
    // Plain files stand in for crashed copies: a campaign database and a hand-written sidecar.
    for (const auto& [id, text] : sidecars) {
        fs::copy_file(dir / "unused.tolvix", work / (id + ".db"), fs::copy_options::overwrite_existing);
        write_all(work / (id + ".json"), text);
    }
    fs::copy_file(dir / "unused.tolvix", work / "dgood.db");
    write_all(work / "dgood.json", R"([null, 42])");
    auto orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].id, "dgood");
    EXPECT_EQ(orphans[0].fileName, "Sans titre.tolvix");
    for (const auto& [id, text] : sidecars) {
        auto refused = files::recover_document(work, id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error(), "Copie de récupération illisible.") << id;
    }
    auto untitled = files::recover_document(work, "dgood");
    ASSERT_TRUE(untitled) << untitled.error();
    EXPECT_FALSE(untitled->path);
    files::close_document(std::move(*untitled));
}

// A copy left as a new campaign was created, never saved, goes at the listing without a question; anything put
// in it, or a copy of a saved campaign, is still offered.
TEST_F(Recovery, AnUntouchedNewCampaignGoesWithoutAQuestion) {
    struct Case {
        std::string name;
        std::string change;
        bool offered;
    };
    const Case cases[] = {
        {"untouched", "", false},
        {"created with a sender", "UPDATE message SET sender = 'BOULANGERIE'", false},
        {"a recipient", kAddRow, true},
        {"a message", "UPDATE message SET text = 'Soldes ce week-end'", true},
        {"a message option", "UPDATE message SET strategy = 'notification'", true},
        {"a column added", "INSERT INTO columns (label, merge_key, position) VALUES ('Ville', 'ville', 99)", true},
        {"a column renamed", "UPDATE columns SET label = 'Société' WHERE position = (SELECT MIN(position) FROM columns)",
         true},
        {"a column widened", "UPDATE columns SET width = 180", true},
        {"a test number", "INSERT INTO test_numbers VALUES ('+33612345678')", true},
        {"a highlight label", "INSERT INTO highlight_labels VALUES (1, 'VIP')", true},
        {"a setting", R"(INSERT INTO settings VALUES ('campaignName', '"Soldes"'))", true},
    };
    for (const auto& c : cases) {
        fs::path copy;
        {
            auto doc = files::new_document(work);
            ASSERT_TRUE(doc) << c.name;
            if (!c.change.empty()) {
                ASSERT_TRUE(doc->conn.exec(c.change)) << c.name;
            }
            copy = doc->work_path;
        }  // the process dies: the copy stays, its sidecar no longer locked
        auto orphans = files::list_orphans(work);
        EXPECT_EQ(orphans.size(), c.offered ? 1u : 0u) << c.name;
        EXPECT_EQ(fs::exists(copy), c.offered) << c.name;
        EXPECT_EQ(fs::exists(fs::path(copy).replace_extension(".json")), c.offered) << c.name;
        for (const auto& o : orphans) ASSERT_TRUE(files::discard_recovery(work, o.id));
        EXPECT_TRUE(fs::is_empty(work)) << c.name;
    }
    // Saved once, then left as it was: the file is the user's, so its copy is still offered.
    {
        auto doc = files::new_document(work);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(files::save_document(*doc, dir / "vide.tolvix"));
    }
    auto orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].fileName, "vide.tolvix");
    EXPECT_EQ(orphans[0].rows, 0);
}

// A copy killed while open knows from its sidecar the file as it last read or wrote it: once another copy has
// saved the file, the recovered copy's save asks before replacing it; over an unchanged file it asks nothing.
TEST_F(Recovery, ARecoveredCopyAsksBeforeReplacingAFileSavedSince) {
    for (bool changed : {false, true}) {
        const fs::path target = dir / (changed ? "changee.tolvix" : "intacte.tolvix");
        const auto note = [](store::CampaignDoc& doc, const std::string& value) {
            ASSERT_TRUE(doc.conn.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('note', '" + value + "')"));
        };
        {
            auto doc = files::new_document(work);
            ASSERT_TRUE(doc);
            ASSERT_TRUE(files::save_document(*doc, target));
            files::close_document(std::move(*doc));
        }
        std::string id;
        {
            auto a = files::open_document(work, target);
            ASSERT_TRUE(a) << a.error();
            note(*a, "de A");
            ASSERT_TRUE(files::save_document(*a)) << "the sidecar follows the saves too";
            note(*a, "de A, non enregistré");
            id = a->work_path.stem().string();
            // A crash: the copy goes without its files being removed, and its sidecar's lock with its descriptor.
        }
        if (changed) {
            auto b = files::open_document(dir / "work-b", target);
            ASSERT_TRUE(b) << b.error();
            note(*b, "de B");
            ASSERT_TRUE(files::save_document(*b));
            files::close_document(std::move(*b));
        }
        auto recovered = files::recover_document(work, id);
        ASSERT_TRUE(recovered) << recovered.error();
        auto saved = files::save_document(*recovered);
        if (changed) {
            ASSERT_FALSE(saved) << "B's saved edit was replaced without a question";
            EXPECT_TRUE(files::changed_on_disk(saved.error())) << saved.error();
            ASSERT_TRUE(files::save_document(*recovered, std::nullopt, files::WhenChanged::replace));
        } else {
            EXPECT_TRUE(saved) << saved.error();
        }
        files::close_document(std::move(*recovered));
    }
}

// The sidecar is written again at each save and at each recovery: a process killed at any moment of that must
// leave it readable and, while the copy lives, locked. Another process looking meanwhile never finds it empty,
// cut or free; a copy whose sidecar it could not read would never be offered back.
TEST_F(Recovery, ASidecarBeingWrittenAgainIsAlwaysWholeAndLocked) {
    const fs::path target = dir / "suivie.tolvix";
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc);
    ASSERT_TRUE(files::save_document(*doc, target));
    const fs::path sidecar = fs::path(doc->work_path).replace_extension(".json");
    std::atomic<bool> done = false;
    int unreadable = 0, listed = 0, looks = 0;
    std::thread reader([&] {
        while (!done) {
            auto text = files::read_side_file(sidecar, 64 * 1024);
            auto info = text ? files::parse_work_info(*text) : std::nullopt;
            if (!info || info->source != target.string() || !info->stamp) ++unreadable;
            if (++looks % 32 == 0 && !files::list_orphans(work).empty()) ++listed;
        }
    });
    for (int i = 0; i < 500; ++i) files::rewrite_sidecar(*doc);
    done = true;
    reader.join();
    EXPECT_EQ(unreadable, 0) << "of " << looks << " looks";
    EXPECT_EQ(listed, 0) << "the live copy was offered for recovery";
    const std::string id = doc->work_path.stem().string();
    { store::CampaignDoc dies = std::move(*doc); }  // without its files being removed, and its lock goes
    auto orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans.front().id, id);
    EXPECT_FALSE(fs::exists(fs::path(sidecar).replace_extension(".json.new")));
    auto recovered = files::recover_document(work, id);
    ASSERT_TRUE(recovered) << recovered.error();
    EXPECT_TRUE(files::save_document(*recovered)) << "the stamp came back with the copy";
    files::close_document(std::move(*recovered));
    EXPECT_TRUE(fs::is_empty(work));
}

TEST(WorkInfo, Forms) {
    struct Case {
        std::string text;
        bool ok;
        std::optional<std::string> source;
    };
    const Case cases[] = {
        {R"({"source":"/a/b.tolvix","pid":12})", true, "/a/b.tolvix"},
        {R"({"pid":12,"extra":[1]})", true, std::nullopt},
        {R"(["/x",7])", true, "/x"},
        {R"({"source":"/a.tolvix","pid":3,"stamp":{"device":2049,"inode":77,"size":4096,"mtimeNs":-5}})", true,
         "/a.tolvix"},
        {R"({"source":"/a.tolvix","pid":3,"stamp":{"device":-1,"inode":77,"size":4096,"mtimeNs":5}})", true, "/a.tolvix"},
        {R"({"pid":4294967296})", false, std::nullopt},
        {R"({"pid":1.5})", false, std::nullopt},
        {R"([7])", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto info = files::parse_work_info(c.text);
        ASSERT_EQ(info.has_value(), c.ok) << c.text;
        if (info) {
            EXPECT_EQ(info->source, c.source) << c.text;
            // Only a stamp of whole numbers, the device and inode never negative, is one.
            const bool stamped = c.text.find("\"device\":2049") != std::string::npos;
            EXPECT_EQ(info->stamp, stamped ? std::optional(store::FileStamp{2049, 77, 4096, -5}) : std::nullopt) << c.text;
        }
    }
}

// Killing a save at any moment leaves the target whole: the old campaign or the new one.
TEST_F(Recovery, KilledSavesNeverCorruptTheTarget) {
    fs::path target = dir / "cible.tolvix";
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int kills = 0;
    for (int round = 0; round < 200; ++round) {
        bool ready = false;
        pid_t pid = start_helper({"save", work.string(), target.string()}, ready);
        ASSERT_TRUE(ready) << "round " << round;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        kill_helper(pid);
        ++kills;
        auto conn = files::open_connection(target, SQLITE_OPEN_READONLY);
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(schema::check_format(*conn)) << "round " << round;
        auto check = conn->prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check && check->step());
        ASSERT_EQ(check->text(0), "ok") << "round " << round;
    }
    EXPECT_EQ(kills, 200);
    // Each save clears the temporary files the killed ones left beside the target, and so does an open.
    auto opened = files::open_document(work, target);
    ASSERT_TRUE(opened) << opened.error();
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".cible.tolvix.")) << entry.path();
    files::close_document(std::move(*opened));
}

// A copy whose making a process left unfinished (an open, a take-in or a save's check killed, or cut short by
// the program's end) is told from one being made by its sidecar's lock, and goes at the next listing; so does
// a copy left without any sidecar by an older build, once older than any making.
TEST_F(Recovery, CopiesLeftHalfMadeGoAtTheNextListing) {
    auto making = files::work_copy_path(work);
    ASSERT_TRUE(making) << making.error();
    write_all(making->path, "des octets d'une copie à moitié faite");
    const fs::path sidecar = fs::path(making->path).replace_extension(".json");
    EXPECT_TRUE(files::list_orphans(work).empty());
    EXPECT_TRUE(fs::exists(making->path)) << "a copy still being made stays";
    making->making = store::OpenFile();  // its process ends
    EXPECT_TRUE(files::list_orphans(work).empty());
    EXPECT_FALSE(fs::exists(making->path));
    EXPECT_FALSE(fs::exists(sidecar));

    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    const fs::path lone = work / "dabcdefghij0123456789.db";
    const fs::path fresh = work / "d0123456789abcdefghij.db";
    const fs::path users = work / "mes-notes.db";
    for (const auto& path : {lone, fresh, users}) write_all(path, "x");
    write_all(fs::path(lone) += "-wal", "x");
    for (const auto& path : {lone, users}) fs::last_write_time(path, old);
    EXPECT_TRUE(files::list_orphans(work).empty());
    EXPECT_FALSE(fs::exists(lone));
    EXPECT_FALSE(fs::exists(fs::path(lone) += "-wal"));
    EXPECT_TRUE(fs::exists(fresh)) << "it may be an older build's copy being made";
    EXPECT_TRUE(fs::exists(users)) << "not a name this program gives";
}

// An edit may sit in the copy's log alone: the copy is dated by the later of the two.
TEST_F(Recovery, ACopyIsDatedByItsLogWhenTheLogIsLater) {
    bool ready = false;
    {
        auto doc = files::new_document(work);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(files::save_document(*doc, dir / "clients.tolvix"));
        files::close_document(std::move(*doc));
    }
    pid_t edited = start_helper({"edit", work.string(), (dir / "clients.tolvix").string(), "1"}, ready);
    ASSERT_TRUE(ready);
    kill_helper(edited);
    auto orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 1u);
    const fs::path copy = work / (orphans[0].id + ".db");
    const fs::path log = fs::path(copy) += "-wal";
    ASSERT_TRUE(fs::exists(log));
    const std::chrono::sys_seconds at{std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{3} +
                                      std::chrono::minutes{41}};
    const auto base = std::chrono::file_clock::from_sys(at);
    fs::last_write_time(copy, base);
    fs::last_write_time(log, base + std::chrono::seconds(114));
    orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].modifiedAt, "2026-03-04T03:42:54Z");
}

// A sidecar that cannot be read is no orphan to offer, and the listing goes on past it.
TEST_F(Recovery, UnreadableSidecarsAreSkipped) {
    {
        auto dead = files::new_document(work);
        ASSERT_TRUE(dead);
        ASSERT_TRUE(dead->conn.exec(kAddRow));
    }
    using test::SideFault;
    struct Case {
        std::string id;
        std::optional<SideFault> fault;
        std::string cut_text;
    } cases[] = {
        {"dossier", SideFault::Folder, ""},
        {"tube", SideFault::Fifo, ""},
        {"illisible", SideFault::ReadFault, ""},
        {"enorme", SideFault::Huge, ""},
        {"coupe", std::nullopt, R"({"source":"/a.tolvix","pi)"},
    };
    for (const auto& c : cases) {
        write_all(work / (c.id + ".db"), "");
        fs::path sidecar = work / (c.id + ".json");
        if (c.fault)
            test::make_side_fault(*c.fault, sidecar);
        else
            write_all(sidecar, c.cut_text);
    }
    ASSERT_TRUE(test::read_fails(work / "illisible.json"));
    auto orphans = files::list_orphans(work);
    ASSERT_EQ(orphans.size(), 1u);
    EXPECT_EQ(orphans[0].fileName, "Sans titre.tolvix");
    for (const auto& c : cases) EXPECT_FALSE(files::recover_document(work, c.id)) << c.id;
}

}  // namespace
}  // namespace tolvix
