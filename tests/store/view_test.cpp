/*
 * Runs the store's view code against a real campaign database: a ViewSpec goes in, and an ordered
 * list of row ids comes out. The tests pin down how search, filters and sort choose and order
 * those ids, then how the ids kept in doc feed target resolution and row reading. Rows are added
 * through the fixture or by direct SQL, so tests that read doc.view_row_ids first call
 * refresh_view or set_view. Expected lists rely on ids growing in insertion order.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "results/fold.h"
#include "store/message.h"
#include "store/view.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

using Ids = std::vector<std::int64_t>;

// Gives each test two text columns, whose ids also name their cells in sort keys, search rules and
// raw SQL.
class View : public test::CampaignFixture {
protected:
    void SetUp() override {
        CampaignFixture::SetUp();
        // French must be on, because the tests compare a French error message and the order of
        // French state labels.
        i18n::set_english(false);
        name = add_column("Nom", "nom", 1);
        city = add_column("Ville", "ville", 2);
    }
    // A failed query fails the test through EXPECT and yields an empty list, so a test that
    // expects no rows can't pass on an error.
    Ids query(ViewSpec view) {
        auto ids = store::view_query(doc, view);
        EXPECT_TRUE(ids) << ids.error();
        return ids.value_or(Ids{});
    }
    ViewSpec sorted(std::string key, bool asc) {
        ViewSpec v;
        v.sortBy = std::move(key);
        v.sortAsc = asc;
        return v;
    }
    std::string cell(std::int64_t id) { return "c" + std::to_string(id); }
    std::int64_t name = 0, city = 0;
};

// A missing key, the cell of a column that doesn't exist and a key in the wrong case all fall back
// to id order. The names run against the ids, so a sort by name would show as b, a.
TEST_F(View, NoSortGivesAscendingIds) {
    auto a = add_row("0611111111", {{name, "b"}});
    auto b = add_row("0622222222", {{name, "a"}});
    EXPECT_EQ(query(ViewSpec{}), (Ids{a, b}));
    EXPECT_EQ(query(sorted("c999", true)), (Ids{a, b}));
    EXPECT_EQ(query(sorted("Phone", true)), (Ids{a, b}));
}

// Only a cell name of an existing column reaches the SQL, rebuilt from the column's id.
TEST_F(View, TextThatLooksLikeACellNameNeverBecomesSql) {
    auto a = add_row("0611111111", {{name, "b"}});
    auto b = add_row("0622222222", {{name, "a"}});
    // Each key is one detail away from a real cell name: trailing text, a second column, a capital
    // C, a leading zero. Obeying any of them as a sort on the name would swap the two rows.
    for (std::string key : {cell(name) + " DESC", cell(name) + ", r.id", "C" + std::to_string(name), "c0" + std::to_string(name)})
        EXPECT_EQ(query(sorted(key, true)), (Ids{a, b})) << key;
    ViewSpec v;
    v.finder = Finder{};
    // A rule on an unknown column is dropped rather than matched against nothing, so both rows
    // come back although no name is "zzz".
    v.finder->rules = {Rule{cell(name) + ") OR (1", "equals", "zzz"}};
    EXPECT_EQ(query(v), (Ids{a, b}));
    // Here the column is real and the value is hostile to quoting: as plain text it equals no
    // name, while as SQL it would match both rows.
    v.finder->rules = {Rule{cell(name), "equals", "' OR '1' = '1"}};
    EXPECT_TRUE(query(v).empty());
}

TEST_F(View, QuickSearchFoldsAndNeverSpansTwoCells) {
    auto ecole = add_row("0611111111", {{name, "École"}, {city, "Lyon"}});
    // "ab" and "cd" sit in neighbouring columns, so "bc" would be found if the cells were joined
    // with nothing between them.
    auto split = add_row("0622222222", {{name, "ab"}, {city, "cd"}});
    auto number = add_row("06 33 44 55 66", {{name, "x"}});
    ViewSpec v;
    v.search = "  ECOLE ";
    EXPECT_EQ(query(v), (Ids{ecole}));
    v.search = "bc";
    EXPECT_TRUE(query(v).empty());
    v.search = "633445566";  // no leading 0: found through the normalised number
    EXPECT_EQ(query(v), (Ids{number}));
    v.search = "06 33 44";
    EXPECT_EQ(query(v), (Ids{number}));
    // White space alone trims to nothing and counts as no search, so it returns the whole
    // campaign.
    v.search = "   ";
    EXPECT_EQ(query(v), (Ids{ecole, split, number}));
}

// "0470 12 34 56" is a French fixed number and a Belgian mobile: typed so, it finds the rows of each country
// the campaign holds, in the quick search and in the search panel; written internationally, only its own.
TEST_F(View, ANationalFormFindsItsNumberInEachOfTheCampaignsCountries) {
    // These normalise to 33470123456 and 32470123456, the two readings of the national form
    // 0470123456. The Swiss number and the other French one below must stay out of the results.
    auto french = add_row("+33 4 70 12 34 56", {});
    auto belgian = add_row("+32 470 12 34 56", {});
    add_row("+41 79 123 45 67", {});
    add_row("06 11 11 11 11", {});
    struct Case {
        const char* typed;
        Ids found;
    } cases[] = {
        {"0470 12 34 56", {french, belgian}},
        {"0470123456", {french, belgian}},
        {"+32 470 12 34 56", {belgian}},
    };
    for (const auto& c : cases) {
        ViewSpec quick;
        quick.search = c.typed;
        EXPECT_EQ(query(quick), c.found) << c.typed;
        // Both modes have to try each country's reading, or "exact" would miss a row that
        // "contains" finds.
        for (const char* mode : {"contains", "exact"}) {
            ViewSpec panel;
            panel.finder = Finder{};
            panel.finder->text = c.typed;
            panel.finder->mode = mode;
            EXPECT_EQ(query(panel), c.found) << c.typed << " " << mode;
        }
    }
}

// The grid matches and sorts in C++; the same rows in the same order must come out as from the SQL fold the
// search is defined by and the fold-then-sort of each row's trimmed key, over cells that exercise every branch:
// case, accents inside and outside Latin, empty and NULL cells, numbers as text, keys sharing their first eight
// bytes, white space, a char(1) that could join two cells, and bytes that are not UTF-8.
TEST_F(View, SearchAndSortGiveWhatTheSqlFoldGives) {
    // The literal "a\x01" "b" is split because a hex escape takes as many hex digits as follow,
    // and b is one of them.
    const std::vector<std::optional<std::string>> values = {
        "École", "ECOLE", "école", "", std::nullopt, "  Ärger  ", "0123", "123", "12", "1e3", "ß", "SS",
        "İstanbul", "Σίσυφος", "ΣΊΣΥΦΟΣ", "ǅemal", "naïve", "NAÏVE", "ﬁn", "e\u0301te", "abcdefgh", "ABCDEFGH",
        "abcdefghi", "abcdefg", "abcdefgh\x01x", "a\x01" "b", "ab\xff", "\xff", "\xc3\xa9t\xc3\xa9", " \t x ",
        "valeur 1 10", "valeur 1 9", "Zoé", "zoe"};
    const std::vector<std::string> phones = {"06 12 34 56 78", "+33 6 98 76 54 32", "garbage", "0612", "ÉCOLE 06"};
    std::vector<std::int64_t> rows;
    // Three passes over the values give each one three rows, so equal sort keys occur and the id
    // tie-break is tested. The step of 7 shares no factor with the 34 values, so the city column
    // also meets each of them, paired differently: row 0 takes values 0 and 3, row 1 takes 1 and
    // 10.
    for (std::size_t i = 0; i < 3 * values.size(); ++i) {
        std::vector<std::pair<std::int64_t, std::string>> cells;
        // A nullopt leaves the cell unset, while "" stores an empty text; both must behave as
        // empty.
        if (const auto& v = values[i % values.size()]) cells.emplace_back(name, *v);
        if (const auto& v = values[(i * 7 + 3) % values.size()]) cells.emplace_back(city, *v);
        rows.push_back(add_row(phones[i % phones.size()], cells));
    }

    // The slow but plain definition of the search: fold the trimmed text, look for it in the
    // folded cells, or look for its phone key in the normalised number.
    auto reference_search = [&](const std::string& search) {
        const std::string_view typed = i18n::trim_white_space(search);
        const std::string folded = results::fold(typed);
        // Nothing left to search for means no filter; rows is already in id order.
        if (folded.empty()) return rows;
        auto stmt = doc.conn.prepare("SELECT r.id FROM recipients r WHERE instr(tol_fold_cells(r.phone, COALESCE(r." +
                                     cell(name) + ", ''), COALESCE(r." + cell(city) +
                                     ", '')), ?1) > 0 OR instr(r.msisdn, ?2) > 0 ORDER BY r.id");
        EXPECT_TRUE(stmt);
        const auto key = phone::search_key(typed);
        // An absent key has to arrive as NULL: instr then gives NULL and the OR rests on the text
        // test alone. An empty string would be found at position 1 of any number and match too
        // much.
        EXPECT_TRUE(stmt->bind(1, folded) && stmt->bind(2, key ? sqlite::Value(*key) : sqlite::Value()));
        Ids out;
        while (*stmt->step()) out.push_back(stmt->integer(0));
        return out;
    };
    // The plain definition of the sort, applied to ids that are already in ascending order.
    auto reference_sort = [&](Ids ids, const std::string& column, bool asc) {
        std::vector<std::pair<std::string, std::int64_t>> keyed;
        Ids keyless;
        for (auto id : ids) {
            auto stmt = doc.conn.prepare("SELECT " + column + " FROM recipients WHERE id = ?1");
            EXPECT_TRUE(stmt && stmt->bind(1, id) && *stmt->step());
            const std::string_view trimmed = i18n::trim_white_space(stmt->text_view(0));
            // Null and blank cells have no key. They are set apart so that the direction can't
            // move them.
            if (stmt->is_null(0) || trimmed.empty()) keyless.push_back(id);
            else keyed.emplace_back(results::fold(trimmed), id);
        }
        // Keys compare byte by byte, so "valeur 1 10" comes before "valeur 1 9". Equal keys go by
        // ascending id in both directions, which is why descending isn't simply the reverse of
        // ascending.
        std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return asc ? a.first < b.first : a.first > b.first;
            return a.second < b.second;
        });
        Ids out;
        for (const auto& k : keyed) out.push_back(k.second);
        // Keyless rows close the list in id order, ascending or descending.
        out.insert(out.end(), keyless.begin(), keyless.end());
        return out;
    };

    // Some searches are fragments of a character, such as "\xa9", the last byte of é, or hold \x01
    // itself. They must match exactly where the byte search of the SQL does.
    const std::vector<std::string> searches = {
        "ecole", " ÉCOLE ", "é", "e", "0123", "123", "12", "ss", "ß", "σ", "ΣΊ", "i̇stanbul", "istanbul", "ǆ", "fi",
        "ﬁ", "abcdefgh", "h\x01x", "b\x01", "\x01", "\xff", "\xa9", "\x83", "t\xc3", "06 12", "0612", "612345678", "33698",
        "valeur 1", " ", ""};
    for (const auto& search : searches) {
        ViewSpec v;
        v.search = search;
        const Ids expected = reference_search(search);
        EXPECT_EQ(query(v), expected) << search;
        for (const std::string& column : {cell(name), cell(city), std::string("msisdn")})
            for (bool asc : {true, false}) {
                // The view's "phone" key orders by the normalised number, so the reference reads
                // the msisdn column for it.
                v.sortBy = column == "msisdn" ? "phone" : column;
                v.sortAsc = asc;
                // The sort runs together with the search, so the reference sorts the ids the
                // search was expected to find.
                EXPECT_EQ(query(v), reference_sort(expected, column, asc)) << search << " by " << column << asc;
            }
    }
}

TEST_F(View, StateAndHighlightFilters) {
    auto ok = add_row("0611111111");
    auto dup = add_row("0611111111");
    auto marked = add_row("0622222222");
    // The mark is set on a duplicate and on a valid row, so asking for state "ok" and highlight 3
    // together leaves one row. Each filter alone would accept two.
    sql("UPDATE recipients SET highlight = 3 WHERE id IN (" + std::to_string(dup) + ", " + std::to_string(marked) + ")");
    ViewSpec v;
    v.state = "ok";
    v.highlight = 3;
    EXPECT_EQ(query(v), (Ids{marked}));
    v.highlight.reset();
    EXPECT_EQ(query(v), (Ids{ok, marked}));
    v.state = "duplicate";
    EXPECT_EQ(query(v), (Ids{dup}));
}

// Two rows have a blank name and one has no usable number, so which rows lack a key changes with
// the sort column. "Alpha" and "alpha" fold to the same key and keep id order both ways.
TEST_F(View, SortKeysWithKeylessRowsLastAndIdTieBreak) {
    auto r1 = add_row("0633333333", {{name, "beta"}});
    auto r2 = add_row("not a number", {{name, ""}});
    auto r3 = add_row("0611111111", {{name, "Alpha"}});
    auto r4 = add_row("0622222222", {{name, "alpha"}});
    auto r5 = add_row("0644444444", {{name, "  "}});
    sql("UPDATE recipients SET highlight = 10 WHERE id = " + std::to_string(r1));
    sql("UPDATE recipients SET highlight = 1 WHERE id = " + std::to_string(r3));
    EXPECT_EQ(query(sorted(cell(name), true)), (Ids{r3, r4, r1, r2, r5}));
    EXPECT_EQ(query(sorted(cell(name), false)), (Ids{r1, r3, r4, r2, r5}));
    // r5 has a blank name but a valid number, so it now sorts with the others and r2 alone stays
    // last.
    EXPECT_EQ(query(sorted("phone", true)), (Ids{r3, r4, r1, r5, r2}));
    EXPECT_EQ(query(sorted("phone", false)), (Ids{r5, r1, r4, r3, r2}));
    EXPECT_EQ(query(sorted("highlight", true)), (Ids{r3, r1, r2, r4, r5}));
    // Unlike a blank name, no highlight counts as a key that ranks after the colours, so
    // descending puts the unmarked rows first.
    EXPECT_EQ(query(sorted("highlight", false)), (Ids{r2, r4, r5, r1, r3}));
    // The four valid numbers share a country and fall back to id order; r2 has none and goes last.
    EXPECT_EQ(query(sorted("country", true)), (Ids{r1, r3, r4, r5, r2}));
}

TEST_F(View, StatesSortByTheirFrenchLabel) {
    auto valid = add_row("0611111111");
    auto dup = add_row("0611111111");
    auto invalid = add_row("12");
    auto stop = add_row("0622222222");
    auto npai = add_row("0633333333");
    auto filtered = add_row("0644444444");
    sql("UPDATE recipients SET block_reason = 'blacklist' WHERE id = " + std::to_string(stop));
    sql("UPDATE recipients SET block_reason = 'bouncelist' WHERE id = " + std::to_string(npai));
    // This state comes from the result of a finished real sending, not from a column of the row as
    // the two block reasons above do.
    add_result(add_sending("real", "done"), filtered, "filtered");
    EXPECT_EQ(query(sorted("state", true)), (Ids{dup, filtered, invalid, npai, stop, valid}));
}

TEST_F(View, StatusAndSentSorts) {
    auto delivered = add_row("0611111111");
    auto failed = add_row("0622222222");
    auto none = add_row("0633333333");
    auto s1 = add_sending("real", "done", "2025-01-01T00:00:00.000Z");
    add_result(s1, delivered, "ok");
    add_result(s1, failed, "ok");
    // The mark is a year later than the sending both rows share, so it puts this row first in the
    // descending "sent" sort.
    sql("UPDATE recipients SET sent_marked_at = '2026-01-01T00:00:00.000Z' WHERE id = " + std::to_string(failed));
    // Statuses point to a row by its token within a sending, not by its id.
    sql("INSERT INTO statuses (sending_id, token, state) VALUES (" + std::to_string(s1) + ", '" +
        token_of(delivered) + "', 'delivered'), (" + std::to_string(s1) + ", '" + token_of(failed) + "', 'failed')");
    EXPECT_EQ(query(sorted("status", true)), (Ids{delivered, failed, none}));
    EXPECT_EQ(query(sorted("status", false)), (Ids{failed, delivered, none}));
    EXPECT_EQ(query(sorted("sent", false)), (Ids{failed, delivered, none}));
}

// A view without a sort writes nothing while no sort has been saved. Once one is stored, clearing
// it must be written too, or the old sort would remain in the settings.
TEST_F(View, SetViewSavesTheSortOnlyOnceItExists) {
    add_row("0611111111");
    add_row("0622222222");
    ViewSpec plain;
    EXPECT_EQ(*store::set_view(doc, plain), 2u);
    EXPECT_EQ(*store::get_setting(doc, "grid"), std::nullopt);

    ASSERT_TRUE(store::set_view(doc, sorted("phone", false)));
    auto stmt = doc.conn.prepare("SELECT value FROM settings WHERE key = 'grid'");
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(stmt->text(0), R"({"sortAsc":false,"sortBy":"phone"})");
    EXPECT_EQ(doc.view_row_ids.size(), 2u);

    auto changes = doc.conn.total_changes();
    ASSERT_TRUE(store::set_view(doc, sorted("phone", false)));
    // total_changes counts the rows written since the connection opened, so an equal count proves
    // that setting the same sort again wrote nothing.
    EXPECT_EQ(doc.conn.total_changes(), changes);
    ASSERT_TRUE(store::set_view(doc, plain));
    // The setting is kept with a null sortBy rather than deleted. The first star unwraps the
    // call's result, the second the optional value.
    EXPECT_EQ(**store::get_setting(doc, "grid"), (records::Json{{"sortAsc", true}, {"sortBy", nullptr}}));
}

TEST_F(View, AFailedQueryKeepsTheOldIds) {
    add_row("0611111111");
    ASSERT_TRUE(store::refresh_view(doc));
    ViewSpec bad;
    bad.finder = Finder{};
    bad.finder->text = "x";
    // The unknown field makes the query fail, and the one id from the earlier refresh must
    // survive.
    bad.finder->field = "nowhere";
    EXPECT_EQ(store::set_view(doc, bad).error(), "Champ de recherche inconnu.");
    EXPECT_EQ(doc.view_row_ids.size(), 1u);
}

TEST_F(View, TargetsResolveInViewOrder) {
    auto a = add_row("0633333333", {{name, "c"}});
    auto b = add_row("0611111111", {{name, "a"}});
    auto c = add_row("0622222222", {{name, "b"}});
    ViewSpec v = sorted(cell(name), true);
    // The search narrows the view to b, which lets the targets below show what each takes from the
    // view.
    v.search = "0611111111 ";
    ASSERT_TRUE(store::set_view(doc, v));
    EXPECT_EQ(doc.view_row_ids, (Ids{b}));
    EXPECT_EQ(*store::resolve_target(doc, TargetView{}), (Ids{b}));
    // This target ignores the search but keeps the sort: names a, b, c give rows b, c, a.
    EXPECT_EQ(*store::resolve_target(doc, TargetAll{}), (Ids{b, c, a}));
    // Repeats collapse. Ids in the view come first, in its order, then the others by ascending id,
    // including 999, which has no row.
    EXPECT_EQ(*store::resolve_target(doc, TargetIds{{c, b, c, 999, a}}), (Ids{b, a, c, 999}));
    EXPECT_EQ(*store::resolve_target(doc, TargetIds{{999}}), (Ids{999}));
}

TEST_F(View, RowsByIdsInTheGivenOrder) {
    auto good = add_row("06 12 34 56 78", {{name, "Ann"}});
    auto bad = add_row("123456", {{city, "Nice"}});
    // The result follows the given order, keeps the first of a repeated id and skips 777, which
    // has no row.
    auto rows = store::rows_by_ids(doc, {bad, good, bad, 777});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    const auto& first = (*rows)[0];
    EXPECT_EQ(first.id, bad);
    EXPECT_EQ(first.state, "invalid");
    EXPECT_TRUE(first.problem.has_value());
    // There is one value per column in column order, with an empty text for a cell that was never
    // filled.
    EXPECT_EQ(first.values, (std::vector<std::string>{"", "Nice"}));
    const auto& second = (*rows)[1];
    EXPECT_EQ(second.msisdn, "33612345678");
    EXPECT_EQ(second.country, "FR");
    EXPECT_EQ(second.state, "ok");
    EXPECT_EQ(second.problem, std::nullopt);
    EXPECT_EQ(second.sentAt, std::nullopt);
    EXPECT_EQ(second.values, (std::vector<std::string>{"Ann", ""}));
    EXPECT_TRUE(store::rows_by_ids(doc, {})->empty());
}

// More ids than SQLite takes parameters in one statement.
TEST_F(View, LongIdListsAreReadInChunks) {
    // One statement creates 40000 rows with distinct numbers from 33610000001 to 33610040000, so
    // removing duplicates from the target can't lower the count.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) "
        "SELECT 'd' || i, '06' || i, '336' || (10000000 + i), 'FR', 1, 'x', 'x' FROM n");
    ASSERT_TRUE(store::refresh_view(doc));
    auto rows = store::rows_by_ids(doc, doc.view_row_ids);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 40000u);
    // Matching last ids show that the chunks were put back together in the order asked for.
    EXPECT_EQ(rows->back().id, doc.view_row_ids.back());
    auto numbers = store::rows_of_target(doc, TargetView{});
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->size(), 40000u);
}

// The third row is the first number typed with spaces and the fourth has no valid number, so four
// rows give two numbers.
TEST_F(View, NumbersOfATargetAreDistinctAndValid) {
    add_row("0611111111");
    add_row("0622222222");
    add_row("06 11 11 11 11");
    add_row("garbage 1");
    ASSERT_TRUE(store::refresh_view(doc));
    EXPECT_EQ(*store::rows_of_target(doc, TargetView{}), (std::vector<std::string>{"33611111111", "33622222222"}));
}

// Having no match is a normal result, zero or an empty list, and not an error.
TEST_F(View, NothingSentCountsZero) {
    add_row("0611111111");
    EXPECT_EQ(*store::count_where(doc), 0);
    EXPECT_TRUE(store::ids_where(doc)->empty());
}

}  // namespace
}  // namespace tolvix
