/*
 * Follows campaign files through their life on disk: creation, saving, opening, sharing between
 * copies and closing. An open campaign is a work copy in the work folder with a JSON sidecar, and
 * once it has a path, a lock file stands beside the user's file; edits reach that file through a
 * save or a sendings write. The tests therefore compare folder listings, raw bytes, file stamps
 * and database contents before and after each step. Where two copies share one file, each has its
 * own work folder and the order of their writes decides what the other must take in. Campaigns are
 * closed explicitly, since closing removes the work files and the lock.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "store/blocklist_marks.h"
#include "store/columns.h"
#include "store/connection.h"
#include "base/test_points.h"
#include "store/files/files.h"
#include "store/files/side_file.h"
#include "store/files/lock_file.h"
#include "store/rows.h"
#include "store/schema/schema.h"
#include "store/sendings.h"
#include "store/states.h"
#include "store/workstation.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that headers and damaged pages come through unchanged. A file that cannot be
// opened reads as an empty string, so a comparison with expected text then fails by itself.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because a directory is listed in no defined order. A missing folder gives an empty list,
// so a work folder never created and one left empty compare alike.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The key is pasted into the SQL, so it must be a plain word without quotes. A key with no row
// gives "(none)", which differs from a stored empty text.
std::string setting(store::CampaignDoc& doc, const std::string& key) {
    auto stmt = doc.conn.prepare("SELECT value FROM settings WHERE key = '" + key + "'");
    EXPECT_TRUE(stmt);
    auto row = stmt->step();
    EXPECT_TRUE(row);
    return *row ? stmt->text(0) : std::string("(none)");
}

class CampaignFiles : public ::testing::Test {
protected:
    void SetUp() override { store::set_workstation_id("poste-ici"); }
    test::TempDir dir;
    // The work folder lies inside dir, which is why "work" appears in listings of the user's
    // folder. It is built from dir, so dir must stay declared before it.
    fs::path work = dir / "work";

    // Creates a campaign holding one 'note' setting and saves it to target. The document comes
    // back still open, with its lock file in place, so the caller must close it. The checks are
    // EXPECT because a fatal gtest assertion cannot be used in a function that returns a value.
    store::CampaignDoc saved_campaign(const fs::path& target, const std::string& value) {
        auto doc = files::new_document(work);
        EXPECT_TRUE(doc) << doc.error();
        EXPECT_TRUE(doc->conn.exec("INSERT INTO settings (key, value) VALUES ('note', '" + value + "')"));
        auto saved = files::save_document(*doc, target);
        EXPECT_TRUE(saved) << saved.error();
        return std::move(*doc);
    }
};

TEST_F(CampaignFiles, NewCampaignIsUntitledWithDefaultColumns) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    auto columns = store::list_columns(*doc);
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ((*columns)[0].label, "Nom");
    EXPECT_EQ((*columns)[1].label, "Prénom");
    EXPECT_FALSE(store::is_modified(*doc));
    EXPECT_EQ(files::display_name(*doc), "Sans titre.tolvix");
    // The sidecar shares the work copy's name with a .json extension. An untitled campaign has a
    // null source, and the process id tells which process has it open.
    EXPECT_EQ(read_all(fs::path(doc->work_path).replace_extension(".json")),
              "{\"source\":null,\"pid\":" + std::to_string(::getpid()) + "}");
}

TEST_F(CampaignFiles, SaveOpenAndCloseRoundTrip) {
    // The name has no extension, so the save adds one; the document's path and the lock file's
    // name both follow the completed name.
    auto doc = saved_campaign(dir / "campagne", "un");
    EXPECT_EQ(doc.path, dir / "campagne.tolvix");
    EXPECT_EQ(doc.lock_path, dir / ".~lock.campagne.tolvix#");
    EXPECT_FALSE(store::is_modified(doc));
    ASSERT_TRUE(doc.disk_stamp);
    // A save's sidecar knows the file's stamp before the rename too, should the process end in between.
    const auto sidecar = [&](std::optional<store::FileStamp> previous = std::nullopt) {
        const auto stamp = [](std::string_view key, const store::FileStamp& s) {
            return ",\"" + std::string(key) + "\":{\"device\":" + std::to_string(s.device) + ",\"inode\":" +
                   std::to_string(s.inode) + ",\"size\":" + std::to_string(s.size) + ",\"mtimeNs\":" +
                   std::to_string(s.mtime_ns) + "}";
        };
        return "{\"source\":\"" + doc.path->string() + "\",\"pid\":" + std::to_string(::getpid()) +
               stamp("stamp", *doc.disk_stamp) + (previous ? stamp("previous", *previous) : std::string()) + "}";
    };
    EXPECT_EQ(read_all(fs::path(doc.work_path).replace_extension(".json")), sidecar());

    // A second save to the same path keeps the lock file; a save elsewhere moves it.
    ASSERT_TRUE(doc.conn.exec("UPDATE settings SET value = 'deux' WHERE key = 'note'"));
    // Copied before the save, which gives the document a new stamp; the sidecar must then hold
    // both, the old one as "previous".
    const store::FileStamp first = *doc.disk_stamp;
    ASSERT_TRUE(files::save_document(doc));
    EXPECT_TRUE(fs::exists(dir / ".~lock.campagne.tolvix#"));
    EXPECT_NE(*doc.disk_stamp, first);
    EXPECT_EQ(read_all(fs::path(doc.work_path).replace_extension(".json")), sidecar(first)) << "the sidecar follows each save";
    // Saving elsewhere keeps the ".db" extension as given, drops the lock beside the first file
    // and takes one beside the new. The first file itself stays where it is, with the value of its
    // last save.
    ASSERT_TRUE(files::save_document(doc, dir / "autre.db"));
    EXPECT_FALSE(fs::exists(dir / ".~lock.campagne.tolvix#"));
    EXPECT_TRUE(fs::exists(dir / ".~lock.autre.db#"));
    EXPECT_NE(read_all(fs::path(doc.work_path).replace_extension(".json")).find("autre.db"), std::string::npos);
    // Closing empties the work folder and removes the lock, and leaves the two saved files.
    files::close_document(std::move(doc));
    EXPECT_EQ(names_in(work), std::vector<std::string>{});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"autre.db", "campagne.tolvix", "work"}));

    // The first file holds "deux" from the second save, and no lock was left beside it, so it
    // opens without a warning.
    auto opened = files::open_document(work, dir / "campagne.tolvix");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(setting(*opened, "note"), "deux");
    EXPECT_FALSE(opened->lock_warning);
    EXPECT_EQ(files::display_name(*opened), "campagne.tolvix");
    files::close_document(std::move(*opened));
    EXPECT_EQ(names_in(work), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / ".~lock.campagne.tolvix#"));
}

// Holds the modification time beside the bytes, so that a rewrite with identical contents still
// shows as a change.
struct FileState {
    std::string bytes;
    std::int64_t mtime_ns;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Seconds and nanoseconds are joined into one number in 64 bits, so two writes within the same
    // second can be told apart.
    return {read_all(path), std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

TEST_F(CampaignFiles, OpeningLeavesTheUsersFileAsItWas) {
    auto doc = saved_campaign(dir / "campagne.tolvix", "avant");
    files::close_document(std::move(doc));
    const FileState before = state_of(dir / "campagne.tolvix");

    auto opened = files::open_document(work, dir / "campagne.tolvix");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(setting(*opened, "note"), "avant");
    // This edit goes to the work copy. Closing without a save drops it, and the user's file must
    // have kept both its bytes and its time.
    ASSERT_TRUE(opened->conn.exec("UPDATE settings SET value = 'après' WHERE key = 'note'"));
    // Only the lock file beside it: no journal, -wal or -shm of the work copy's connection.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".~lock.campagne.tolvix#", "campagne.tolvix", "work"}));
    files::close_document(std::move(*opened));
    EXPECT_TRUE(state_of(dir / "campagne.tolvix") == before);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"campagne.tolvix", "work"}));
}

// A file saved while a send ran holds its rows pending; that send is gone once the file is opened again.
TEST_F(CampaignFiles, OpeningFinishesTheSendingsLeftPendingAsTheSendWould) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 1; i <= 3; ++i) {
        // The first insertion has no group; its id then becomes the group of the two batches after
        // it.
        auto id = store::insert_sending(*doc, {.group = ids.empty() ? std::nullopt : std::optional(ids[0]), .kind = "real",
                                               .campaign_name = "Soldes", .requested_at = "2026-03-09T09:00:00Z", .scheduled_for = std::nullopt,
                                               .nb_requested = 1000, .batch_index = i, .batch_count = 3, .snapshot = "{}"});
        ASSERT_TRUE(id) << id.error();
        ids.push_back(*id);
    }
    // Batch 1 gets the service's answer, batch 2 gets the text saying it may have left, and batch
    // 3 gets nothing, as if its request had never been posted. The file is saved in that state.
    ASSERT_TRUE(store::set_sending_outcome(*doc, ids[0], {.api_sending_id = "70001", .status = "sent", .nb_ok = 1000, .total_cost = 45, .error = std::nullopt}));
    ASSERT_TRUE(store::set_unconfirmed_error(*doc, ids[1], "peut-être parti"));
    ASSERT_TRUE(files::save_document(*doc, dir / "envoi.tolvix"));
    files::close_document(std::move(*doc));

    auto opened = files::open_document(work, dir / "envoi.tolvix");
    ASSERT_TRUE(opened) << opened.error();
    auto rows = store::list_sendings(*opened);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u) << "the request never posted goes";
    const SendingRecord& kept = (*rows)[0];
    // Batch 2 becomes an error with zero reached and zero cost, keeps its text and has no service
    // id. It comes before batch 1 in this list, so the indexes below rely on that order.
    EXPECT_EQ(std::tuple(kept.batchIndex, kept.status, kept.error, kept.nbOk, kept.totalCost, kept.apiSendingId),
              std::tuple(std::optional<std::int64_t>(2), std::string("error"), std::optional<std::string>("peut-être parti"),
                         std::optional<std::int64_t>(0), std::optional<double>(0), std::optional<std::string>()));
    EXPECT_EQ(std::tuple((*rows)[1].status, (*rows)[1].nbOk), std::tuple(std::string("sent"), std::optional<std::int64_t>(1000)));
    // Opening has changed rows in the work copy, but this must not count as an edit of the user's.
    EXPECT_FALSE(store::is_modified(*opened)) << "as the file opened";
    files::close_document(std::move(*opened));
}

// A pending row is removed at opening only when nothing says the service took it: its id, or the recipients
// recorded for it, keep it (a file of another tool or version may hold one without the other).
TEST_F(CampaignFiles, OpeningKeepsEveryPendingRowTheServiceTook) {
    struct Case {
        const char* what;
        std::optional<std::string> api_id;
        bool recorded;
        std::optional<std::string> error;
        std::optional<std::string> status_after;  // none: removed
    };
    // Either the service's id or a recorded recipient is enough to keep a row pending. The
    // may-have-left text alone turns it into an error, yet beside an id the row stays pending,
    // because the id still allows its statuses to be fetched.
    const Case cases[] = {
        {"neither id nor recipients", std::nullopt, false, std::nullopt, std::nullopt},
        {"the service's id", "80001", false, std::nullopt, "pending"},
        {"recorded recipients", std::nullopt, true, std::nullopt, "pending"},
        {"the service's id and recorded recipients", "80002", true, std::nullopt, "pending"},
        {"the may-have-left text", std::nullopt, false, "peut-être parti", "error"},
        {"the may-have-left text and the service's id", "80003", false, "peut-être parti", "pending"},
    };
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(store::insert_recipients(*doc, {RowIn{"+33612345678", {}}}, std::nullopt));
    std::string tok;
    {
        // The recorded recipients below need the token of a real row. The block lets the statement
        // go before the insertions start.
        auto token = doc->conn.prepare("SELECT token FROM recipients");
        ASSERT_TRUE(token && *token->step());
        tok = token->text(0);
    }
    for (const Case& c : cases) {
        // The case's label is stored as the campaign name, which is how its row is found again
        // after the file has been reopened.
        auto id = store::insert_sending(*doc, {.group = std::nullopt, .kind = "real", .campaign_name = c.what,
                                               .requested_at = "2026-03-09T09:00:00Z", .scheduled_for = std::nullopt,
                                               .nb_requested = 1, .batch_index = 1, .batch_count = 1, .snapshot = "{}"});
        ASSERT_TRUE(id) << id.error();
        const sqlite::Value values[] = {*id, c.api_id ? sqlite::Value(*c.api_id) : sqlite::Value(),
                                        c.error ? sqlite::Value(*c.error) : sqlite::Value()};
        // Writes the id and the text directly, leaving the status alone. Going through
        // set_sending_outcome would also set a status, and the row would no longer be pending. The
        // values are bound by number: ?1 is the row's id although it comes last in the text.
        auto set = doc->conn.prepare("UPDATE sendings SET api_sending_id = ?2, error = ?3 WHERE id = ?1");
        ASSERT_TRUE(set && set->bind_all(values) && set->run());
        if (c.recorded) {
            ASSERT_TRUE(store::insert_sending_recipients(*doc, *id, {{tok, "+33612345678", "ok", std::nullopt, 0.045}}));
        }
    }
    ASSERT_TRUE(files::save_document(*doc, dir / "attente.tolvix"));
    files::close_document(std::move(*doc));

    auto opened = files::open_document(work, dir / "attente.tolvix");
    ASSERT_TRUE(opened) << opened.error();
    auto rows = store::list_sendings(*opened);
    ASSERT_TRUE(rows) << rows.error();
    for (const Case& c : cases) {
        // Searches by label and not by position, since one of the rows is gone after opening.
        auto kept = std::ranges::find(*rows, std::string(c.what), &SendingRecord::campaignName);
        if (!c.status_after) {
            EXPECT_EQ(kept, rows->end()) << c.what;
            continue;
        }
        ASSERT_NE(kept, rows->end()) << c.what;
        EXPECT_EQ(kept->status, *c.status_after) << c.what;
        EXPECT_EQ(kept->apiSendingId, c.api_id) << c.what << ": the id is what its statuses are fetched by";
    }
    // The recipient recorded for a kept row stays sent, so the next send leaves it out.
    auto sent = opened->conn.prepare("SELECT COUNT(*) FROM sending_recipients");
    ASSERT_TRUE(sent && *sent->step());
    // Two of the cases record the same recipient, each under its own sending, which makes two
    // rows.
    EXPECT_EQ(sent->integer(0), 2);
    files::close_document(std::move(*opened));
}

// Two copies' requests in the same second with the same name, batch and size are two sendings of the service:
// a save over the file that holds the other's keeps both, each with its id and its own results.
TEST_F(CampaignFiles, ASaveOverAChangedFileKeepsEachSendingOfTheServiceApart) {
    const fs::path file = dir / "deux.tolvix";
    auto a = files::new_document(work);
    ASSERT_TRUE(a) << a.error();
    std::vector<RowIn> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(RowIn{"+3361234560" + std::to_string(i), {}});
    ASSERT_TRUE(store::insert_recipients(*a, rows, std::nullopt));
    ASSERT_TRUE(files::save_document(*a, file));
    // A separate work folder makes b a second copy of the campaign, opened from the same file
    // while a is still open.
    auto b = files::open_document(dir / "work-b", file);
    ASSERT_TRUE(b) << b.error();
    // Each copy sends five of the ten, in one request of the same look.
    const auto send = [](store::CampaignDoc& doc, const std::string& api_id, int from) {
        auto id = store::insert_sending(doc, {.group = std::nullopt, .kind = "real", .campaign_name = "Soldes",
                                              .requested_at = "2026-03-09T09:00:00Z", .scheduled_for = std::nullopt,
                                              .nb_requested = 5, .batch_index = 1, .batch_count = 1, .snapshot = "{}"});
        ASSERT_TRUE(id) << id.error();
        ASSERT_TRUE(store::set_sending_outcome(doc, *id, {.api_sending_id = api_id, .status = "sent", .nb_ok = 5, .total_cost = 0.225, .error = std::nullopt}));
        auto tokens = doc.conn.prepare("SELECT token, msisdn FROM recipients ORDER BY id LIMIT 5 OFFSET ?1");
        ASSERT_TRUE(tokens && tokens->bind(1, std::int64_t{from}));
        std::vector<store::SendingResult> results;
        while (*tokens->step()) results.push_back({tokens->text(0), tokens->text(1), "ok", std::nullopt, 0.045});
        ASSERT_TRUE(store::insert_sending_recipients(doc, *id, results));
    };
    // b sends to rows 1 to 5 and a to rows 6 to 10, so no recipient is shared and a mixed-up
    // result would show in the counts.
    send(*b, "901", 0);
    send(*a, "902", 5);
    // a saves first. The file then no longer carries the stamp b knows, so b's plain save is
    // refused with an error that changed_on_disk recognises, and the save goes through once
    // replacing is asked for.
    ASSERT_TRUE(files::save_document(*a));
    auto asked = files::save_document(*b);
    ASSERT_FALSE(asked);
    ASSERT_TRUE(files::changed_on_disk(asked.error())) << asked.error();
    ASSERT_TRUE(files::save_document(*b, std::nullopt, files::WhenChanged::replace));
    files::close_document(std::move(*a));
    files::close_document(std::move(*b));

    auto opened = files::open_document(work, file);
    ASSERT_TRUE(opened) << opened.error();
    std::vector<std::pair<std::string, std::int64_t>> got;
    {
        // The left join keeps a sending that has lost its results as a row with count 0, so that
        // loss would appear in the comparison instead of removing the row.
        auto listed = opened->conn.prepare(
            "SELECT s.api_sending_id, COUNT(sr.token) FROM sendings s LEFT JOIN sending_recipients sr ON sr.sending_id = "
            "s.id GROUP BY s.id ORDER BY s.api_sending_id");
        ASSERT_TRUE(listed);
        while (*listed->step()) got.emplace_back(listed->text(0), listed->integer(1));
    }
    // b's save must have kept a's sending 902 from the file beside its own 901, each with five
    // results.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"901", 5}, {"902", 5}}));
    files::close_document(std::move(*opened));
}

// The « envoyé » marks and their resets travel by token through the file, written with the sendings on their
// own: a copy counts another's marks as sent, and sends again to whom another copy reset, and to nobody else.
TEST_F(CampaignFiles, MarksAndResetsTravelByTokenThroughTheFile) {
    const fs::path file = dir / "marques.tolvix";
    auto a = files::new_document(work);
    ASSERT_TRUE(a) << a.error();
    std::vector<RowIn> rows;
    for (int i = 0; i < 12; ++i) rows.push_back(RowIn{"+336123456" + std::to_string(10 + i), {}});
    ASSERT_TRUE(store::insert_recipients(*a, rows, std::nullopt));
    ASSERT_TRUE(files::save_document(*a, file));
    auto b = files::open_document(dir / "work-b", file);
    ASSERT_TRUE(b) << b.error();
    // kAlreadySent is an SQL condition spliced into the query, where recipients goes by the alias
    // r.
    const auto sent_count = [](store::CampaignDoc& doc) {
        auto stmt = doc.conn.prepare("SELECT COUNT(*) FROM recipients r WHERE " + std::string(store::kAlreadySent));
        EXPECT_TRUE(stmt && *stmt->step());
        return stmt ? stmt->integer(0) : -1;
    };
    // A reaches the first ten.
    auto id = store::insert_sending(*a, {.group = std::nullopt, .kind = "real", .campaign_name = "Soldes",
                                         .requested_at = "2026-03-09T09:00:00Z", .scheduled_for = std::nullopt,
                                         .nb_requested = 10, .batch_index = 1, .batch_count = 1, .snapshot = "{}",
                                         .token = "dsoldes00000000000001", .owner = store::owner_of(a->work_path)});
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(store::set_sending_outcome(*a, *id, {.api_sending_id = "70001", .status = "sent", .nb_ok = 10, .total_cost = 0.45, .error = std::nullopt}));
    {
        auto tokens = a->conn.prepare("SELECT token, msisdn FROM recipients ORDER BY id LIMIT 10");
        ASSERT_TRUE(tokens);
        std::vector<store::SendingResult> results;
        while (*tokens->step()) results.push_back({tokens->text(0), tokens->text(1), "ok", std::nullopt, 0.045});
        ASSERT_TRUE(store::insert_sending_recipients(*a, *id, results));
    }
    // Puts the sending in the shared file without a full save; b can then take it in while both
    // copies stay open.
    ASSERT_TRUE(files::write_sendings(*a));

    // B takes it in, resets three of the ten and marks the other two « envoyé » by hand, and writes only that.
    auto taken = files::take_in_file_sendings(*b);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(taken->reached, 10);
    // Ids 1 to 3 are among the ten reached and 11 and 12 are not, so b counts 10 - 3 + 2 = 9 as
    // sent.
    ASSERT_TRUE(store::set_sent_marks(*b, TargetIds{{1, 2, 3}}, false));
    ASSERT_TRUE(store::set_sent_marks(*b, TargetIds{{11, 12}}, true));
    EXPECT_EQ(sent_count(*b), 9);
    ASSERT_TRUE(files::write_sendings(*b));

    taken = files::take_in_file_sendings(*a);
    ASSERT_TRUE(taken) << taken.error();
    // a learns of the two marks and, through the resets, stops counting three of its own: it
    // arrives at 9 as b did.
    EXPECT_EQ(taken->marked, 2);
    EXPECT_EQ(sent_count(*a), 9) << "the three reset count as not sent here too";
    const auto notice = files::take_in_notice(*a);
    ASSERT_TRUE(notice);
    // The notice speaks of the two marks and leaves the resets out. The spaces inside the
    // quotation marks are no-break spaces, written as escapes so that they stay visible here.
    EXPECT_EQ(*notice, "Une autre copie de la campagne a marqué 2 destinataires «\u00A0envoyé\u00A0» : ils comptent désormais "
                       "comme déjà envoyés ici aussi.");
    // A copy opened from the file now reads the same.
    auto c = files::open_document(dir / "work-c", file);
    // Opening from the file must give the same count as taking the sendings in step by step.
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(sent_count(*c), 9);
    for (auto* doc : {&*a, &*b, &*c}) files::close_document(std::move(*doc));
}

TEST_F(CampaignFiles, AFileThatLacksNothingIsNotWrittenAgain) {
    const fs::path file = dir / "en-cours.tolvix";
    auto a = files::new_document(work);
    ASSERT_TRUE(a) << a.error();
    std::vector<RowIn> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(RowIn{"+336123456" + std::to_string(10 + i), {}});
    ASSERT_TRUE(store::insert_recipients(*a, rows, std::nullopt));
    ASSERT_TRUE(files::save_document(*a, file));
    auto b = files::open_document(dir / "work-b", file);
    ASSERT_TRUE(b) << b.error();
    // Builds a JSON array of the recipients' tokens, such as ["t1","t2"]. The text starts as one
    // bracket, so a size above 1 means a token is already in and a comma is due.
    std::string intent = "[";
    {
        auto tokens = a->conn.prepare("SELECT token FROM recipients ORDER BY id");
        ASSERT_TRUE(tokens);
        while (*tokens->step()) intent += (intent.size() > 1 ? ",\"" : "\"") + tokens->text(0) + "\"";
    }
    intent += "]";
    // The sending carries its token, its owner and the recipients it is meant for, but no outcome:
    // it stands for a request still under way.
    auto id = store::insert_sending(*a, {.group = std::nullopt, .kind = "real", .campaign_name = "Soldes",
                                         .requested_at = "2026-03-09T09:00:00Z", .scheduled_for = std::nullopt,
                                         .nb_requested = 4, .batch_index = 1, .batch_count = 1, .snapshot = "{}",
                                         .token = "dsoldes00000000000002", .owner = store::owner_of(a->work_path),
                                         .intent = intent});
    ASSERT_TRUE(id) << id.error();
    // Writes the intent to the file before there is an answer; this is what lets b see four
    // recipients as pending.
    ASSERT_TRUE(files::write_send_intent(*a));

    auto first = files::take_in_file_sendings(*b);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->pending, 4);
    // B writes its sendings while A's request is still out: the file lacks none of them, so it stays as it is.
    const auto before = files::stamp_path(file);
    ASSERT_TRUE(files::write_sendings(*b));
    EXPECT_EQ(files::stamp_path(file), before) << "the file was written again with nothing new";
    for (auto* doc : {&*a, &*b}) files::close_document(std::move(*doc));
}

TEST_F(CampaignFiles, OpeningAFileInWalModeReadsTheRowsOfItsLog) {
    auto doc = saved_campaign(dir / "journal.tolvix", "sauvé");
    files::close_document(std::move(doc));
    // Another program holds the file open in WAL mode; its last change is only in the -wal file.
    auto other = store::open_campaign_connection(dir / "journal.tolvix");
    ASSERT_TRUE(other);
    // The log must stay unmerged, so other is kept open until the end of the test: closing the
    // last connection to a file in WAL mode normally writes the log back and deletes it.
    ASSERT_TRUE(other->exec("PRAGMA journal_mode = WAL; UPDATE settings SET value = 'dans le journal' WHERE key = 'note'"));
    ASSERT_TRUE(fs::exists(dir / "journal.tolvix-wal"));

    auto opened = files::open_document(work, dir / "journal.tolvix");
    ASSERT_TRUE(opened) << opened.error();
    // The main file alone may still hold "sauvé"; getting the newer value shows that the log was
    // read along with it.
    EXPECT_EQ(setting(*opened, "note"), "dans le journal");
    files::close_document(std::move(*opened));
}

// The page where a b-tree of the file starts, as the file's own schema gives it.
std::int64_t root_page(const fs::path& file, const std::string& name) {
    // Opened read-only, so looking up the page cannot change the file that is about to be damaged.
    auto conn = files::open_connection(file, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn);
    auto stmt = conn->prepare("SELECT rootpage FROM sqlite_schema WHERE name = ?1");
    EXPECT_TRUE(stmt && stmt->bind_text(1, name));
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << name;
    return stmt->integer(0);
}

// Overwrites one page in place; opening for both reading and writing keeps the rest of the file.
// SQLite numbers pages from 1, so page 3 starts at byte (3 - 1) * 4096 = 8192. The file must use
// pages of 4096 bytes.
void damage_page(const fs::path& file, std::int64_t page) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp((page - 1) * 4096);
    const std::string garbage(4096, '\xA5');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(out.good());
}

TEST_F(CampaignFiles, AFileWithDamagedPagesIsRefusedAtOpeningAndLeavesNothing) {
    // Pages that the opening itself never reads: an index, and the last page of the file.
    const std::vector<std::string> damaged{"recipients_msisdn", "sending_recipients_token", "last"};
    for (const auto& where : damaged) {
        SCOPED_TRACE(where);
        const fs::path file = dir / (where + ".tolvix");
        auto doc = saved_campaign(file, "x");
        // Adds 3000 rows in one statement. Each token is "d" followed by the number padded to
        // twenty digits, so the tokens are distinct and of equal length.
        std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                           "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) "
                           "SELECT 'd' || printf('%020d', i), '06' || i, '336' || i, 'FR', 1, '', '' FROM n";
        ASSERT_TRUE(doc.conn.exec(rows));
        ASSERT_TRUE(files::save_document(doc));
        files::close_document(std::move(doc));
        // The last page's number is the file size divided by the page size: 40960 bytes would make
        // it page 10. The indexes have to be looked up, as their place depends on how the file was
        // built.
        const std::int64_t page = where == "last" ? static_cast<std::int64_t>(fs::file_size(file) / 4096)
                                                  : root_page(file, where);
        // Done after the campaign is closed and before it is reopened, so the damage is in the
        // user's file and not in a work copy.
        damage_page(file, page);

        auto opened = files::open_document(work, file);
        ASSERT_FALSE(opened) << "page " << page << " of " << fs::file_size(file) / 4096;
        // The refusal is a French sentence followed by SQLite's own message. A refused opening
        // must also take back its work copy and its lock file, or they would look like a campaign
        // still in use.
        EXPECT_EQ(opened.error(), "Lecture du fichier impossible : database disk image is malformed");
        EXPECT_EQ(names_in(work), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir / (".~lock." + where + ".tolvix#")));
    }
}

// The page check must not take SQLite's false NOT NULL reports on WITHOUT ROWID rows (replies) for damage.
TEST_F(CampaignFiles, ACampaignWithRepliesPassesThePageCheck) {
    const fs::path file = dir / "replies.tolvix";
    auto doc = saved_campaign(file, "x");
    // One reply has ordinary texts and the other an empty number and an empty message, so both
    // kinds pass through the check made at opening.
    ASSERT_TRUE(doc.conn.exec(
        "INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) "
        "VALUES (1, 'real', 'c', 'sent', '2024', 2);"
        "INSERT INTO replies (sending_id, token, from_number, message, received_at) VALUES "
        "(1, 't1', '33611111111', 'STOP', '2024-01-01'), (1, 't2', '', '', '2024-01-02')"));
    ASSERT_TRUE(files::save_document(doc));
    files::close_document(std::move(doc));
    auto opened = files::open_document(work, file);
    ASSERT_TRUE(opened) << opened.error();
    files::close_document(std::move(*opened));
}

// Another program switched the file to WAL mode and closed it, or died with its log beside it: reading it
// through SQLite would leave a -wal and a -shm beside the user's file.
TEST_F(CampaignFiles, AFileInWalModeOpensWithNothingCreatedBesideIt) {
    {
        auto doc = saved_campaign(dir / "closed.tolvix", "avant");
        files::close_document(std::move(doc));
        auto other = store::open_campaign_connection(dir / "closed.tolvix");
        ASSERT_TRUE(other);
        // The connection closes at the end of this block, which merges the log and removes it. The
        // header still says WAL, and that setting alone could make a later reader create side
        // files.
        ASSERT_TRUE(other->exec("PRAGMA journal_mode = WAL; UPDATE settings SET value = 'fermé' WHERE key = 'note'"));
    }
    ASSERT_EQ(names_in(dir.path()), (std::vector<std::string>{"closed.tolvix", "work"}));
    {
        auto doc = saved_campaign(dir / "live.tolvix", "avant");
        files::close_document(std::move(doc));
        auto other = store::open_campaign_connection(dir / "live.tolvix");
        ASSERT_TRUE(other);
        // Automatic checkpoints are turned off so that the update stays in the log and is not
        // written into the main file.
        ASSERT_TRUE(other->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; "
                                "UPDATE settings SET value = 'dans le journal' WHERE key = 'note'"));
        // The state a crash leaves: the file and its log, without the shared index.
        fs::copy_file(dir / "live.tolvix", dir / "crashed.tolvix");
        // Both files are copied while the connection is open, since closing it would merge the
        // log. The -shm file is left out, as the comment above requires.
        fs::copy_file(dir / "live.tolvix-wal", dir / "crashed.tolvix-wal");
    }
    // Only the closed and the crashed files are wanted in the listings below.
    fs::remove(dir / "live.tolvix");
    const std::vector<std::pair<std::string, std::string>> cases{{"closed.tolvix", "fermé"},
                                                                 {"crashed.tolvix", "dans le journal"}};
    for (const auto& [name, note] : cases) {
        SCOPED_TRACE(name);
        // Taken afresh for each case. It includes the log of crashed.tolvix, which must be there,
        // untouched by name, both during and after the opening.
        std::vector<std::string> before = names_in(dir.path());
        auto opened = files::open_document(work, dir / name);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(setting(*opened, "note"), note);
        // While the campaign is open the lock file is the one permitted addition. It is sorted in
        // again because names_in returns sorted names.
        std::vector<std::string> with_lock = before;
        with_lock.push_back(".~lock." + name + "#");
        std::sort(with_lock.begin(), with_lock.end());
        EXPECT_EQ(names_in(dir.path()), with_lock);
        files::close_document(std::move(*opened));
        EXPECT_EQ(names_in(dir.path()), before);
        EXPECT_EQ(names_in(work), std::vector<std::string>{});
    }
}

// The saved file as another program finds it: the form of its header, what lies beside it, the format and
// page checks, and its rows.
struct SavedFile {
    // Bytes 18 and 19 of an SQLite header are the write and read versions: 1 stands for the
    // rollback journal and 2 for WAL.
    int journal_bytes[2];
    std::string format, quick_check, rows;
    std::int64_t free_pages;
};

// Writes out every column of every row in id order, so two databases can be compared as text. NULL
// appears as "<null>", which keeps it distinct from an empty cell.
std::string recipients_text(sqlite::Connection& conn) {
    auto stmt = conn.prepare("SELECT * FROM recipients ORDER BY id");
    EXPECT_TRUE(stmt);
    std::string out;
    while (stmt && *stmt->step()) {
        for (int i = 0; i < stmt->column_count(); ++i) out += stmt->optional_text(i).value_or("<null>") + "|";
        out += "\n";
    }
    return out;
}

// Takes the raw header bytes before SQLite opens the file, then checks through a read-only
// connection. A file that is too short or cannot be opened leaves zeros and empty texts, which the
// callers' comparisons then reject.
SavedFile read_saved(const fs::path& file) {
    SavedFile out{};
    const std::string bytes = read_all(file);
    EXPECT_GE(bytes.size(), 100u);
    if (bytes.size() >= 100) out.journal_bytes[0] = bytes[18], out.journal_bytes[1] = bytes[19];
    auto conn = files::open_connection(file, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn) << conn.error();
    if (!conn) return out;
    auto format = schema::check_format(*conn);
    auto objects = schema::check_objects(*conn);
    // Reports the first problem found, a format error before an object error, and "ok" when both
    // checks pass.
    out.format = !format ? format.error() : !objects ? objects.error() : "ok";
    auto check = conn->prepare("PRAGMA quick_check");
    EXPECT_TRUE(check && *check->step());
    out.quick_check = check ? check->text(0) : "";
    auto free_pages = conn->prepare("PRAGMA freelist_count");
    EXPECT_TRUE(free_pages && *free_pages->step());
    out.free_pages = free_pages ? free_pages->integer(0) : -1;
    out.rows = recipients_text(*conn);
    return out;
}

// Row i gets the phone number 06 followed by 20000000 + i and the cell "ligne-" followed by 1000 +
// i: i = 10 gives "0620000010" and "ligne-1010". The anonymisation test searches the saved bytes
// for these patterns, so the two must change together.
std::vector<RowIn> numbered_rows(int count, std::int64_t column) {
    std::vector<RowIn> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({"06" + std::to_string(20000000 + i), {{column, "ligne-" + std::to_string(1000 + i)}}});
    return rows;
}

// Saves taken from the work copy's own pages, its log not yet written back, and saves that compact: each
// leaves one file in the rollback-journal form, whole, with nothing beside it.
TEST_F(CampaignFiles, EverySaveIsAWholeCampaignFileInTheRollbackJournalForm) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    auto columns = store::list_columns(*doc);
    ASSERT_TRUE(columns);
    const std::int64_t column = columns->front().id;
    ASSERT_TRUE(store::insert_recipients(*doc, numbered_rows(600, column), std::nullopt));
    const fs::path file = dir / "campagne.tolvix";
    // A few free pages are carried as they are; most of the file free, it is compacted.
    struct Change {
        std::string what, sql;
        bool free_pages_kept;
    };
    // The steps build on one another in the same document. Deleting ids 100 to 250 removes 151 of
    // the 600 rows and the freed pages stay in the file; keeping just the first 50 rows frees most
    // of it, and the save compacts.
    const std::vector<Change> changes{
        {"first save", "", false},
        {"one edit, still in the log", "UPDATE recipients SET phone = 'modifié' WHERE id = 300", false},
        {"the rows of a few pages deleted", "DELETE FROM recipients WHERE id BETWEEN 100 AND 250", true},
        {"most rows deleted", "DELETE FROM recipients WHERE id > 50", false},
        {"every row deleted", "DELETE FROM recipients", false},
    };
    for (const auto& [what, change, free_pages_kept] : changes) {
        SCOPED_TRACE(what);
        if (!change.empty()) {
            ASSERT_TRUE(doc->conn.exec(change));
        }
        ASSERT_TRUE(files::save_document(*doc, file));
        const SavedFile saved = read_saved(file);
        // The work copy's pages may come from a database in WAL mode, so the save has to leave
        // both header bytes at 1 for the file to stand on its own.
        EXPECT_EQ(saved.journal_bytes[0], 1);
        EXPECT_EQ(saved.journal_bytes[1], 1);
        EXPECT_EQ(saved.format, "ok");
        EXPECT_EQ(saved.quick_check, "ok");
        // Compared with the open work copy, so a change that was still in its log and missed by
        // the save would show here.
        EXPECT_EQ(saved.rows, recipients_text(doc->conn));
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".~lock.campagne.tolvix#", "campagne.tolvix", "work"}));
        // The number of free pages tells which way the save went: some remain when pages were
        // carried over, none when the file was compacted.
        EXPECT_EQ(saved.free_pages > 0, free_pages_kept) << saved.free_pages;
    }
    files::close_document(std::move(*doc));
    auto opened = files::open_document(work, file);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(recipients_text(opened->conn), "");
    files::close_document(std::move(*opened));
}

// Once the anonymisation has run, nothing of a deleted number may reach the saved file, not even from pages
// that an ordinary deletion freed before it and that are a small share of the file. SQLite as built here
// overwrites deleted contents anyway; elsewhere it does not, as here once secure_delete is off.
TEST_F(CampaignFiles, AnAnonymisedCampaignIsSavedWithoutATraceOfItsNumbers) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    // Without this, SQLite may overwrite deleted contents by itself, and the test would pass
    // whatever the save did.
    ASSERT_TRUE(doc->conn.exec("PRAGMA secure_delete = OFF"));
    auto columns = store::list_columns(*doc);
    ASSERT_TRUE(columns);
    ASSERT_TRUE(store::insert_recipients(*doc, numbered_rows(600, columns->front().id), std::nullopt));
    // 400000 characters fill about 98 pages of 4096 bytes. The pages freed by the next deletion
    // are then a small share of the file, too few to bring about a compaction by themselves.
    ASSERT_TRUE(doc->conn.exec("INSERT INTO settings (key, value) VALUES ('grand', json_quote(printf('%.*c', 400000, 'x')))"));
    const fs::path file = dir / "anonyme.tolvix";
    ASSERT_TRUE(files::save_document(*doc, file));
    // An ordinary deletion, saved before the anonymisation: the numbers of these 200 rows may
    // remain in free pages of the work copy.
    ASSERT_TRUE(doc->conn.exec("DELETE FROM recipients WHERE id <= 200"));
    ASSERT_TRUE(files::save_document(*doc, file));
    auto deleted = store::anonymize(*doc);
    ASSERT_TRUE(deleted) << deleted.error();
    // Of the 600 rows, 200 were already gone, so the anonymisation deletes the other 400.
    EXPECT_EQ(*deleted, 400u);
    ASSERT_TRUE(files::save_document(*doc, file));
    const std::string bytes = read_all(file);
    // "ligne-" starts each cell. "06200001" begins the phones 0620000100 to 0620000199 and
    // "3362000010" the international form of the first ten of them. Those numbers belong to the
    // rows deleted before the anonymisation, the ones most easily left behind in free pages.
    for (std::string_view trace : {"ligne-", "06200001", "3362000010"})
        EXPECT_EQ(bytes.find(trace), std::string::npos) << trace;
    EXPECT_EQ(read_saved(file).quick_check, "ok");
    files::close_document(std::move(*doc));
}

// A reader of the work copy (a send's selection being written out) holds its log back: the save takes the pages
// as the campaign's connection reads them, log included, whole and in the form of a campaign file.
TEST_F(CampaignFiles, ASaveWhileAReaderHoldsTheLogBackIsWhole) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(files::save_document(*doc, dir / "lu.tolvix"));
    // Opened before the rows are added, so the log cannot be fully written back into the work copy
    // while this reader lives.
    auto reader = store::open_reader(*doc);
    ASSERT_TRUE(reader) << reader.error();
    std::vector<RowIn> rows;
    for (int i = 0; i < 3000; ++i) rows.push_back(RowIn{"+3361" + std::to_string(1000000 + i), {}});
    ASSERT_TRUE(store::insert_recipients(*doc, rows, std::nullopt));
    // Saves to the path already known while the reader is still open; it is let go only
    // afterwards, so the save cannot count on an emptied log.
    ASSERT_TRUE(files::save_document(*doc));
    *reader = sqlite::Connection();
    const auto saved = read_saved(dir / "lu.tolvix");
    EXPECT_EQ(saved.quick_check, "ok");
    auto conn = files::open_connection(dir / "lu.tolvix", SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn);
    auto count = conn->prepare("SELECT COUNT(*) FROM recipients");
    ASSERT_TRUE(count && *count->step());
    // A copy of the main work file alone could miss rows that are still in the log; all 3000 have
    // to be there.
    EXPECT_EQ(count->integer(0), 3000);
    EXPECT_EQ(read_all(dir / "lu.tolvix").substr(18, 2), std::string("\x01\x01", 2)) << "a file of one piece";
    files::close_document(std::move(*doc));
}

TEST_F(CampaignFiles, SaveRefusals) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc);
    // A campaign never saved has no path, and the call gives none, so the user is asked to choose.
    auto untitled = files::save_document(*doc);
    ASSERT_FALSE(untitled);
    EXPECT_EQ(untitled.error(), "Choisissez où enregistrer la campagne.");

    // A target that cannot be replaced: a folder that is not empty.
    fs::create_directories(dir / "pris.tolvix" / "dedans");
    auto blocked = files::save_document(*doc, dir / "pris.tolvix");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with(
        "Enregistrement impossible (le fichier est peut-être ouvert dans un autre programme) : "))
        << blocked.error();
    // After the failure the campaign is still untitled, and neither a lock nor a temporary file
    // remains beside the target.
    EXPECT_FALSE(doc->path);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"pris.tolvix", "work"}));
}

TEST_F(CampaignFiles, CampaignExtensionRule) {
    // The extension is added only where the name has none. A leading dot does not begin an
    // extension, so ".campagne" gets one, whereas the bare dot that ends "x." counts and the name
    // is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"campagne", "campagne.tolvix"}, {"campagne.db", "campagne.db"},   {".campagne", ".campagne.tolvix"},
        {"a.b.c", "a.b.c"},             {"x.", "x."},                     {"dossier/été", "dossier/été.tolvix"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(files::with_campaign_extension(in), fs::path(out)) << in;
}

TEST_F(CampaignFiles, OpenRefusals) {
    auto missing = files::open_document(work, dir / "absent.tolvix");
    ASSERT_FALSE(missing);
    // As in other messages, no-break spaces stand inside the quotation marks.
    EXPECT_EQ(missing.error(), "Le fichier «\u00A0" + (dir / "absent.tolvix").string() + "\u00A0» est introuvable.");

    // The text is not an SQLite database. Its refusal must leave neither a work copy nor a lock,
    // just like a damaged file's.
    std::ofstream(dir / "texte.tolvix") << "pas une campagne, juste du texte assez long pour SQLite";
    auto stranger = files::open_document(work, dir / "texte.tolvix");
    EXPECT_FALSE(stranger);
    EXPECT_EQ(names_in(work), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir / ".~lock.texte.tolvix#"));
}

TEST_F(CampaignFiles, AnotherOwnersLockIsReportedAndKeptOnClose) {
    auto first = saved_campaign(dir / "c.tolvix", "x");
    files::close_document(std::move(first));
    // Stands for a lock held by someone on another machine. The campaign opens all the same, with
    // a warning that names the holder.
    std::ofstream(dir / ".~lock.c.tolvix#") << "agent7 (8123, poste-b)";
    auto doc = files::open_document(work, dir / "c.tolvix");
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(doc->lock_warning);
    EXPECT_NE(doc->lock_warning->find("agent7"), std::string::npos);
    // Reopening the same file: the new campaign keeps the lock file the old one leaves.
    auto again = files::open_document(work, dir / "c.tolvix");
    ASSERT_TRUE(again);
    // The old document goes without touching the lock, as again now relies on it. An ordinary
    // close here would leave the reopened campaign without one; the close of again is what finally
    // removes it.
    files::close_document_keep_lock(std::move(*doc));
    EXPECT_TRUE(fs::exists(dir / ".~lock.c.tolvix#"));
    files::close_document(std::move(*again));
    EXPECT_FALSE(fs::exists(dir / ".~lock.c.tolvix#"));
}

TEST_F(CampaignFiles, SidecarIsLockedWhileOpen) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc);
    auto side = fs::path(doc->work_path).replace_extension(".json");
    // A flock belongs to the open file description, so this second opening conflicts with the
    // document's own lock even within one process. LOCK_NB makes the attempt fail at once where it
    // would otherwise wait for ever.
    int fd = ::open(side.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    files::close_document(std::move(*doc));
    ::close(fd);
}

TEST_F(CampaignFiles, SaveAsNewCampaignLeavesTheOpenOneAlone) {
    auto doc = saved_campaign(dir / "a.tolvix", "a");
    // Returns a second open campaign with its own path and work copy, and doc keeps its own. Both
    // must be closed before the work folder is empty.
    auto copy = files::save_as_new_campaign(doc, work, dir / "b");
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(copy->first.path, dir / "b.tolvix");
    EXPECT_EQ(doc.path, dir / "a.tolvix");
    EXPECT_EQ(setting(copy->first, "note"), "a");
    EXPECT_NE(copy->first.work_path, doc.work_path);
    files::close_document(std::move(copy->first));
    files::close_document(std::move(doc));
    EXPECT_EQ(names_in(work), std::vector<std::string>{});
}

TEST_F(CampaignFiles, ACampaignOpenedThroughALinkIsLockedBesideItsFileAndLeavesNoLockFile) {
    files::close_document(saved_campaign(dir / "vraie.tolvix", "un"));
    // The link's target is relative and is resolved from the link's own folder, where the real
    // file lies.
    fs::create_symlink("vraie.tolvix", dir / "lien.tolvix");
    const fs::path lock = *files::lock_path_for(dir / "vraie.tolvix");
    auto doc = files::open_document(work, dir / "lien.tolvix");
    ASSERT_TRUE(doc) << doc.error();
    // Another copy opened through the file's own name sees this one.
    EXPECT_EQ(doc->lock_path, lock);
    ASSERT_TRUE(doc->conn.exec("UPDATE settings SET value = 'deux' WHERE key = 'note'"));
    auto saved = files::save_document(*doc);
    ASSERT_TRUE(saved) << saved.error();
    // A save that renamed its new file over the link would turn it into a regular file and leave
    // the real campaign behind with its old contents.
    EXPECT_TRUE(fs::is_symlink(dir / "lien.tolvix"));
    files::close_document(std::move(*doc));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_FALSE(fs::exists(*files::lock_path_for(dir / "lien.tolvix")));
}

TEST_F(CampaignFiles, ASendingsWriteWhoseRenameFailsLeavesTheSidecarAsItWas) {
    const fs::path file = dir / "envois.tolvix";
    auto doc = saved_campaign(file, "un");
    const fs::path sidecar = fs::path(doc.work_path).replace_extension(".json");
    // Read before the write and compared after it: a sidecar describing a file that never took its
    // place would mislead whoever reads it next.
    const auto before = files::read_side_file(sidecar, 1 << 16);
    ASSERT_TRUE(before);
    ASSERT_TRUE(store::insert_sending(doc, {.group = std::nullopt, .kind = "real", .campaign_name = "Soldes",
                                            .requested_at = "2026-03-09T09:00:00Z", .scheduled_for = std::nullopt,
                                            .nb_requested = 1, .batch_index = 1, .batch_count = 1, .snapshot = "{}",
                                            .token = "dsoldes00000000000003", .owner = store::owner_of(doc.work_path)}));
    // A folder takes the file's name between the comparison and the rename, which then fails.
    base::testing::set_test_point_hook([&](std::string_view point) {
        // The hook is called with the name of each test point reached, and acts at this one alone.
        // Moving the file away and putting a folder under its name makes the rename fail, since a
        // regular file cannot replace a directory.
        if (point != "sendings.before_rename") return;
        fs::rename(file, dir / "ailleurs.tolvix");
        fs::create_directory(file);
    });
    auto written = files::write_sendings(doc);
    // The hook holds references to this test's local variables, so it is cleared before they go
    // out of scope and before another test can reach the same point.
    base::testing::set_test_point_hook({});
    EXPECT_FALSE(written);
    EXPECT_EQ(files::read_side_file(sidecar, 1 << 16), before);
    files::close_document(std::move(doc));
}

TEST_F(CampaignFiles, SameFile) {
    std::ofstream(dir / "a.tolvix") << "x";
    // Existing files are compared by what they lead to, so a link and its target are the same
    // file, as are two spellings of one path.
    fs::create_symlink(dir / "a.tolvix", dir / "lien.tolvix");
    EXPECT_TRUE(files::same_file(dir / "a.tolvix", dir / "lien.tolvix"));
    EXPECT_TRUE(files::same_file(dir / "a.tolvix", dir / "." / "a.tolvix"));
    // Nothing exists under the capital letter, and names that differ in case are not taken for one
    // another.
    EXPECT_FALSE(files::same_file(dir / "a.tolvix", dir / "A.tolvix"));
    // Neither path exists, nor does the folder "x", so the comparison has to rest on the
    // simplified paths: "x/../n.tolvix" becomes "n.tolvix".
    EXPECT_TRUE(files::same_file(dir / "n.tolvix", dir / "x" / ".." / "n.tolvix"));
    EXPECT_FALSE(files::same_file(dir / "n.tolvix", dir / "N.tolvix"));
}

}  // namespace
}  // namespace tolvix
