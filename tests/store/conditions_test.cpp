/*
 * Checks that a Finder, turned into SQL conditions by results::filter_sql, selects exactly the
 * expected recipients of a small campaign. The fixture stores two columns and four rows picked for
 * accents, Greek letters, stray spaces and missing cells; matching() collects conditions and bound
 * values, hangs them on a recipients query and returns the ids found. Many tests compare such id
 * sets, while others compare the SQL text, since numbered placeholders must agree with the
 * position of each value in one shared parameter list. The SearchTerms tests at the end work on
 * strings and values without a database.
 */
#include <gtest/gtest.h>

#include <set>

#include "i18n/i18n.h"
#include "results/conditions.h"
#include "store/columns.h"
#include "store/states.h"
#include "store/view.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

class Conditions : public test::CampaignFixture {
protected:
    void SetUp() override {
        CampaignFixture::SetUp();
        // Expected error texts below are French, so the language is fixed before one can be
        // produced.
        i18n::set_english(false);
        name = add_column("Nom", "nom", 1);
        city = add_column("Ville", "ville", 2);
        dupont = add_row("06 12 34 56 78", {{name, "Dupont"}, {city, "Besançon"}});
        // The capitals with an accent exercise folding, and the space after the city must survive
        // storage for the exact-match case below.
        eleni = add_row("+30 691 234 5678", {{name, "ΕΛΈΝΗ"}, {city, "Athènes "}});
        martin = add_row("01 23 45 67 89", {{name, "Martin"}});
        // A name made of spaces counts as empty for the rules, and this row, like martin, has no
        // city cell at all.
        blank = add_row("0699999999", {{name, "  "}});
        sql("UPDATE recipients SET highlight = 2 WHERE id = " + std::to_string(dupont));
        sql("UPDATE recipients SET highlight = 5 WHERE id = " + std::to_string(eleni));
    }

    // Runs the finder over the list the way the grid does, with the state join.
    Result<std::set<std::int64_t>> matching(const Finder& finder) {
        auto columns = store::list_columns(doc);
        std::vector<std::string> conditions;
        std::vector<sqlite::Value> params;
        if (auto added = results::filter_sql(finder, *columns, store::recipient_sql(), conditions, params); !added)
            return Error(added.error());
        // Conditions name their columns through the alias r, so the recipients table must carry
        // it. The join is an inner one: a recipient absent from the state query would be missing
        // from the result.
        std::string text = "SELECT r.id FROM recipients r JOIN (" + std::string(store::kStateQuery) +
                           ") s ON s.id = r.id";
        // The first condition opens the WHERE and later ones follow with AND; with no condition
        // the query has no WHERE and returns the whole list.
        for (std::size_t i = 0; i < conditions.size(); ++i) text += (i ? " AND " : " WHERE ") + conditions[i];
        auto stmt = doc.conn.prepare(text);
        if (!stmt) return fail(stmt.error());
        if (auto bound = stmt->bind_all(params); !bound) return Error(bound.error());
        std::set<std::int64_t> out;
        while (stmt->step().value_or(false)) out.insert(stmt->integer(0));
        return out;
    }
    // No field means a search across the fields, and an empty mode means the text may stand
    // anywhere in the cell.
    struct TextCase {
        std::string text;
        std::optional<std::string> field;
        std::string mode;
        std::set<std::int64_t> rows;
    };
    // Each text searched in its field and mode finds exactly its rows.
    template <std::size_t N>
    void expect_rows(const TextCase (&cases)[N]) {
        for (const auto& c : cases) {
            Finder f;
            f.text = c.text;
            f.field = c.field;
            f.mode = c.mode;
            auto rows = matching(f);
            // A fatal assertion here leaves this helper, not the calling test: the remaining cases
            // are skipped but the test goes on.
            ASSERT_TRUE(rows) << c.text << ": " << rows.error();
            EXPECT_EQ(*rows, c.rows) << c.text << " in " << c.field.value_or("every field") << " " << c.mode;
        }
    }
    // The key of a column is also its SQL name in recipients: id 4 gives "c4", read as r.c4.
    std::string cell(std::int64_t id) { return "c" + std::to_string(id); }

    std::int64_t name = 0, city = 0, dupont = 0, eleni = 0, martin = 0, blank = 0;
};

TEST_F(Conditions, EmptyFinderAddsNothing) {
    std::vector<std::string> conditions;
    std::vector<sqlite::Value> params;
    // Both lists start empty and must stay so, which is what lets matching() run without a WHERE.
    ASSERT_TRUE(results::filter_sql(Finder{}, *store::list_columns(doc), store::recipient_sql(), conditions, params));
    EXPECT_TRUE(conditions.empty());
    EXPECT_TRUE(params.empty());
}

TEST_F(Conditions, TextSearchByFieldAndMode) {
    // Text and cells are folded before they are compared, so "besancon" finds "Besançon" and
    // "ελένη" equals "ΕΛΈΝΗ". The searched text is trimmed, the stored cell is not. A text of
    // spaces is no search at all: its unknown field "nowhere" raises no error and the four rows
    // come back.
    const TextCase cases[] = {
        {"besancon", std::nullopt, "", {dupont}},
        {"  DUP ", std::nullopt, "", {dupont}},
        {"ΕΛ", cell(name), "starts", {eleni}},
        {"ελένη", cell(name), "exact", {eleni}},
        {"athenes", cell(city), "exact", {}},  // the stored cell keeps its trailing space
        {"06 12", "phone", "starts", {dupont}},
        {"   ", "nowhere", "", {dupont, eleni, martin, blank}},
    };
    expect_rows(cases);
    // With a real text the field does matter, and one that names no column is an error instead of
    // an empty result.
    Finder unknown;
    unknown.text = "x";
    unknown.field = "c999";
    EXPECT_EQ(matching(unknown).error(), "Champ de recherche inconnu.");
}

TEST_F(Conditions, ANumberTypedInAnotherFormFindsItsRow) {
    // Stored in national form, this row must be found from national and international spellings,
    // with or without spaces, while a single different last digit in exact mode finds nothing.
    const std::int64_t row = add_row("0609622240", {{name, "Roux"}});
    const TextCase cases[] = {
        {"06 09 62 22 40", std::nullopt, "", {row}},
        {"+33 6 09 62 22 40", std::nullopt, "", {row}},
        {"33609622240", "phone", "", {row}},
        {"+33 6 09 62 22 40", "phone", "exact", {row}},
        {"06 09 62", "phone", "starts", {row}},
        {"+33 6 09 62 22 41", "phone", "exact", {}},
        {"06 09 62 22 40", cell(name), "", {}},  // a number is looked for in the phone only
        {"Roux 06", std::nullopt, "", {}},       // a text with letters is no number
    };
    expect_rows(cases);
}

TEST_F(Conditions, StartsCountsCharactersNotBytes) {
    Finder f;
    // Two Greek letters take four bytes in UTF-8, while SQLite's substr counts characters in a
    // text. The length must be 2: with 4, a longer name would yield four characters and never
    // equal the two searched.
    f.text = "ΕΛ";
    f.field = cell(name);
    f.mode = "starts";
    std::vector<std::string> conditions;
    std::vector<sqlite::Value> params;
    ASSERT_TRUE(results::filter_sql(f, *store::list_columns(doc), store::recipient_sql(), conditions, params));
    EXPECT_EQ(conditions.at(0), "(substr(tol_fold(COALESCE(r." + cell(name) + ", '')), 1, 2) = ?1)");
}

TEST_F(Conditions, EachRuleOperator) {
    struct Case {
        std::string field, op, value;
        std::set<std::int64_t> rows;
    };
    const std::set<std::int64_t> all = {dupont, eleni, martin, blank};
    // Negated operators also accept rows whose cell is blank or missing, hence blank under
    // not_equals. The empty operators disregard their value. A rule with a blank value or an
    // unknown column is dropped, so such a case returns all four rows.
    const Case cases[] = {
        {cell(name), "equals", "dupont", {dupont}},
        {cell(name), "not_equals", "DUPONT", {eleni, martin, blank}},
        {cell(name), "starts", "mar", {martin}},
        {cell(name), "not_starts", "mar", {dupont, eleni, blank}},
        {cell(name), "ends", "ΝΗ", {eleni}},
        {cell(name), "not_ends", "ont", {eleni, martin, blank}},
        {cell(name), "contains", "art", {martin}},
        {cell(name), "not_contains", "o", {eleni, martin, blank}},
        {cell(name), "empty", "", {blank}},
        {cell(city), "empty", "ignored", {martin, blank}},
        {cell(city), "not_empty", "", {dupont, eleni}},
        {"country", "equals", "fr", {dupont, martin, blank}},
        {cell(name), "contains", "  ", all},
        {"c999", "equals", "x", all},
    };
    for (const auto& c : cases) {
        Finder f;
        f.rules = {Rule{c.field, c.op, c.value}};
        auto rows = matching(f);
        ASSERT_TRUE(rows) << c.op << ": " << rows.error();
        EXPECT_EQ(*rows, c.rows) << c.field << " " << c.op << " " << c.value;
    }
    // The column exists and the value is not blank, so this rule is not one of those dropped: its
    // operator alone makes the error.
    Finder bad;
    bad.rules = {Rule{cell(name), "LIKE", "x"}};
    EXPECT_EQ(matching(bad).error(), "Opérateur de recherche inconnu : LIKE");
}

TEST_F(Conditions, RulesJoinedByAllOrAny) {
    Finder f;
    // The first rule finds dupont and the second finds dupont, martin and blank. Joined by all
    // they leave dupont; joined by any they give those three.
    f.rules = {Rule{cell(name), "contains", "o"}, Rule{"country", "equals", "FR"}};
    EXPECT_EQ(*matching(f), (std::set<std::int64_t>{dupont}));
    f.any = true;
    EXPECT_EQ(*matching(f), (std::set<std::int64_t>{dupont, martin, blank}));
}

TEST_F(Conditions, HighlightsStatesMobileAndCountries) {
    Finder f;
    f.highlights = {2, 5};
    f.highlightNone = true;
    std::vector<std::string> conditions;
    // Two values are already in the list, so the two highlights take ?3 and ?4. The choice of no
    // highlight joins them with OR inside one bracketed condition, which keeps it apart from
    // conditions added with AND.
    std::vector<sqlite::Value> params = {std::int64_t{7}, std::string("x")};
    ASSERT_TRUE(results::filter_sql(f, *store::list_columns(doc), store::recipient_sql(), conditions, params));
    EXPECT_EQ(conditions, std::vector<std::string>{"(r.highlight IN (?3, ?4) OR r.highlight IS NULL)"});

    Finder colours;
    colours.highlights = {5};
    EXPECT_EQ(*matching(colours), (std::set<std::int64_t>{eleni}));
    Finder states;
    // Both criteria must hold: martin's 01 number is the one valid number here that is not a
    // mobile.
    states.states = {"ok"};
    states.mobile = false;
    EXPECT_EQ(*matching(states), (std::set<std::int64_t>{martin}));
    Finder countries;
    countries.countries = {"GR"};
    EXPECT_EQ(*matching(countries), (std::set<std::int64_t>{eleni}));
}

TEST_F(Conditions, SentStatusesRepliesAndResults) {
    auto s1 = add_sending("real", "done");
    // Passing s1 puts this sending in the group of s1, so a filter on s1 below also finds eleni,
    // whose result is in s2. The third sending stands outside that group.
    auto s2 = add_sending("real", "done", "2025-02-01T00:00:00.000Z", s1);
    auto other = add_sending("real", "done");
    add_result(s1, dupont, "ok");
    add_result(s2, eleni, "ok");
    add_result(other, martin, "ok");
    // dupont has a failure in one sending and a delivery in the next, so he answers to both
    // filters; eleni is still pending and martin has no status.
    sql("INSERT INTO statuses (sending_id, token, state) VALUES (" + std::to_string(s1) + ", '" + token_of(dupont) +
        "', 'failed'), (" + std::to_string(s2) + ", '" + token_of(dupont) + "', 'delivered'), (" +
        std::to_string(s2) + ", '" + token_of(eleni) + "', 'pending')");
    sql("INSERT INTO replies VALUES (" + std::to_string(s1) + ", '" + token_of(dupont) + "', '33', 'OK', 't')");

    Finder sent;
    sent.sent = true;
    EXPECT_EQ(*matching(sent), (std::set<std::int64_t>{dupont, eleni, martin}));
    sent.sent = false;
    EXPECT_EQ(*matching(sent), (std::set<std::int64_t>{blank}));

    Finder statuses;
    // An unknown status is ignored beside a known one; alone, it leaves no condition and the whole
    // list comes back.
    statuses.statuses = {"delivered", "nonsense"};
    EXPECT_EQ(*matching(statuses), (std::set<std::int64_t>{dupont}));
    statuses.statuses = {"nonsense"};
    EXPECT_EQ(*matching(statuses), (std::set<std::int64_t>{dupont, eleni, martin, blank}));

    Finder replied;
    replied.replied = true;
    EXPECT_EQ(*matching(replied), (std::set<std::int64_t>{dupont}));
    // Not having replied is asked of recipients already sent to, so blank, never sent to, is in
    // neither answer.
    replied.replied = false;
    EXPECT_EQ(*matching(replied), (std::set<std::int64_t>{eleni, martin}));

    Finder group;
    group.results = ResultsFilter{"all", s1};
    EXPECT_EQ(*matching(group), (std::set<std::int64_t>{dupont, eleni}));
    // Without a sending id the search covers all groups, and dupont's early failure counts despite
    // his later delivery.
    group.results = ResultsFilter{"failed", std::nullopt};
    EXPECT_EQ(*matching(group), (std::set<std::int64_t>{dupont}));
    group.results = ResultsFilter{"replied", other};
    EXPECT_EQ(*matching(group), (std::set<std::int64_t>{}));
    // Unlike an unknown status, an unknown results group is refused with an error.
    group.results = ResultsFilter{"bogus", std::nullopt};
    EXPECT_EQ(matching(group).error(), "Groupe de résultats inconnu.");
}

TEST_F(Conditions, SelectIdsWithRulesAndOnly) {
    EXPECT_EQ(store::select_ids(doc, {}, false, std::nullopt)->size(), 4u);
    // The blank value makes the rule void, so the count equals that of the call without rules.
    EXPECT_EQ(store::select_ids(doc, {Rule{cell(name), "contains", " "}}, false, std::nullopt)->size(), 4u);
    std::vector<Rule> rules = {Rule{cell(name), "starts", "du"}};
    // The last argument narrows the search to one recipient, who must still satisfy the rules:
    // martin exists but does not start with "du".
    EXPECT_EQ(*store::select_ids(doc, rules, false, dupont), (std::set<std::int64_t>{dupont}));
    EXPECT_TRUE(store::select_ids(doc, rules, false, martin)->empty());
}

TEST(SearchTerms, FoldTermsFollowTheModeExactly) {
    const std::vector<std::string> columns = {"r.phone", "COALESCE(r.c4, '')"};
    struct Case {
        std::string mode;
        std::vector<std::string> terms;
    };
    // Mode names are case-sensitive: "Exact" is treated like the empty mode and searches anywhere.
    // The length 3 matters to starts alone, and the terms of one search share a placeholder, so
    // the text is bound once.
    const Case cases[] = {
        {"starts", {"substr(tol_fold(r.phone), 1, 3) = ?2", "substr(tol_fold(COALESCE(r.c4, '')), 1, 3) = ?2"}},
        {"exact", {"tol_fold(r.phone) = ?2", "tol_fold(COALESCE(r.c4, '')) = ?2"}},
        {"Exact", {"instr(tol_fold(r.phone), ?2) > 0", "instr(tol_fold(COALESCE(r.c4, '')), ?2) > 0"}},
        {"", {"instr(tol_fold(r.phone), ?2) > 0", "instr(tol_fold(COALESCE(r.c4, '')), ?2) > 0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(results::filter_sql_fold_terms(c.mode, 3, "?2", columns), c.terms) << c.mode;
    EXPECT_TRUE(results::filter_sql_fold_terms("exact", 3, "?1", {}).empty());
}

TEST(SearchTerms, ValuesTakeTheNextPlaceholdersOfTheSharedList) {
    std::vector<sqlite::Value> params = {std::string("a"), std::int64_t{1}};
    // Placeholders are numbered from the list's size: two values are present, so three texts take
    // ?3 to ?5 and the two ids then take ?6 and ?7.
    EXPECT_EQ(results::filter_sql_terms({"FR", "BE", "CH"}, params), (std::vector<std::string>{"?3", "?4", "?5"}));
    EXPECT_EQ(results::filter_sql_id_terms({7, 9}, params), (std::vector<std::string>{"?6", "?7"}));
    EXPECT_EQ(params, (std::vector<sqlite::Value>{std::string("a"), std::int64_t{1}, std::string("FR"), std::string("BE"),
                                                  std::string("CH"), std::int64_t{7}, std::int64_t{9}}));
    // Empty input must leave the list untouched, or the numbers of later placeholders would shift.
    EXPECT_TRUE(results::filter_sql_terms({}, params).empty());
    EXPECT_TRUE(results::filter_sql_id_terms({}, params).empty());
    EXPECT_EQ(params.size(), 7u);
}

}  // namespace
}  // namespace tolvix
