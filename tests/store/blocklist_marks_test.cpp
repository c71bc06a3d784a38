/*
 * Exercises the marks that block lists leave on recipients, and the erasure of personal data, on a
 * real SQLite campaign. `lists` builds a number set in memory, `apply_blocklists` turns it into a
 * reason and a time on the matching rows, and the tests read those columns back through SQL. A
 * true flag ends as 'bouncelist', a false one as 'blacklist'. Tests on the fixture's document
 * depend on the order of their steps, since each expected count is the difference from the marks
 * left by the call before.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "session_fixture.h"
#include "store/blocklist_marks.h"
#include "store/connection.h"
#include "store/view.h"

namespace tolvix {
namespace {

using Marks = test::SessionFixture;

// Pairs go in as listed, duplicates included, so a test can add one number twice in either order.
store::BlockedNumbers lists(std::initializer_list<std::pair<const char*, bool>> entries) {
    store::BlockedNumbers out;
    for (auto [msisdn, bounce] : entries) out.add(msisdn, bounce);
    return out;
}

TEST(BlockedNumbers, StopWinsAndNumbersKeepTheirLeadingZeros) {
    // Two numbers come with both flags, once true first and once false first; false must win both
    // times. The six entries therefore leave four numbers.
    auto set = lists({{"33612345678", true}, {"33612345678", false}, {"33698765432", false}, {"33698765432", true},
                      {"0123", true}, {"+44", true}});
    EXPECT_EQ(set.find("33612345678"), false);
    EXPECT_EQ(set.find("33698765432"), false);
    // "0123" and "123" are different keys, which a set storing plain integers would merge.
    EXPECT_EQ(set.find("0123"), true);
    EXPECT_EQ(set.find("123"), std::nullopt);
    EXPECT_EQ(set.find("+44"), true);
    EXPECT_EQ(set.size(), 4u);
    store::BlockedNumbers many;
    // Odd steps are bounces: 777 gives true and 778 gives false. Numbers are 7 apart, so
    // 33600000001 falls in a gap and must not be found.
    for (int i = 0; i < 100000; ++i) many.add(std::to_string(33600000000 + 7 * i), i % 2 == 1);
    EXPECT_EQ(many.size(), 100000u);
    EXPECT_EQ(many.find(std::to_string(33600000000 + 7 * 777)), true);
    EXPECT_EQ(many.find(std::to_string(33600000000 + 7 * 778)), false);
    EXPECT_EQ(many.find(std::to_string(33600000001)), std::nullopt);
}

TEST_F(Marks, ReasonsFollowTheListsWithoutTouchingHistoryOrSavedState) {
    auto ids = add({{"0612345678", {}}, {"0698765432", {}}, {"0611111111", {}}, {"", {}}});
    save();
    auto both = lists({{"33612345678", true}, {"33612345678", false}, {"33698765432", true}});
    // 99 stands for a failed call and matches no expected count. Numbers typed as 06... match list
    // entries written 336..., and the first row, present under both flags, takes 'blacklist'.
    EXPECT_EQ(store::apply_blocklists(doc, both).value_or(99), 2u);
    EXPECT_EQ(text("SELECT group_concat(quote(block_reason), ',') FROM (SELECT block_reason FROM recipients ORDER BY id)"),
              "'blacklist','bouncelist',NULL,NULL");
    // Marks are not an edit: the saved campaign stays unmodified and the latest undo step is still
    // the addition of the rows.
    EXPECT_FALSE(store::is_modified(doc));
    EXPECT_EQ(undo::current_labels(doc).first, "Ajouter");
    const std::string seen = text("SELECT block_seen_at FROM recipients WHERE id = " + std::to_string(ids[0]));

    // Applying the same lists again changes no row, so the count is 0 and the first time seen is
    // kept.
    EXPECT_EQ(store::apply_blocklists(doc, both).value_or(99), 0u);
    EXPECT_EQ(text("SELECT block_seen_at FROM recipients WHERE id = " + std::to_string(ids[0])), seen);

    // The NPAI number left the lists; with unsaved changes the campaign stays modified.
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, ids[2], FieldColumn{column_ids[0]}, "x"); }));
    // The count includes rows whose mark is removed: only the second row changes here, losing both
    // its reason and its time.
    EXPECT_EQ(store::apply_blocklists(doc, lists({{"33612345678", false}})).value_or(99), 1u);
    EXPECT_EQ(text("SELECT quote(block_reason) || quote(block_seen_at) FROM recipients WHERE id = " + std::to_string(ids[1])),
              "NULLNULL");
    EXPECT_TRUE(store::is_modified(doc));
    EXPECT_EQ(store::apply_blocklists(doc, store::BlockedNumbers{}).value_or(99), 1u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE block_reason IS NOT NULL"), 0);
}

TEST_F(Marks, AStateFilteredViewLosesNewlyBlockedRows) {
    auto ids = add({{"0612345678", {}}, {"0698765432", {}}});
    const auto all = doc.view_row_ids;
    ASSERT_TRUE(store::apply_blocklists(doc, lists({{"33612345678", false}})));
    // Without a state filter, a blocked row stays in the view.
    EXPECT_EQ(doc.view_row_ids, all);
    ViewSpec ok = doc.view;
    ok.state = "ok";
    ASSERT_TRUE(store::set_view(doc, ok));
    // No `set_view` follows this call, so `apply_blocklists` itself has to refresh the filtered
    // row ids.
    ASSERT_TRUE(store::apply_blocklists(doc, lists({{"33612345678", false}, {"33698765432", false}})));
    EXPECT_TRUE(doc.view_row_ids.empty());
}

TEST_F(Marks, HighlightAndBlockReplacesBothAndCountriesAreCounted) {
    auto ids = add({{"0612345678", {}}, {"0698765432", {}}, {"0611111111", {}}, {"+32470123456", {}},
                    {"+41791234567", {}}, {"", {}}});
    ASSERT_TRUE(store::set_highlight_and_block(doc, {{2, ids[0], "bouncelist"}}));
    // An empty optional clears the stored value instead of leaving it alone, and clearing the
    // reason clears its time too.
    ASSERT_TRUE(store::set_highlight_and_block(doc, {{std::nullopt, ids[0], std::nullopt}}));
    EXPECT_EQ(text("SELECT quote(highlight) || quote(block_reason) || quote(block_seen_at) FROM recipients WHERE id = " +
                   std::to_string(ids[0])),
              "NULLNULLNULL");
    EXPECT_FALSE(store::set_highlight_and_block(doc, {{11, ids[0], std::nullopt}}));
    auto counts = store::country_counts(doc);
    ASSERT_TRUE(counts);
    // Largest count first, then by country code. The row without a phone is counted under the
    // empty code, which sorts before BE and CH.
    EXPECT_EQ(*counts, (std::vector<std::pair<std::string, std::int64_t>>{{"FR", 3}, {"", 1}, {"BE", 1}, {"CH", 1}}));
}

// Reads raw bytes rather than querying, so text left behind in unused database pages is found as
// well as live rows.
std::string bytes_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(Marks, AnonymisationErasesPersonalDataDownToTheSavedBytes) {
    std::vector<RowIn> rows;
    // Numbers repeat: i = 0 and i = 90 both give "06 98 76 50 10". The test counts rows, so this
    // doesn't alter the expected 250.
    for (int i = 0; i < 250; ++i) rows.push_back({"06 98 76 " + std::to_string(5000 + i).substr(0, 2) + " " +
                                                       std::to_string(10 + i % 90), {{column_ids[0], "Perrine Marchal"}}});
    rows[0] = {"0612345678", {{column_ids[0], "Perrine Marchal"}}};
    auto ids = add(rows);
    // Taken before the erasure, since the recipient row that holds the token is deleted by it.
    auto token = store::token_of(doc, {ids[0]});
    sql("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) VALUES ('real', 'c', 'done', "
        "'2025-01-01T10:00:00.000Z', 250)");
    sql("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, '" + (*token)[0] +
        "', '+33612345678', 'ok')");
    sql("INSERT INTO statuses (sending_id, token, state) VALUES (1, '" + (*token)[0] + "', 'delivered')");
    sql("INSERT INTO replies (sending_id, token, from_number, message, received_at) VALUES (1, 't', '33612345678', "
        "'Perrine Marchal ici', 'a'), (1, 't', '33612345678', 'STOP Perrine Marchal', 'a')");
    sql("INSERT INTO test_numbers (phone) VALUES ('0612345678')");
    store::mark_saved(doc);

    auto erased = plain([&] { return store::anonymize(doc); });
    ASSERT_TRUE(erased) << erased.error();
    EXPECT_EQ(*erased, 250u);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients") + scalar("SELECT COUNT(*) FROM test_numbers"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sending_recipients WHERE phone = ''"), 1);
    // Just one of the two replies ends with both fields empty; the byte search below still
    // requires the name and number to be gone from the other.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM replies WHERE from_number = '' AND message = ''"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings") + scalar("SELECT COUNT(*) FROM statuses"), 2);
    const std::string at = text("SELECT value FROM meta WHERE key = 'anonymized_at'");
    // 24 characters is the length of a UTC time with milliseconds, such as
    // 2025-01-01T10:00:00.000Z.
    EXPECT_EQ(at.size(), 24u);
    EXPECT_TRUE(doc.view_row_ids.empty());
    // Undo steps hold former values, so the log must be emptied or an undo could bring the erased
    // data back.
    EXPECT_EQ(undo(), std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undolog"), 0);

    ASSERT_TRUE(store::vacuum_into(doc, dir / "saved.tolvix"));
    for (const auto& file : {dir / "saved.tolvix", dir / "work.db", dir / "work.db-wal"}) {
        const std::string bytes = bytes_of(file);
        // These nine digits are common to 0612345678, 33612345678 and +33612345678, so one search
        // covers each form inserted above.
        EXPECT_EQ(bytes.find("612345678"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("Perrine Marchal"), std::string::npos) << file;
    }
    auto again = store::anonymize(doc);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
}

}  // namespace
}  // namespace tolvix
