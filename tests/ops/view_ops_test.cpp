// The recipient view operations through the front, on a real campaign file.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "rows_fixture.h"

namespace tolvix::test {
namespace {

using api::Json;
using Ids = std::vector<std::int64_t>;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Too large for a signed 64-bit integer: converted to one, it would turn into a huge negative
// offset instead of a place past the end.
constexpr std::uint64_t kAboveSigned = (std::uint64_t{1} << 63) + 5;

// Gives distinct ten-digit numbers in ascending order: mobiles(2) is 0610000000 and 0610000001.
// The eight-digit part holds for up to 90 million numbers, which also keeps the text within its 16
// bytes.
std::vector<std::string> mobiles(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "06%08d", 10000000 + i);
        out.emplace_back(text);
    }
    return out;
}

class ViewOps : public RowsFixture {};

TEST_F(ViewOps, RowPagesStopAtAThousandRowsAndAtTheEnd) {
    const Ids ids = insert(mobiles(3000));
    ASSERT_EQ(ids.size(), 3000u);
    struct Case {
        std::uint64_t offset, limit;
        std::size_t count, first;
    };
    // The large values guard against wrap-around. For offset 10 and limit kMax, a plain 64-bit sum
    // is 9, which would put the end before the start, yet a full page of 1000 rows is expected. An
    // offset past the end gives an empty array, not an error.
    for (const Case& c : {Case{0, 5000, 1000, 0}, Case{2990, 100, 10, 2990}, Case{3000, 100, 0, 0},
                          Case{kAboveSigned, 10, 0, 0}, Case{kMax, 1000, 0, 0}, Case{10, kMax, 1000, 10}}) {
        Json rows = window("view_rows", c.offset, c.limit);
        ASSERT_TRUE(rows.is_array());
        ASSERT_EQ(rows.size(), c.count) << c.offset << " " << c.limit;
        if (c.count > 0) {
            // Checking both ends against the inserted ids shows that the page starts at the offset
            // and that an unsorted view keeps insertion order.
            EXPECT_EQ(rows.front()["id"], ids[c.first]);
            EXPECT_EQ(rows.back()["id"], ids[c.first + c.count - 1]);
        }
    }
}

TEST_F(ViewOps, IdWindowsHaveNoCapAndSaturate) {
    const Ids ids = insert(mobiles(1500));
    struct Case {
        std::uint64_t offset, limit;
        Ids expected;
    };
    // The first case expects 1490 ids, more than the 1000 at which view_rows stops. An empty list
    // compares as an empty array, so a null answer for a window past the end would fail.
    for (const Case& c : {Case{10, kMax, Ids(ids.begin() + 10, ids.end())}, Case{0, 3, Ids(ids.begin(), ids.begin() + 3)},
                          Case{1500, 1, {}}, Case{kAboveSigned, 5, {}}, Case{kMax, kMax, {}}}) {
        EXPECT_EQ(window("view_ids", c.offset, c.limit), Json(c.expected)) << c.offset << " " << c.limit;
    }
}

TEST_F(ViewOps, RowsCarryTheGridFields) {
    // Values go in as pairs of column id and text, and come out as one text per column by
    // position. The column left out of the input therefore shows as an empty text.
    ok("rows_insert", R"({"rows": [{"phone": "06 12 34 56 78", "values": [[)" + std::to_string(first) + R"(, "Léa"]]}]})");
    ASSERT_TRUE(run("row_add"));
    Json rows = window("view_rows", 0, 100);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["phone"], "06 12 34 56 78");
    EXPECT_EQ(rows[0]["msisdn"], "33612345678");
    EXPECT_EQ(rows[0]["country"], "FR");
    EXPECT_EQ(rows[0]["state"], "ok");
    EXPECT_EQ(rows[0]["values"], Json({"", "Léa"}));
    EXPECT_TRUE(rows[0]["problem"].is_null());
    EXPECT_TRUE(rows[0]["sentAt"].is_null());
    // row_add brings a row without a phone. It stays in the view and carries its state and the
    // reason in words.
    EXPECT_EQ(rows[1]["state"], "invalid");
    EXPECT_EQ(rows[1]["problem"], "Numéro vide.");
    // The array form of the window reads offset, then limit.
    EXPECT_EQ(ok("view_rows", "[1, 5]").size(), 1u);
}

TEST_F(ViewOps, IndexIsThePlaceInTheViewOrNull) {
    const Ids ids = insert({"0611111111", "0622222222", ""});
    EXPECT_EQ(ok("view_index", R"({"id": )" + std::to_string(ids[0]) + "}"), 0);
    EXPECT_EQ(ok("view_index", R"({"id": )" + std::to_string(ids[2]) + "}"), 2);
    // Null answers three situations alike: an id that was never given, a row that was deleted, and
    // a row the current filter leaves out.
    EXPECT_TRUE(ok("view_index", R"({"id": 999})").is_null());
    ok("rows_delete", R"({"target": )" + ids_target({ids[1]}) + "}");
    EXPECT_TRUE(ok("view_index", R"({"id": )" + std::to_string(ids[1]) + "}").is_null());
    ok("view_set", R"({"spec": {"state": "invalid"}})");
    EXPECT_TRUE(ok("view_index", R"({"id": )" + std::to_string(ids[0]) + "}").is_null());
    // The place is counted in the filtered view, so the row that stood at 2 among all rows is now
    // at 0.
    EXPECT_EQ(ok("view_index", R"({"id": )" + std::to_string(ids[2]) + "}"), 0);
}

TEST_F(ViewOps, SetViewSavesTheSortAndRecomputesEvenWhenTheSortIsTheSame) {
    const Ids ids = insert({"0633333333", "0611111111"});
    const std::string byPhone = R"({"spec": {"sortBy": "phone", "sortAsc": true}})";
    Json info = ok("view_set", byPhone);
    EXPECT_EQ(info["view"]["sortBy"], "phone");
    EXPECT_EQ(info["viewLen"], 2);
    EXPECT_EQ(view(), (Ids{ids[1], ids[0]}));
    // Reads the setting by SQL, not through an operation, to show that the sort really reached the
    // campaign file. A missing row turns into the text null, which fails the comparison below.
    auto grid = records::parse_json(value("SELECT value FROM settings WHERE key = 'grid'").value_or("null"));
    ASSERT_TRUE(grid);
    EXPECT_EQ(*grid, (Json{{"sortBy", "phone"}, {"sortAsc", true}}));

    // New rows go to the end until the view is computed again.
    const Ids added = insert({"0600000000"});
    EXPECT_EQ(view(), (Ids{ids[1], ids[0], added[0]}));
    const std::int64_t before = changes();
    ok("view_set", byPhone);
    // An unchanged change count shows that the same sort is not written a second time, while the
    // next line shows that the view was still computed again: 0600000000 moves from the end to the
    // front.
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(view(), (Ids{added[0], ids[1], ids[0]}));
}

TEST_F(ViewOps, ARefusedSpecLeavesTheViewAsItWas) {
    insert({"0611111111", "", "0622222222"});
    // Leaves two of the three rows in view. Each refused spec below has no state, so taking it
    // over even in part could show up as another length.
    ok("view_set", R"({"spec": {"state": "ok"}})");
    struct Case {
        std::string spec, message;
    };
    for (const Case& c : {Case{R"({"text": "x", "field": "nowhere"})", "Champ de recherche inconnu."},
                          Case{R"({"rules": [{"field": "phone", "op": "près de", "value": "1"}]})",
                               "Opérateur de recherche inconnu : près de"},
                          Case{R"({"results": {"segment": "nowhere", "sending": 1}})", "Groupe de résultats inconnu."}}) {
        // The three specs fail at different places: an unknown search field, an unknown operator
        // inside a rule, and an unknown group of results.
        EXPECT_EQ(err("view_set", R"({"spec": {"finder": )" + c.spec + "}}"), c.message) << c.spec;
        EXPECT_EQ(view().size(), 2u);
    }
    // An operation that computes the view again after its own change must not trip over the refused spec.
    Json purged = ok("rows_purge", R"({"stateName": "invalid"})");
    // The purged row was outside the view, which shows rows in state ok, so a row need not be
    // visible to be removed. The view keeps its state and its two rows.
    EXPECT_EQ(purged["removed"], 1);
    EXPECT_EQ(purged["info"]["view"]["state"], "ok");
    EXPECT_TRUE(purged["info"]["view"]["finder"].is_null());
    EXPECT_EQ(purged["info"]["viewLen"], 2);
}

TEST_F(ViewOps, NumbersAreTheDistinctUsableOnesInViewOrder) {
    // The first two entries are the same number once normalised, and the empty one and "12" are
    // unusable, so five rows give two numbers.
    const Ids ids = insert({"0611111111", "06 11 11 11 11", "", "12", "+32 470 12 34 56"});
    EXPECT_EQ(ok("rows_numbers", R"({"target": {"kind": "all"}})"), Json({"33611111111", "32470123456"}));
    // The ids are given as last, third, second, but the numbers come back in the order of the
    // view. The duplicate's second row alone is enough to bring in its number.
    EXPECT_EQ(ok("rows_numbers", R"({"target": )" + ids_target({ids[4], ids[2], ids[1]}) + "}"),
              Json({"33611111111", "32470123456"}));
    // An empty list of ids means no rows, not all of them.
    EXPECT_EQ(ok("rows_numbers", R"({"target": )" + ids_target({}) + "}"), Json::array());
}

TEST_F(ViewOps, ColumnValuesMostFrequentFirst) {
    Json rows = Json::array();
    for (const char* nom : {"b", "a", "b", "", "c", "a", "b"})
        rows.push_back(Json{{"phone", "0611111111"}, {"values", Json::array({Json::array({name, nom})})}});
    ASSERT_TRUE(run_json("rows_insert", Json{{"rows", rows}}));
    // b occurs three times, a twice and c once, and the empty value is not listed. value_or turns
    // a failed call into null, which cannot equal the expected array.
    EXPECT_EQ(run_json("column_values", {{"column", name}}).value_or(nullptr), Json({"b", "a", "c"}));
    EXPECT_EQ(run_json("column_values", {{"column", first}}).value_or(nullptr), Json::array());
    EXPECT_EQ(err("column_values", R"({"column": 999})"), "Colonne introuvable.");
}

TEST_F(ViewOps, CountriesByCountThenCode) {
    EXPECT_EQ(ok("countries_list"), Json::array());
    insert({"0611111111", "+32 470 12 34 56", "", "0622222222"});
    // Built element by element: a list of [text, number] pairs would otherwise read as an object.
    Json expected = Json::array();
    // Equal counts are ordered by code, so the empty code of the row without a number comes before
    // BE.
    for (const auto& [code, count] : std::vector<std::pair<std::string, int>>{{"FR", 2}, {"", 1}, {"BE", 1}})
        expected.push_back(Json::array({code, count}));
    EXPECT_EQ(ok("countries_list", "null"), expected);
}

}  // namespace
}  // namespace tolvix::test
