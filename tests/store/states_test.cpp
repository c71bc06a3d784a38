/*
 * Checks how a recipient's state is derived, and that three ways of getting it agree: an
 * expression evaluated per row, a query over the whole list, and counts computed apart from both.
 * The tests build rows and sendings with the fixture's helpers or raw SQL, then read the states
 * back as maps from row id to word. A state depends on the row's own columns, on earlier rows with
 * the same number and on the results of sendings, so a change in any of these must show. The last
 * tests cover which rows count as already sent, when they were last sent, and the French labels.
 */
#include <gtest/gtest.h>

#include <map>

#include "i18n/i18n.h"
#include "results/status_labels.h"
#include "store/states.h"
#include "store/view.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

// Both readers go through read(), so the expression and the query yield maps of the same shape.
// Comparing whole maps catches a row that is absent or extra as well as a wrong state.
class States : public test::CampaignFixture {
protected:
    std::map<std::int64_t, std::string> by_expression() {
        return read("SELECT r.id, " + std::string(store::kRowStateExpr) + " FROM recipients r");
    }
    std::map<std::int64_t, std::string> by_query() { return read(std::string(store::kStateQuery)); }
    std::map<std::int64_t, std::string> read(const std::string& text) {
        std::map<std::int64_t, std::string> out;
        auto stmt = doc.conn.prepare(text);
        // A failed prepare is reported here and then skips the loop, giving an empty map. A failed
        // step ends the loop like the last row does, so it shows up as absent ids in the
        // comparison.
        EXPECT_TRUE(stmt) << stmt.error();
        while (stmt && stmt->step().value_or(false)) out[stmt->integer(0)] = stmt->text(1);
        return out;
    }
    // A NULL from the expression becomes nullopt, which is how a recipient with no last sending
    // reads.
    std::optional<std::string> last_sent(std::int64_t id) {
        auto stmt = doc.conn.prepare("SELECT " + std::string(store::kLastSent) + " FROM recipients r WHERE id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, id) && *stmt->step());
        return stmt->optional_text(0);
    }
};

// One list with a row for every rule of precedence and every kind of sending.
TEST_F(States, ExpressionAndQueryAgreeOnEveryRow) {
    // Three rows share this number: first, dup and bounced. Only dup may come out as a duplicate,
    // because a block reason outranks it for bounced.
    const char* mobile = "0612345678";
    auto first = add_row(mobile);                 // ok: the first of its number
    auto dup = add_row(mobile);                   // duplicate
    auto invalidBlocked = add_row("12345");       // invalid beats blocklisted
    auto blocked = add_row("0611111111");         // blacklist beats filtered
    auto filtered = add_row("0622222222");        // filtered beats duplicate
    auto filteredDup = add_row("0622222222");     // filtered too (its own token)
    auto rescued = add_row("0633333333");         // filtered then accepted later: ok
    auto cancelled = add_row("0644444444");       // filtered in a cancelled sending: ok
    auto errored = add_row("0655555555");         // filtered in a sending in error: ok
    auto tested = add_row("0666666666");          // filtered in a test: ok
    auto bounced = add_row(mobile);               // bouncelist, still makes nobody a duplicate beyond the first
    auto invalidSame = add_row("0677777777");
    auto afterInvalid = add_row("0677777777");    // the earlier row with the same msisdn is invalid: ok
    // The flag is cleared by hand because add_row would find this number valid. The msisdn stays
    // equal to that of afterInvalid, which shows that an invalid row does not take the first place
    // of its number.
    sql("UPDATE recipients SET number_ok = 0 WHERE id = " + std::to_string(invalidSame));
    sql("UPDATE recipients SET block_reason = 'blacklist' WHERE id IN (" + std::to_string(invalidBlocked) + ", " +
        std::to_string(blocked) + ")");
    sql("UPDATE recipients SET block_reason = 'bouncelist' WHERE id = " + std::to_string(bounced));

    auto real = add_sending("real", "done");
    // Both sendings get the same default requested_at, so only the order of insertion makes this
    // one later.
    auto later = add_sending("legacy", "done");
    auto cancelledSending = add_sending("real", "cancelled");
    auto errorSending = add_sending("real", "error");
    auto test = add_sending("test", "done");
    // blocked gets a filtered result too, so that two rules compete for it and the blacklist has
    // to win.
    for (auto row : {blocked, filtered, filteredDup, rescued}) add_result(real, row, "filtered");
    add_result(later, rescued, "ok");
    // The next three rows carry the same filtered result as the others. Only the status or kind of
    // their sending differs, and that alone must leave them ok.
    add_result(cancelledSending, cancelled, "filtered");
    add_result(errorSending, errored, "filtered");
    add_result(test, tested, "filtered");

    const std::map<std::int64_t, std::string> expected = {
        {first, "ok"},          {dup, "duplicate"},      {invalidBlocked, "invalid"}, {blocked, "blacklist"},
        {filtered, "filtered"}, {filteredDup, "filtered"}, {rescued, "ok"},          {cancelled, "ok"},
        {errored, "ok"},        {tested, "ok"},           {bounced, "bouncelist"},    {invalidSame, "invalid"},
        {afterInvalid, "ok"},
    };
    EXPECT_EQ(by_expression(), expected);
    EXPECT_EQ(by_query(), expected);

    auto counts = store::count_states(doc);
    ASSERT_TRUE(counts);
    // The six ok rows are first, rescued, cancelled, errored, tested and afterInvalid. With 2
    // invalid, 1 duplicate, 1 blacklist, 1 bouncelist and 2 filtered, that makes the 13 rows
    // added.
    EXPECT_EQ(*counts, (RecipientCounts{.total = 13, .ok = 6, .invalid = 2, .duplicate = 1, .blacklist = 1,
                                         .bouncelist = 1, .filtered = 2}));
}

// The counts are computed apart from the state query; on a mixed list they must be what it gives.
TEST_F(States, CountsMatchTheStateQueryOnAMixedList) {
    // The last digits are (i * 7919) % 1700, which repeats after 1700 rows because 7919 and 1700
    // share no factor. The prefix repeats too, since 1700 is a multiple of 17, so row 1701 has the
    // number of row 1. Some numbers start with a letter and others are too long for a 64-bit
    // integer, so they have to be compared as text.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, block_reason, created_at, updated_at) "
        "SELECT 'd' || i, '', printf(CASE i % 17 WHEN 0 THEN 'x%d' WHEN 1 THEN '3312345678901234567%d' ELSE '33%d' END, "
        "(i * 7919) % 1700), 'FR', (i % 11) <> 0, "
        "CASE i % 13 WHEN 0 THEN 'blacklist' WHEN 1 THEN 'bouncelist' END, 'x', 'x' FROM n");
    auto real = add_sending("real", "done");
    auto rescue = add_sending("legacy", "done");
    sql("INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT " + std::to_string(real) +
        ", token, '', 'filtered' FROM recipients WHERE id % 7 = 0");
    // Multiples of 21 are also multiples of 7, so one in three of the filtered rows gets an ok
    // from the later sending.
    sql("INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT " + std::to_string(rescue) +
        ", token, '', 'ok' FROM recipients WHERE id % 21 = 0");
    std::map<std::string, std::int64_t> bySql;
    auto stmt = doc.conn.prepare("SELECT state, COUNT(*) FROM (" + std::string(store::kStateQuery) + ") GROUP BY state");
    ASSERT_TRUE(stmt);
    while (stmt->step().value_or(false)) bySql[stmt->text(0)] = stmt->integer(1);
    auto counts = store::count_states(doc);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->total, 3000);
    // The map yields 0 for a state the query did not return, so two empty groups would agree here.
    // The checks for more than zero at the end make sure the harder groups are not empty.
    EXPECT_EQ(counts->ok, bySql["ok"]);
    EXPECT_EQ(counts->invalid, bySql["invalid"]);
    EXPECT_EQ(counts->duplicate, bySql["duplicate"]);
    EXPECT_EQ(counts->blacklist, bySql["blacklist"]);
    EXPECT_EQ(counts->bouncelist, bySql["bouncelist"]);
    EXPECT_EQ(counts->filtered, bySql["filtered"]);
    EXPECT_GT(bySql["duplicate"], 0);
    EXPECT_GT(bySql["filtered"], 0);
}

// A blocked row still holds the first place of its number, unlike an invalid one, so the rows
// after it remain duplicates.
TEST_F(States, LaterRowsOfABlockedNumberAreStillDuplicates) {
    auto a = add_row("0612345678");
    auto b = add_row("0612345678");
    auto c = add_row("0612345678");
    sql("UPDATE recipients SET block_reason = 'blacklist' WHERE id = " + std::to_string(a));
    const std::map<std::int64_t, std::string> expected = {{a, "blacklist"}, {b, "duplicate"}, {c, "duplicate"}};
    EXPECT_EQ(by_query(), expected);
    EXPECT_EQ(by_expression(), expected);
}

TEST_F(States, CountsFollowEveryChangeIncludingARollback) {
    EXPECT_EQ(*store::count_states(doc), RecipientCounts{});
    add_row("0612345678");
    EXPECT_EQ(store::count_states(doc)->total, 1);
    sql("BEGIN");
    add_row("0612345678");
    // The row is counted while its transaction is still open, so a count kept from before must not
    // be reused here, nor this one after the rollback.
    EXPECT_EQ(store::count_states(doc)->duplicate, 1);
    sql("ROLLBACK");
    auto after = store::count_states(doc);
    EXPECT_EQ(after->total, 1);
    EXPECT_EQ(after->duplicate, 0);
    // A sending's result changes a state without touching the row.
    add_result(add_sending("real", "done"), scalar("SELECT id FROM recipients"), "filtered");
    EXPECT_EQ(store::count_states(doc)->filtered, 1);
    // The filtered result is still there, but invalid outranks it.
    sql("UPDATE recipients SET number_ok = 0");
    EXPECT_EQ(store::count_states(doc)->invalid, 1);
}

TEST_F(States, AlreadySentAndLastSent) {
    auto marked = add_row("0611111111");
    auto accepted = add_row("0622222222");
    auto reset = add_row("0633333333");
    auto cancelledOnly = add_row("0644444444");
    auto never = add_row("0655555555");
    // accepted gets both a mark and results, so the latest of several dates has to be chosen for
    // it.
    sql("UPDATE recipients SET sent_marked_at = '2025-02-01T00:00:00.000Z' WHERE id IN (" + std::to_string(marked) +
        ", " + std::to_string(accepted) + ")");
    auto s1 = add_sending("real", "done", "2025-01-01T00:00:00.000Z");
    auto s2 = add_sending("legacy", "done", "2025-03-01T00:00:00.000Z");
    // The scheduled time, 5 March, must be used rather than the request of 1 March, and it is also
    // later than the mark of 1 February.
    sql("UPDATE sendings SET scheduled_for = '2025-03-05T00:00:00.000Z' WHERE id = " + std::to_string(s2));
    auto s3 = add_sending("real", "cancelled", "2025-04-01T00:00:00.000Z");
    add_result(s1, accepted, "ok");
    add_result(s2, accepted, "ok");
    add_result(s1, reset, "ok");
    // sent_reset holds the id of a sending. The ok of this row came from that same sending, so it
    // no longer counts as sent.
    sql("UPDATE recipients SET sent_reset = " + std::to_string(s1) + " WHERE id = " + std::to_string(reset));
    // An ok from a cancelled sending does not make the row sent.
    add_result(s3, cancelledOnly, "ok");

    EXPECT_EQ(*store::ids_where(doc), (std::set<std::int64_t>{marked, accepted}));
    EXPECT_EQ(*store::count_where(doc), 2);
    EXPECT_EQ(last_sent(marked), "2025-02-01T00:00:00.000Z");
    EXPECT_EQ(last_sent(accepted), "2025-03-05T00:00:00.000Z");
    EXPECT_EQ(last_sent(reset), std::nullopt);
    EXPECT_EQ(last_sent(cancelledOnly), std::nullopt);
    EXPECT_EQ(last_sent(never), std::nullopt);
}

TEST(StatusLabel, FrenchLabelsAndNothingForOtherWords) {
    // The language is a global setting, so it is set here rather than taken as another test left
    // it.
    i18n::set_english(false);
    const std::pair<const char*, const char*> cases[] = {
        {"invalid", "Invalide"}, {"blacklist", "STOP"}, {"bouncelist", "NPAI"}, {"filtered", "Filtré à l'envoi"},
        {"duplicate", "Doublon"}, {"ok", "Valide"},     {"", ""},               {"sent", ""},
    };
    // Words without a label, such as the empty one and sent, must give an empty text rather than
    // the word itself.
    for (auto [state, label] : cases) EXPECT_EQ(results::status_label(state), label) << state;
}

}  // namespace
}  // namespace tolvix
