/*
 * Checks that the per-state totals from store::count_states equal a fresh grouping of the state
 * query, and that they are obtained without needless reads of the whole table. Each test writes
 * through the store, then compares counted(), the result under test, with recount(), the
 * reference; both become text through described(). An SQLite trace hook installed in SetUp counts
 * how often the statement that reads every row is run, so a test can tell counts kept up to date
 * from counts read again. Tests take that counter before a write and compare differences, as it is
 * not reset.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "store/blocked_numbers.h"
#include "store/blocklist_marks.h"
#include "store/column_changes.h"
#include "store/message.h"
#include "store/replace.h"
#include "store/row_writer.h"
#include "store/sendings.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/view.h"

namespace tolvix {
namespace {

// Compared as text with the statements run on the connection, so it has to match the store's own
// statement character for character.
constexpr std::string_view kEveryRowRead = "SELECT msisdn, number_ok, block_reason, token, id FROM recipients";

// Comparing texts rather than structures makes a failed expectation print every count by name.
std::string described(const RecipientCounts& c) {
    return "total " + std::to_string(c.total) + " ok " + std::to_string(c.ok) + " invalid " +
           std::to_string(c.invalid) + " duplicate " + std::to_string(c.duplicate) + " blacklist " +
           std::to_string(c.blacklist) + " bouncelist " + std::to_string(c.bouncelist) + " filtered " +
           std::to_string(c.filtered);
}

class StateCounts : public test::SessionFixture {
protected:
    // The base SetUp comes first because it opens the connection that the hook is attached to.
    // SQLITE_TRACE_STMT fires when a statement starts running, not when it is prepared, so a
    // reused statement is counted at each run. The lambda captures nothing, as a C callback
    // requires, and gets the fixture through the context pointer.
    void SetUp() override {
        SessionFixture::SetUp();
        sqlite3_trace_v2(
            doc.conn.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* self, void* stmt, void*) {
                if (kEveryRowRead == sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)))
                    ++static_cast<StateCounts*>(self)->every_row_reads;
                return 0;
            },
            this);
    }

    // The definition itself: the state query grouped by state.
    std::string recount() {
        // The total adds up every group, even a state with no field here; such a state would then
        // show as a total that differs from the sum of the others.
        RecipientCounts c;
        auto stmt = doc.conn.prepare("SELECT state, COUNT(*) FROM (" + std::string(store::kStateQuery) +
                                     ") GROUP BY state");
        EXPECT_TRUE(stmt) << stmt.error();
        while (stmt && stmt->step().value_or(false)) {
            const std::string state = stmt->text(0);
            const std::int64_t n = stmt->integer(1);
            c.total += n;
            if (state == "ok") c.ok = n;
            else if (state == "invalid") c.invalid = n;
            else if (state == "duplicate") c.duplicate = n;
            else if (state == "blacklist") c.blacklist = n;
            else if (state == "bouncelist") c.bouncelist = n;
            else if (state == "filtered") c.filtered = n;
        }
        return described(c);
    }
    std::string counted() {
        auto counts = store::count_states(doc);
        EXPECT_TRUE(counts) << counts.error();
        // "error" can never equal a described() text, so a failed count also fails the comparison
        // that uses it.
        return counts ? described(*counts) : "error";
    }
    // Takes a raw SQL condition: "1" selects every row. The order by id makes an index such as
    // ids("1")[3] mean the same row each time while the table is unchanged.
    std::vector<std::int64_t> ids(const std::string& where) {
        std::vector<std::int64_t> out;
        auto stmt = doc.conn.prepare("SELECT id FROM recipients WHERE " + where + " ORDER BY id");
        EXPECT_TRUE(stmt) << stmt.error();
        while (stmt && stmt->step().value_or(false)) out.push_back(stmt->integer(0));
        return out;
    }
    // Builds the same result for each matching row, keyed by its token, as if a sending had
    // returned it.
    std::vector<store::SendingResult> results(const std::string& where, const std::string& result) {
        std::vector<store::SendingResult> out;
        auto stmt = doc.conn.prepare("SELECT token, phone FROM recipients WHERE " + where);
        EXPECT_TRUE(stmt) << stmt.error();
        while (stmt && stmt->step().value_or(false)) out.push_back({stmt->text(0), stmt->text(1), result, {}, {}});
        return out;
    }
    // Records a complete sending in three steps, the last two needing the id given by the first.
    // api_id is the name by which a test can cancel it later, as with "S1". It opens no undo step.
    std::int64_t sending(const std::string& kind, const std::string& api_id, const std::vector<store::SendingResult>& rows) {
        auto id = store::insert_sending(doc, {.group = {}, .kind = kind, .campaign_name = "Soldes",
                                              .requested_at = "2025-03-04T09:00:00Z", .scheduled_for = {},
                                              .nb_requested = static_cast<std::int64_t>(rows.size()),
                                              .batch_index = 0, .batch_count = 0, .snapshot = {}});
        EXPECT_TRUE(id) << id.error();
        EXPECT_TRUE(store::insert_sending_recipients(doc, *id, rows));
        store::SendingOutcome outcome;
        outcome.api_sending_id = api_id;
        outcome.status = "sent";
        EXPECT_TRUE(store::set_sending_outcome(doc, *id, outcome));
        return *id;
    }
    // Mixes invalid and repeated numbers. With numbers(50, 0, 40), rows 0, 23 and 46 are invalid;
    // rows 40 to 49 wrap round to the numbers of 0 to 9, which makes eight repeats, since row 40
    // meets the invalid row 0 and row 46 is invalid itself.
    std::vector<RowIn> numbers(int count, int from, int modulo) {
        std::vector<RowIn> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back({i % 23 == 0 ? "pas un numéro" : "06" + std::to_string(20000000 + (from + i) % modulo),
                            {{column_ids[0], "n" + std::to_string(i)}}});
        return rows;
    }

    // Raised by the trace callback. recount() does not raise it, because its statement has another
    // text.
    int every_row_reads = 0;
};

// Being a function that returns void, it can use ASSERT_TRUE, but a failure leaves only this
// function: the calling test goes on.
template <class T>
void must(const Result<T>& done, const std::string& what) {
    ASSERT_TRUE(done) << what << ": " << done.error();
}

// After every kind of write, the counts are those of the state query, however they were reached: from the rows
// a write noted, or, after a bulk write, from every row again.
TEST_F(StateCounts, EveryKindOfWriteGivesTheFullRecount) {
    // Three spellings of two numbers: 0612345678 comes three times, once with spaces, and
    // 0611111111 also comes as +33611111111. They repeat each other only once normalised, and
    // "abc" is invalid.
    add({{"0612345678", {}}, {"0612345678", {}}, {"06 12 34 56 78", {}}, {"0698765432", {}}, {"abc", {}},
         {"0611111111", {}}, {"+33611111111", {}}, {"0622222222", {}}});
    ASSERT_EQ(counted(), recount());
    // The first holder of 0612345678. When a write below gives it another number, the next row
    // with the old number has to stop being a duplicate.
    const auto first = ids("1")[0];
    const std::int64_t name = column_ids[0];
    // The order matters: each entry works on the rows left by those before it, and an undo or redo
    // replays the step just above. The ids() conditions sit inside the lambdas so that they are
    // evaluated when the write runs, not when the table is built.
    const std::pair<std::string, std::function<void()>> writes[] = {
        {"a cell of a user column", [&] { must(act("Modifier", [&] { return store::update_row(doc, first, FieldColumn{name}, "Ann"); }), "edit"); }},
        {"the first row of a number takes another number",
         [&] { must(act("Modifier", [&] { return store::update_row(doc, first, FieldPhone{}, "0633333333"); }), "edit"); }},
        {"a row takes an earlier row's number",
         [&] { must(act("Modifier", [&] { return store::update_row(doc, ids("1")[3], FieldPhone{}, "0611111111"); }), "edit"); }},
        {"a number made invalid",
         [&] { must(act("Modifier", [&] { return store::update_row(doc, ids("1")[5], FieldPhone{}, "12"); }), "edit"); }},
        {"the edit undone", [&] { undo(); }},
        {"the edit redone", [&] { redo(); }},
        {"a few rows added", [&] { add(numbers(40, 0, 30)); }},
        {"an import of many rows", [&] { add(numbers(5000, 10, 4000)); }},
        {"the import undone", [&] { undo(); }},
        {"the import redone", [&] { redo(); }},
        {"rows deleted, first rows of their numbers among them",
         [&] { must(act("Supprimer", [&] { return store::delete_rows(doc, TargetIds{ids("id % 97 = 3")}); }), "delete"); }},
        {"the deletion undone", [&] { undo(); }},
        {"the deletion redone", [&] { redo(); }},
        {"rows duplicated",
         [&] { must(act("Dupliquer", [&] { return store::duplicate_rows(doc, TargetIds{ids("id % 501 = 7")}); }), "duplicate"); }},
        {"a replace in the phone numbers",
         [&] {
             // Moves 0620000012 to 0620001012, for example. The import covers numbers up to
             // 0620003999, so replaced numbers can land on ones already present and create new
             // duplicates.
             Replace spec{.field = FieldPhone{}, .find = "0620000", .replace = "0620001", .matchCase = false, .wholeCell = false};
             must(act("Remplacer", [&] { return store::replace_in_cells(doc, TargetIds{ids("id % 13 = 0")}, spec, true); }), "replace");
         }},
        {"numbers marked blocked",
         [&] {
             // Blocked numbers are given in the international form that msisdn holds: 33620000012
             // is 0620000012 in the phone column.
             store::BlockedNumbers blocked;
             blocked.add("33620000012", false);
             blocked.add("33620000013", true);
             blocked.add("33611111111", false);
             must(store::apply_blocklists(doc, blocked), "marks");
         }},
        {"a sending filters some rows", [&] { sending("real", "S1", results("id % 7 = 1", "filtered")); }},
        {"a later sending accepts some of them", [&] { sending("legacy", "S2", results("id % 14 = 1", "ok")); }},
        {"a test sending's filtered results", [&] { sending("test", "S3", results("id % 5 = 2", "filtered")); }},
        {"the filtering sending cancelled", [&] { must(store::set_sending_cancelled(doc, "S1"), "cancel"); }},
        {"another sending filters many rows", [&] { sending("real", "S4", results("id % 2 = 0", "filtered")); }},
        {"marks taken back", [&] { must(store::apply_blocklists(doc, store::BlockedNumbers{}), "marks"); }},
        {"a column added and deleted",
         [&] {
             auto column = store::add_column(doc, "Ville natale");
             must(column, "add");
             must(store::delete_column(doc, column->id), "delete");
         }},
        {"an edit rolled back after a count inside its transaction",
         [&] {
             // The count in the middle sees the uncommitted edit. After the rollback the loop
             // counts again, and anything the first count kept from inside the savepoint would
             // show there as a wrong total. ROLLBACK TO leaves the savepoint open, so RELEASE has
             // to close it.
             sql("SAVEPOINT outer_change");
             must(store::update_row(doc, ids("number_ok = 1")[0], FieldPhone{}, "zzz"), "edit");
             EXPECT_EQ(counted(), recount()) << "inside the transaction";
             sql("ROLLBACK TO outer_change; RELEASE outer_change");
         }},
        {"the duplicates purged", [&] { must(act("Nettoyer", [&] { return store::delete_rows_in_state(doc, "duplicate"); }), "purge"); }},
        {"the purge undone", [&] { undo(); }},
        {"every row deleted", [&] { must(act("Supprimer", [&] { return store::delete_rows(doc, TargetAll{}); }), "delete"); }},
        {"every row back", [&] { undo(); }},
        {"the list anonymised", [&] { must(store::anonymize(doc), "anonymize"); }},
        {"rows again after it", [&] { add(numbers(30, 0, 20)); }},
    };
    // The second count follows no new write, so it checks that the first one left behind a state
    // that still gives the right answer.
    for (const auto& [what, write] : writes) {
        write();
        EXPECT_EQ(counted(), recount()) << what;
        EXPECT_EQ(counted(), recount()) << what << ", counted again";
    }
}

// The counts are read from every row once per bulk write at most, and never for a write that changes no counted
// value: the summary follows every operation, and reading a million rows takes most of a second.
TEST_F(StateCounts, OnlyBulkWritesReadEveryRowAgain) {
    add(numbers(50, 0, 40));
    ASSERT_EQ(counted(), recount());
    const int reads = every_row_reads;
    // Proves that the hook recognises the statement. If the two texts differed, the counter would
    // stay at 0 and the comparisons below would pass without testing anything.
    ASSERT_GE(reads, 1);
    const auto some = ids("id % 3 = 0");
    ViewSpec sorted;
    sorted.sortBy = "c" + std::to_string(column_ids[0]);
    must(store::set_view(doc, sorted), "sort");
    auto message = store::get_message(doc);
    must(message, "message");
    message->text = "Bonjour {Nom}";
    must(store::set_message(doc, *message), "message");
    must(store::set_setting(doc, "campaignName", records::Json("Soldes")), "setting");
    must(act("Surligner", [&] { return store::highlight_rows(doc, TargetIds{some}, 3); }), "highlight");
    must(act("Remplir", [&] { return store::set_cell(doc, TargetAll{}, column_ids[1], "Paris"); }), "fill");
    // This edit and its undo do change a counted value, but for a single row, so the counts must
    // follow from that row alone.
    must(act("Modifier", [&] { return store::update_row(doc, some[0], FieldPhone{}, "0699999999"); }), "edit");
    undo();
    EXPECT_EQ(counted(), recount());
    EXPECT_EQ(every_row_reads, reads);

    // 3000 rows is above the 1000 that are logged one by one, so this is a bulk write: the first
    // count reads every row and the second reuses its result, one read in all.
    add(numbers(3000, 0, 2000));
    EXPECT_EQ(counted(), recount());
    EXPECT_EQ(counted(), recount());
    EXPECT_EQ(every_row_reads, reads + 1);
}

// A bulk write that reports its counts takes them inside its transaction; they serve the summary after it only
// once that transaction has committed: after a rollback the next count is that of the rows left, read again.
TEST_F(StateCounts, ABulkWritesOwnCountsServeOnlyOnceItsTransactionCommits) {
    // Both turns share one document, so the rolled back turn starts with the rows committed by the
    // first.
    for (const bool commits : {true, false}) {
        add(numbers(50, 0, 40));
        // Brings the counts up to date before the bulk write, so that the reads measured below
        // belong to that write alone.
        ASSERT_EQ(counted(), recount());
        auto counts = store::BulkCounts::counted(doc);
        ASSERT_TRUE(counts) << counts.error();
        auto transaction = store::Transaction::begin(doc.conn);
        ASSERT_TRUE(transaction) << transaction.error();
        {
            // Past the rows the writer logs one by one: a bulk write, whose counts read every row.
            auto writer = store::RowWriter::open(doc, *counts, "liste", 3000);
            ASSERT_TRUE(writer) << writer.error();
            const std::optional<std::string_view> cells[] = {"x", std::nullopt};
            // 3000 rows over 2500 numbers: the last 500 repeat the first 500 and are duplicates.
            // They start at 0621000000, apart from those made by numbers().
            for (int i = 0; i < 3000; ++i) ASSERT_TRUE(writer->add("06" + std::to_string(21000000 + i % 2500), cells));
            ASSERT_TRUE(writer->close());
        }
        // Called once the writer is closed and while the transaction is still open, so it includes
        // the new rows.
        auto after = counts->after();
        ASSERT_TRUE(after) << after.error();
        // Taken after after(), whose own read of every row is thus left out of the comparison at
        // the end.
        const int reads = every_row_reads;
        // The commit goes through counts, not through the transaction directly, which ties the
        // counts to its outcome.
        if (commits) ASSERT_TRUE(counts->commit(*transaction));
        else transaction->rollback();
        EXPECT_EQ(counted(), recount()) << (commits ? "committed" : "rolled back");
        // After a rollback these counts describe rows that are gone, so they are compared only
        // after a commit.
        if (commits) { EXPECT_EQ(described(*after), recount()); }
        // One count was made since reads was taken: it costs nothing after a commit and one full
        // read after a rollback.
        EXPECT_EQ(every_row_reads, reads + (commits ? 0 : 1)) << (commits ? "committed" : "rolled back");
    }
}

// Counting writes only the counts' own notes, which must not make a saved campaign look changed.
TEST_F(StateCounts, CountingLeavesASavedCampaignSaved) {
    add(numbers(20, 0, 10));
    ASSERT_EQ(counted(), recount());
    // Changes a number after the last count, and save() follows without counting, so the count
    // below has a change to take in while the campaign is already saved.
    must(act("Modifier", [&] { return store::update_row(doc, ids("1")[2], FieldPhone{}, "0612121212"); }), "edit");
    save();
    const auto changes = doc.conn.total_changes();
    EXPECT_EQ(counted(), recount());
    // The fixture's plain() takes a rise in total_changes as a change to the campaign and drops
    // the saved point, so a count must leave that number alone.
    EXPECT_EQ(doc.conn.total_changes(), changes);
    EXPECT_FALSE(store::is_modified(doc));
}

}  // namespace
}  // namespace tolvix
