// Which rows a sending reaches and the one class every other row is counted in, on small campaigns written
// straight into the file.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "sending/selection.h"
#include "store/columns.h"
#include "store_fixture.h"

namespace tolvix::test {
namespace {

// Writes campaigns through the fixture's helpers and raw SQL, then checks which rows are selected
// and how the others are counted. select() is the plain read, and most tests compare its ids and
// counts with values worked out by hand. The later tests hold other readers to the same rules:
// count_recipients for the counts alone, store::scan_selection for the facts about a row's past,
// and select_spilled, which reads once and then hands its rows out in runs. Rows, results and
// marks have to be in place before the read, since ids are given in insertion order and decide
// both duplicates and the limit.
class Selecting : public CampaignFixture {
protected:
    // Returns an empty Selection after a failure, so the test goes on to fail on its own
    // comparisons with the error text already logged.
    sending::Selection select(const Filters& filters = {}) {
        auto got = sending::select_recipients(doc, filters);
        EXPECT_TRUE(got) << got.error();
        return got ? *got : sending::Selection{};
    }
    // Keeps the order of the selection, so comparing with a list of ids checks the order as well
    // as the content.
    std::vector<std::int64_t> ids(const sending::Selection& s) {
        std::vector<std::int64_t> out;
        for (const auto& r : s.selected) out.push_back(r.id);
        return out;
    }
    // The assignment is pasted into the statement as SQL, so text values need their own quotes,
    // and several columns can be set at once with commas.
    void set(std::int64_t id, const std::string& assignment) {
        sql("UPDATE recipients SET " + assignment + " WHERE id = " + std::to_string(id));
    }
};

TEST_F(Selecting, EmptyCampaignSelectsNothingAndCountsNothing) {
    auto s = select();
    EXPECT_TRUE(s.selected.empty());
    // Inside this namespace the bare name Selection is the struct of counts, not
    // sending::Selection, which holds the rows and those counts.
    EXPECT_EQ(s.counts, Selection{});
}

// One row per class, each row also meeting the tests after its own, so a test checked out of order shows.
TEST_F(Selecting, EveryRowFallsInTheFirstClassThatHoldsInTheFixedOrder) {
    const std::int64_t nom = add_column("Nom", "nom", 1);
    const std::int64_t ville = add_column("Ville", "ville", 2);
    // Gives Nom the value "A", so these rows satisfy the rule below and leave the selection for
    // another reason.
    auto row = [&](const std::string& phone) { return add_row(phone, {{nom, "A"}}); };
    const auto invalid = row("123");
    set(invalid, "block_reason = 'blacklist', highlight = 5");
    // Kept: highlight 2 is among the chosen colours, Nom is "A", and it is the first valid row
    // with its number.
    const auto first = add_row("06 12 34 56 78", {{nom, "A"}, {ville, "Lyon"}});
    set(first, "highlight = 2");
    // Another spelling of the number above. Both normalise to 33612345678, and being a duplicate
    // comes before being blocked.
    const auto duplicate = row("+33612345678");
    set(duplicate, "block_reason = 'bouncelist'");
    const auto blocked = row("0612000001");
    set(blocked, "block_reason = 'blacklist', sent_marked_at = 'x'");
    // Carries both a filtered result, added further down, and a hand mark of being sent. It must
    // be counted as filtered, which fixes that check before the one for already sent.
    const auto filtered = row("0612000002");
    set(filtered, "sent_marked_at = 'x'");
    const auto sent = row("0612000003");
    set(sent, "sent_marked_at = 'x', highlight = 5");
    // Fails on colour, since 5 is not chosen, and on the rule, since Nom is "B"; the colour check
    // comes first and takes it.
    const auto by_color = add_row("0612000004", {{nom, "B"}});
    set(by_color, "highlight = 5");
    // Has no highlight, so colorNone lets it through the colour check and the rule is what leaves
    // it out.
    const auto by_rules = add_row("0612000005", {{nom, "B"}});
    const auto landline = row("01 45 00 00 00");
    const auto reunion = row("+262 692 12 34 56");
    // Passes every check but comes fourth by id, after first, landline and reunion, and the limit
    // is 3.
    const auto by_limit = row("0612000006");
    const auto real = add_sending("real", "sent");
    add_result(real, filtered, "filtered");

    Filters filters;
    filters.colors = {2};
    filters.colorNone = true;
    // A rule names its column as "c" followed by the column's id, the same name the column has in
    // the recipients table.
    filters.rules = {Rule{"c" + std::to_string(nom), "equals", "A"}};
    filters.limit = 3;
    auto s = select(filters);

    EXPECT_EQ(ids(s), (std::vector<std::int64_t>{first, landline, reunion}));
    Selection expected;
    expected.selected = 3;
    expected.invalid = 1;
    expected.duplicate = 1;
    expected.blocked = 1;
    expected.filtered = 1;
    expected.alreadySent = 1;
    expected.byColor = 1;
    expected.byRules = 1;
    expected.byLimit = 1;
    expected.landlines = 1;
    // Counted over the kept rows alone: the mobile and the landline make 2 for FR, and the +262
    // number makes 1 for RE.
    expected.territories = {{"FR", 2}, {"RE", 1}};
    EXPECT_EQ(s.counts, expected);
    // Counting without collecting rows has to agree on each figure, or the numbers shown would
    // differ from what a sending reaches.
    EXPECT_EQ(*sending::count_recipients(doc, filters), expected);
    (void)by_color, (void)by_rules, (void)by_limit, (void)duplicate, (void)blocked, (void)sent, (void)invalid;

    const auto& kept = s.selected.front();
    EXPECT_EQ(kept.token, token_of(first));
    EXPECT_EQ(kept.msisdn, "33612345678");
    EXPECT_EQ(kept.country, "FR");
    EXPECT_EQ(kept.cells, (std::vector<std::string>{"A", "Lyon"}));
    // The landline row has no Ville. Its cell stays as an empty string, so positions keep matching
    // the columns.
    EXPECT_EQ(s.selected[1].cells, (std::vector<std::string>{"A", ""}));
}

TEST_F(Selecting, RepeatedNumbersAreDuplicatesOfTheFirstValidOneUnlessAllowed) {
    for (int i = 0; i < 3; ++i) add_row("0612345678");
    // Of three equal numbers the first is kept and the other two are counted, so the duplicates
    // are 2 and not 3.
    EXPECT_EQ(select().counts.duplicate, 2);
    EXPECT_EQ(select().selected.size(), 1u);
    Filters allow;
    allow.allowDuplicates = true;
    auto all = select(allow);
    EXPECT_EQ(all.selected.size(), 3u);
    EXPECT_EQ(all.counts.duplicate, 0);
}

TEST_F(Selecting, ARowLeftOutStillMakesTheLaterSameNumberADuplicate) {
    const auto first = add_row("0612345678");
    set(first, "highlight = 3");
    add_row("0612345678");
    Filters filters;
    filters.colors = {2};
    filters.colorNone = true;
    // The first row has colour 3 and is left out by colour. The second has none, so colorNone
    // would keep it, but an earlier valid row has its number. Duplicates are therefore judged
    // against all valid rows before, not against the selected ones.
    auto s = select(filters);
    EXPECT_TRUE(s.selected.empty());
    EXPECT_EQ(s.counts.byColor, 1);
    EXPECT_EQ(s.counts.duplicate, 1);
}

TEST_F(Selecting, ColourConditionAppliesOnlyWithCodes) {
    const auto none = add_row("0612000001");
    const auto two = add_row("0612000002");
    const auto three = add_row("0612000003");
    set(two, "highlight = 2");
    set(three, "highlight = 3");
    struct Case {
        std::vector<std::int64_t> colors;
        bool colorNone;
        std::vector<std::int64_t> kept;
    };
    // With no codes, colorNone changes nothing and all three rows stay, even when it is false.
    // With codes it decides whether rows without a highlight join the chosen colours: {2} keeps
    // one row without it and two with it.
    for (const auto& c : {Case{{}, true, {none, two, three}}, Case{{}, false, {none, two, three}},
                          Case{{2}, false, {two}}, Case{{2}, true, {none, two}}, Case{{2, 3}, false, {two, three}}}) {
        Filters filters;
        filters.colors = c.colors;
        filters.colorNone = c.colorNone;
        auto s = select(filters);
        EXPECT_EQ(ids(s), c.kept) << c.colors.size() << c.colorNone;
        // Colour is the sole reason for leaving rows out here, so whatever is not kept must be
        // counted under it.
        EXPECT_EQ(s.counts.byColor, static_cast<std::int64_t>(3 - c.kept.size()));
    }
}

TEST_F(Selecting, LimitKeepsTheSmallestIdsAndZeroOrNegativeMeansNone) {
    std::vector<std::int64_t> all;
    for (int i = 0; i < 5; ++i) all.push_back(add_row("061200000" + std::to_string(i)));
    // Pairs of a limit and the number of rows expected. 0, -3 and no value keep all five, as does
    // 9, which is more than there are.
    for (auto [limit, kept] : std::vector<std::pair<std::optional<std::int64_t>, std::size_t>>{
             {2, 2}, {0, 5}, {-3, 5}, {std::nullopt, 5}, {9, 5}}) {
        Filters filters;
        filters.limit = limit;
        auto s = select(filters);
        // Rows were added in id order, so the smallest ids are a prefix of the list. -99 in the
        // message stands for no limit.
        EXPECT_EQ(ids(s), std::vector<std::int64_t>(all.begin(), all.begin() + kept)) << limit.value_or(-99);
        EXPECT_EQ(s.counts.byLimit, static_cast<std::int64_t>(5 - kept));
    }
}

TEST_F(Selecting, AlreadySentCountsAcceptedRealSendingsSinceTheLastReset) {
    const auto marked = add_row("0612000001");
    set(marked, "sent_marked_at = 'x'");
    // Its reset is set to the id of the very sending that accepted it. A sending has to have a
    // greater id than the reset to count, so this row can be selected again.
    const auto before_reset = add_row("0612000002");
    const auto after_reset = add_row("0612000003");
    const auto cancelled = add_row("0612000004");
    const auto test_only = add_row("0612000005");
    const auto legacy = add_row("0612000006");
    const auto real = add_sending("real", "sent");
    add_result(real, before_reset, "ok");
    set(before_reset, "sent_reset = " + std::to_string(real));
    // Created after the reset point, so its id is greater and its acceptance counts, although the
    // sending is still scheduled.
    const auto later = add_sending("real", "scheduled");
    add_result(later, after_reset, "ok");
    set(after_reset, "sent_reset = " + std::to_string(real));
    add_result(add_sending("real", "cancelled"), cancelled, "ok");
    add_result(add_sending("test", "sent"), test_only, "ok");
    add_result(add_sending("legacy", "sent"), legacy, "ok");
    auto s = select();
    EXPECT_EQ(ids(s), (std::vector<std::int64_t>{before_reset, cancelled, test_only}));
    // The three are the hand mark, the acceptance after the reset and the legacy sending.
    // Cancelled and test sendings leave a row selectable.
    EXPECT_EQ(s.counts.alreadySent, 3);
    (void)marked, (void)legacy;
}

TEST_F(Selecting, FilteredCountsRealSendingsNeverAcceptedSince) {
    const auto filtered = add_row("0612000001");
    const auto accepted_later = add_row("0612000002");
    const auto test_only = add_row("0612000003");
    const auto in_error = add_row("0612000004");
    const auto first = add_sending("real", "sent");
    add_result(first, filtered, "filtered");
    add_result(first, accepted_later, "filtered");
    // An acceptance by a second real sending outweighs the earlier filtered result.
    add_result(add_sending("real", "sent"), accepted_later, "ok");
    add_result(add_sending("test", "sent"), test_only, "filtered");
    add_result(add_sending("real", "error"), in_error, "filtered");
    auto s = select();
    EXPECT_EQ(s.counts.filtered, 1);
    EXPECT_EQ(s.counts.alreadySent, 1);  // the later acceptance makes it sent, not filtered
    // A filtered result from a test sending, or from a real one that ended in error, does not hold
    // the row back.
    EXPECT_EQ(ids(s), (std::vector<std::int64_t>{test_only, in_error}));
}

// Thousands of past tokens and numbers, far past the first size of the lookup tables, against the rule worked
// out row by row: every tenth number repeats the one before it; the first sending accepts one row in four and
// filters the next one, the second accepts one row in eight among those filtered.
TEST_F(Selecting, LargeHistoriesKeepEveryRowInItsClass) {
    constexpr int n = 3000;
    const std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(n) + ") ";
    // In SQLite a comparison gives 0 or 1, so i - (i % 10 = 0) is 9 for both row 9 and row 10,
    // which makes row 10 a duplicate. The other rows keep a number of their own.
    sql(rows + "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at) "
               "SELECT 't' || i, 'p', printf('336%08d', i - (i % 10 = 0)), 'FR', 1, 1, 'x', 'x' FROM n");
    const auto first = add_sending("real", "sent");
    const auto second = add_sending("real", "sent");
    // Rows with i % 4 = 1 are accepted and those with i % 4 = 2 are filtered; the rest have no
    // past.
    sql(rows + "INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT " + std::to_string(first) +
        ", 't' || i, 'p', CASE i % 4 WHEN 1 THEN 'ok' ELSE 'filtered' END FROM n WHERE i % 4 IN (1, 2)");
    // i % 8 = 2 is half of the rows filtered above. They become already sent, while i % 8 = 6
    // stays filtered.
    sql(rows + "INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT " + std::to_string(second) +
        ", 't' || i, 'p', 'ok' FROM n WHERE i % 8 = 2");
    tolvix::Selection expected;
    for (int i = 1; i <= n; ++i) {
        // Duplicates are tested first, as in the selection: row 10 was accepted by the second
        // sending (10 % 8 = 2) but is counted as a duplicate. Over 3000 rows this gives 300
        // duplicates, 1050 already sent, 300 filtered and 1350 selected.
        if (i % 10 == 0) ++expected.duplicate;
        else if (i % 4 == 1 || i % 8 == 2) ++expected.alreadySent;
        else if (i % 8 == 6) ++expected.filtered;
        else ++expected.selected;
    }
    auto s = select();
    EXPECT_EQ(s.counts.duplicate, expected.duplicate);
    EXPECT_EQ(s.counts.alreadySent, expected.alreadySent);
    EXPECT_EQ(s.counts.filtered, expected.filtered);
    EXPECT_EQ(s.counts.selected, expected.selected);
    EXPECT_EQ(static_cast<std::int64_t>(s.selected.size()), expected.selected);
}

// Every row's past and repeat against the same rules asked of the file row by row, on mixed campaigns: tokens
// that are prefixes of one another, beyond ASCII or of rows since deleted; numbers repeated near and far, valid
// and invalid rows sharing them; resets between sendings of every kind and status. With few past tokens, with
// most rows in the past, and with ids far apart.
TEST_F(Selecting, EveryRowsPastAndRepeatIsTheRuleAskedRowByRow) {
    struct Case {
        const char* name;
        int rows;
        int past_percent;
        std::int64_t id_step;
        int requested;  // as the sendings say, which need not be what they hold
    };
    // The third case differs from the second in nb_requested alone, so a wrong announced size must
    // not change the result. The last one spaces ids by 2^40, which rules out tables indexed
    // directly by id; its greatest id, 1 + 299 * 2^40, still fits in 64 bits.
    for (const Case& c : {Case{"few in the past", 400, 5, 1, 1}, Case{"most in the past", 400, 90, 1, 1},
                          Case{"most in the past, as said", 400, 90, 1, 400},
                          Case{"ids far apart", 300, 60, std::int64_t{1} << 40, 300}}) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM sendings; DELETE FROM recipients;");
        // The seed is fixed and set anew for each case, so a failure comes back with the same
        // rows.
        std::uint64_t seed = 7;
        // A linear congruential generator that relies on unsigned wrap-around. The upper 31 bits
        // are used because the low bits of such a generator repeat quickly, and 31 bits also fit
        // in an int.
        auto draw = [&](std::uint64_t n) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<int>((seed >> 33) % n);
        };
        std::vector<std::int64_t> sendings;
        for (auto [kind, status] : std::vector<std::pair<const char*, const char*>>{
                 {"real", "sent"}, {"legacy", "sent"}, {"real", "cancelled"}, {"real", "error"}, {"test", "sent"},
                 {"real", "scheduled"}})
            sendings.push_back(add_sending(kind, status));
        // Set after the sendings are created and before their results are written, with no regard
        // to how many results follow.
        sql("UPDATE sendings SET nb_requested = " + std::to_string(c.requested));
        auto row = doc.conn.prepare(
            "INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, mobile, created_at, updated_at, "
            "sent_marked_at, sent_reset) VALUES (?1, ?2, 'p', ?3, 'FR', ?4, 1, 'x', 'x', ?5, ?6)");
        auto result = doc.conn.prepare(
            "INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (?1, ?2, 'p', ?3)");
        ASSERT_TRUE(row && result);
        // The row number is appended to one of these, picked by i % 4. "t4" is thus a prefix of
        // "t40", "T1" differs from a "t" token by case alone, and the third form begins with a
        // character of two bytes.
        const char* forms[] = {"t", "T", "\xc3\xa9", "d"};
        const char* results[] = {"ok", "invalid", "filtered"};
        // Gives the token a random result in about half of the sendings, so accepted and filtered
        // results mix across kinds and statuses.
        auto add_results = [&](const std::string& token) {
            for (auto sending : sendings) {
                if (draw(2) == 0) {
                    ASSERT_TRUE(result->bind_values(sending, token, std::string(results[draw(3)])) && result->run());
                }
            }
        };
        for (int i = 1; i <= c.rows; ++i) {
            const std::string token = forms[i % 4] + std::to_string(i);
            // Draws from a pool a third the size of the campaign, 133 numbers for 400 rows, so
            // numbers come back about three times at varying distances.
            const std::string msisdn = "3361234" + std::to_string(1000 + draw(static_cast<std::uint64_t>(c.rows / 3)));
            sqlite::Value marked, reset;
            if (draw(20) == 0) marked = std::string("x");
            if (draw(3) == 0) reset = sendings[static_cast<std::size_t>(draw(sendings.size()))];
            // About one row in eight is invalid. Such a row can repeat an earlier number but must
            // not make a later row a repeat.
            const std::int64_t valid = draw(8) != 0;
            ASSERT_TRUE(row->bind_values(1 + (i - 1) * c.id_step, token, msisdn, valid, marked, reset) && row->run());
            if (draw(100) < c.past_percent) add_results(token);
            // No row bears this token: "t4" gives "t40000", far beyond the row count. It still
            // extends a real token, so matching by prefix would credit the wrong row.
            if (draw(10) == 0) add_results("t" + std::to_string(i) + "0000");  // a row deleted since
        }

        using Facts = std::tuple<std::int64_t, bool, bool, bool>;
        // Numbers kept as the scan goes, and read along their index beforehand.
        std::vector<Facts> got, along, expected;
        ASSERT_TRUE(store::scan_selection(doc, {}, [&](const store::SelectionRow& r) {
            got.emplace_back(r.id, r.already_sent, r.filtered, r.repeats_valid);
        }));
        // The same scan with 0 as its last argument, which changes how repeated numbers are found.
        // Both lists must equal the rule's.
        ASSERT_TRUE(store::scan_selection(
            doc, {}, [&](const store::SelectionRow& r) { along.emplace_back(r.id, r.already_sent, r.filtered, r.repeats_valid); },
            0));
        // The reference, asked by correlated subqueries. Already sent is a hand mark, or an
        // acceptance by a real or legacy sending, not cancelled, with an id above the reset.
        // Filtered ignores the reset: one acceptance in such a sending, even an older one, is
        // enough to make it false. A repeat needs a valid row with a smaller id and the same
        // number; the row itself may be invalid.
        auto rule = doc.conn.prepare(
            "SELECT r.id, r.sent_marked_at IS NOT NULL OR EXISTS (SELECT 1 FROM sending_recipients sr JOIN sendings s "
            "ON s.id = sr.sending_id WHERE sr.token = r.token AND sr.result = 'ok' AND s.kind IN ('real', 'legacy') "
            "AND s.status <> 'cancelled' AND s.id > COALESCE(r.sent_reset, 0)), "
            "EXISTS (SELECT 1 FROM sending_recipients sr JOIN sendings s ON s.id = sr.sending_id WHERE sr.token = "
            "r.token AND sr.result = 'filtered' AND s.kind = 'real' AND s.status NOT IN ('cancelled', 'error')) AND "
            "NOT EXISTS (SELECT 1 FROM sending_recipients sr JOIN sendings s ON s.id = sr.sending_id WHERE sr.token "
            "= r.token AND sr.result = 'ok' AND s.kind IN ('real', 'legacy') AND s.status <> 'cancelled'), "
            "EXISTS (SELECT 1 FROM recipients d WHERE d.msisdn = r.msisdn AND d.id < r.id AND d.number_ok = 1) "
            "FROM recipients r ORDER BY r.id");
        ASSERT_TRUE(rule);
        std::array<int, 3> held{};
        while (*rule->step()) {
            expected.emplace_back(rule->integer(0), rule->integer(1) != 0, rule->integer(2) != 0,
                                  rule->integer(3) != 0);
            // Counts the rows for which each of the three facts holds, read from result columns 1
            // to 3.
            for (int f = 0; f < 3; ++f) held[static_cast<std::size_t>(f)] += rule->integer(1 + f) != 0;
        }
        // The rule is ordered by id and the vectors are compared in order, so the scan has to
        // deliver its rows by ascending id too.
        EXPECT_EQ(got, expected);
        EXPECT_EQ(along, expected);
        // Each fact holds for some rows and not for others, so that none is checked by its absence alone.
        for (int n : held) EXPECT_TRUE(n > 0 && n < c.rows) << n;
    }
}

TEST_F(Selecting, LandlinesAndTerritoriesCountFrenchNumbersOnly) {
    struct Case {
        std::string phone;
        std::int64_t landlines;
        std::map<std::string, std::int64_t> territories;
    };
    // The +262 number counts under RE and is no landline. The +32 number is selected like the
    // others but appears in neither count.
    for (const auto& c : {Case{"01 45 00 00 00", 1, {{"FR", 1}}}, Case{"06 12 34 56 78", 0, {{"FR", 1}}},
                          Case{"+262 692 12 34 56", 0, {{"RE", 1}}}, Case{"+32 470 12 34 56", 0, {}}}) {
        // Clears the row of the previous case, since each case expects exactly one selected row.
        sql("DELETE FROM recipients");
        add_row(c.phone);
        auto s = select();
        ASSERT_EQ(s.selected.size(), 1u) << c.phone;
        EXPECT_EQ(s.counts.landlines, c.landlines) << c.phone;
        EXPECT_EQ(s.counts.territories, c.territories) << c.phone;
    }
}

TEST_F(Selecting, RulesOnAnyOrAllAndTheirErrors) {
    const std::int64_t nom = add_column("Nom", "nom", 1);
    const auto a = add_row("0612000001", {{nom, "A"}});
    const auto b = add_row("0612000002", {{nom, "B"}});
    add_row("0612000003", {{nom, "C"}});
    Filters filters;
    // Two conditions on one column: no row can meet both, so the same pair tells any from all,
    // with two rows kept under the first and none under the second.
    filters.rules = {Rule{"c" + std::to_string(nom), "equals", "A"}, Rule{"c" + std::to_string(nom), "equals", "B"}};
    filters.any = true;
    EXPECT_EQ(ids(select(filters)), (std::vector<std::int64_t>{a, b}));
    // The send's read keeps the same rows as the count it runs beside.
    auto source = sending::select_spilled(doc, filters, {});
    ASSERT_TRUE(source) << source.error();
    // Asks for more rows than there are; the run holds the two that exist.
    auto run = (*source)->next(10);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->size(), 2u);
    EXPECT_EQ(run->id(0), a);
    EXPECT_EQ(run->id(1), b);
    filters.any = false;
    EXPECT_EQ(select(filters).counts.byRules, 3);
    // A rule on a column that no longer exists is skipped.
    filters.rules = {Rule{"c" + std::to_string(nom + 100), "equals", "A"}};
    EXPECT_EQ(select(filters).selected.size(), 3u);
}

// The send's read hands over the same rows as the plain one, run after run, with the cells of the columns it is
// given in their order (a cell bigger than a storage buffer and empty cells whole), and as they stood when it
// was read: neither edits, marks, deletions nor new rows after that change a later run.
TEST_F(Selecting, TheSendsSelectionIsTheOneOfItsReadingHandedOverInRuns) {
    const std::int64_t nom = add_column("Nom", "nom", 1);
    const std::int64_t ville = add_column("Ville", "ville", 2);
    const std::int64_t code = add_column("Code", "code", 3);
    // 5 MiB of text in one cell.
    const std::string big(5 << 20, 'x');
    add_row("0612000001", {{nom, "Éloïse"}, {ville, "Lyon"}, {code, "A1"}});
    const auto sent = add_row("0612000002", {{nom, "Bob"}});
    set(sent, "sent_marked_at = 'x'");
    add_row("0612000003", {{ville, big}});
    // The number of the first row in another spelling, so it is left out as a duplicate. With the
    // marked row also gone, four of the six rows remain.
    add_row("06 12 00 00 01", {{nom, "Twin"}});
    const auto zoe = add_row("0612000004", {{nom, "Zoé"}, {code, "C3"}});
    const auto last = add_row("0612000005", {{nom, "Ugo"}, {code, "D4"}});
    auto columns = store::list_columns(doc);
    ASSERT_TRUE(columns) << columns.error();
    // list_columns gives the columns by position, so index 2 is Code and index 1 is Ville. The
    // reversed order, without Nom, shows that the given list decides the cells.
    const std::vector<ColumnRec> chosen{(*columns)[2], (*columns)[1]};  // Code, then Ville
    // Taken before the edits below, as the state the runs must still show.
    const auto plain = select();
    ASSERT_EQ(plain.selected.size(), 4u);

    auto source = sending::select_spilled(doc, {}, chosen);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ((*source)->size(), 4u);
    EXPECT_EQ((*source)->cell_count(), 2u);
    set(zoe, "c" + std::to_string(code) + " = 'changé'");
    set(last, "sent_marked_at = 'x'");
    // Id 1 is the first row added and is selected, so it has to come out of a later run although
    // its row is gone.
    sql("DELETE FROM recipients WHERE id = 1");
    add_row("0612000009", {{nom, "Nouveau"}});

    std::vector<sending::SelectedRecipient> handed;
    // Four rows are waiting: the runs give 1, 2 and then the last 1 although 5 are asked for. The
    // fourth call finds nothing left and must return an empty run, not an error.
    for (std::size_t n : {1u, 2u, 5u, 5u}) {
        auto run = (*source)->next(n);
        ASSERT_TRUE(run) << run.error();
        for (std::size_t i = 0; i < run->size(); ++i) handed.push_back(run->at(i));
    }
    ASSERT_EQ(handed.size(), plain.selected.size());
    for (std::size_t i = 0; i < handed.size(); ++i) {
        sending::SelectedRecipient expected = plain.selected[i];
        // The plain read has the cells of all columns, Nom, Ville, Code; they are reduced here to
        // Code and Ville as asked of the other read.
        expected.cells = {expected.cells[2], expected.cells[1]};
        EXPECT_EQ(handed[i], expected) << i;
    }
    EXPECT_EQ(handed[1].cells[1], big);
    // Zoé's code is the one from before the edit to 'changé', and her missing Ville is an empty
    // cell.
    EXPECT_EQ(handed[2].cells, (std::vector<std::string>{"C3", ""}));
    // What the read keeps of the recipients is reached by no name in the folder, and goes with the source.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename().string().starts_with("work.db")) << entry.path();
}

// The read's snapshot would miss what the campaign's own open transaction wrote.
TEST_F(Selecting, TheSendsSelectionIsNotReadInsideATransaction) {
    add_row("0612000001", {});
    sql("BEGIN");
    add_row("0612000002", {});
    // Refused with an error, where going ahead would have left out the second row without a word.
    EXPECT_FALSE(sending::select_spilled(doc, {}, {}));
    sql("COMMIT");
    // The same call works once the transaction is closed, and it sees both rows.
    auto source = sending::select_spilled(doc, {}, {});
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ((*source)->size(), 2u);
    auto run = (*source)->next(5);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->size(), 2u);
}

TEST_F(Selecting, AWorkFolderThatTakesNoFileIsSaidSo) {
    add_row("0612000001", {});
    // Points into a folder that was never created. The open database connection is left as it is,
    // so the failure can come from the work folder alone.
    doc.work_path = dir.path() / "gone" / "work.db";
    auto source = sending::select_spilled(doc, {}, {});
    ASSERT_FALSE(source);
    // Compares the beginning alone, since what follows the colon can vary with the cause.
    EXPECT_TRUE(source.error().starts_with("Dossier de travail inaccessible : ")) << source.error();
}

TEST_F(Selecting, ADatabaseFailureIsTheFileMessage) {
    // Without this table the past of the rows cannot be read. The campaign has no rows, and the
    // read must still report an error and not an empty selection.
    sql("DROP TABLE sending_recipients");
    auto got = sending::select_recipients(doc, {});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("Erreur du fichier de campagne : ")) << got.error();
}

}  // namespace
}  // namespace tolvix::test
