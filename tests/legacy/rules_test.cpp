// The cell rules, the condition conversion and the merge-field conversion, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "legacy/cells.h"
#include "legacy/conditions.h"
#include "legacy/merge_fields.h"

namespace tolvix::legacy {
namespace {

// Each row pairs a cell with the integer it must read as, nullopt meaning no integer at all.
// Doubles lose their fraction toward zero, so -2.9 gives -2, are clamped at the int64 limits, and
// NaN gives 0. Text is stricter: after trimming, it must be an optional sign and decimal digits
// that fit an int64, so 9223372036854775808 is refused where 1e300 is clamped.
TEST(LegacyCells, IntegerRuleReadsEveryKind) {
    struct Case {
        Cell cell;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {true, -1},
        {false, 0},
        {std::uint8_t{200}, 200},
        {std::int16_t{-5}, -5},
        {std::int32_t{70000}, 70000},
        {2.9, 2},
        {-2.9, -2},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {std::nan(""), 0},
        {std::string(" 42 "), 42},
        {std::string("+42"), 42},
        {std::string("-0042"), -42},
        {std::string("4 2"), std::nullopt},
        {std::string("4,2"), std::nullopt},
        {std::string("0x10"), std::nullopt},
        {std::string("-"), std::nullopt},
        {std::string(""), std::nullopt},
        {std::string("9223372036854775808"), std::nullopt},
        {std::string("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
        {DateCell{3}, std::nullopt},
        {BinaryCell{}, std::nullopt},
        {OtherCell{"12,50"}, std::nullopt},
        {std::monostate{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_to_int(&c.cell), c.want) << cell_to_text(&c.cell);
    EXPECT_EQ(cell_to_int(nullptr), std::nullopt);
    // A true cell reads as -1 in the table above, so a flag is asked for through cell_is_set
    // rather than by comparing the integer with 1.
    Cell yes = true;
    EXPECT_TRUE(cell_is_set(&yes));
}

// Numbers are written with a decimal comma and no exponent, and a whole double loses its fraction
// part, so 1234.0 gives 1234. A float is widened to double first, which is why 0.1 held as a float
// shows its extra digits.
TEST(LegacyCells, TextRuleWritesNumbersDatesAndFlags) {
    struct Case {
        Cell cell;
        std::string want;
    };
    // A date counts days from 30/12/1899, fractions included, by plain addition: -1.25 goes back a
    // day and six hours, to 28/12 at 18:00. The time is written as soon as the day has a fraction,
    // even when it shows 00:00, as with the 30 seconds added to day 2. A date too far out, such as
    // day 3,000,001, gives empty text.
    const Case cases[] = {
        {true, "VRAI"},
        {false, "FAUX"},
        {std::int32_t{-12}, "-12"},
        {1234.0, "1234"},
        {1234.5, "1234,5"},
        {1e15, "1000000000000000"},
        {1e16, "10000000000000000"},
        {0.1, "0,1"},
        {static_cast<float>(0.1), "0,10000000149011612"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::nan(""), "NaN"},
        {DateCell{0}, "30/12/1899"},
        {DateCell{1.5}, "31/12/1899 12:00"},
        {DateCell{2 + 30.0 / 86400}, "01/01/1900 00:00"},
        {DateCell{-1.25}, "28/12/1899 18:00"},
        {DateCell{3'000'001}, ""},
        {BinaryCell{}, ""},
        {OtherCell{"12,50 €"}, "12,50 €"},
        {std::string("  memo  "), "  memo  "},
        {std::monostate{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cell_to_text(&c.cell), c.want) << c.want;
}

// Unlike cell_to_text, which keeps the spaces around a memo, the optional rule turns a cell of
// spaces into no value. row_date writes a date cell in ISO form, passes typed text through
// trimmed, and gives nothing for a blank, out-of-range or absent cell.
TEST(LegacyCells, OptionalTextAndDateRules) {
    const ColumnIndex columns = column_index({"spaces", "when", "far", "typed", "color3"});
    const std::vector<Cell> cells{std::string("   "), DateCell{1.5}, DateCell{3'000'001}, std::string(" 2020-01-02 "),
                                  std::int16_t{1}};
    // The row holds pointers to the index and the cells, so both must outlive it, and the cells
    // must stand in the order of the indexed names.
    const Row row{&columns, &cells};
    EXPECT_EQ(cell_text_opt(find_cell(row, "spaces")), std::nullopt);
    EXPECT_EQ(row_date(row, "spaces"), std::nullopt);
    EXPECT_EQ(row_date(row, "when"), "1899-12-31T12:00:00");
    EXPECT_EQ(row_date(row, "far"), std::nullopt);
    EXPECT_EQ(row_date(row, "typed"), "2020-01-02");
    EXPECT_EQ(row_date(row, "missing"), std::nullopt);
    // The set number picks the column: color3 exists and holds 1, while there is no color4 to
    // read.
    EXPECT_TRUE(value_in_set(row, 3));
    EXPECT_FALSE(value_in_set(row, 4));
}

// Columns Ville (id 1), Nom (2), Code postal (3), Prix (4), Prénom (5).
std::optional<Condition> condition(std::string_view text) {
    // A name found in a condition goes through the map to its new name, then through the columns
    // to an id, written as c plus the id: Code postal has id 3 and becomes c3. The phone has no
    // column record and stays phone in the rules.
    static const ColumnMap map{{"__Phone", "phone"}, {"Ville", "Ville"}, {"Nom", "Nom"},
                               {"Code postal", "Code postal"}, {"Prix", "Prix"}, {"Prénom", "Prénom"}};
    static const std::vector<ColumnRec> columns{
        {1, "Ville", "ville", 1, {}}, {2, "Nom", "nom", 2, {}}, {3, "Code postal", "code_postal", 3, {}},
        {4, "Prix", "prix", 4, {}}, {5, "Prénom", "prenom", 5, {}}};
    return convert_filter(text, [](std::string_view f) { return resolve_field(f, map, columns); });
}

// Keywords and field names match in either ASCII case, and a doubled quote inside a quoted value
// stands for one quote.
TEST(LegacyConditions, ConvertibleConditionsGiveRules) {
    struct Case {
        std::string_view text;
        std::vector<Rule> rules;
        bool any;
    };
    // The flag is true when the pieces are joined by OR, and false for AND or a single piece. An
    // OR inside quotes must not split the condition. For LIKE, the place of the wildcards, % or *,
    // picks the operator: both ends give contains, the end gives starts, the start gives ends,
    // none gives equals. A run counts as one, so 'Du%%' still gives Du.
    const Case cases[] = {
        {"Ville = 'Lille' OR Ville = 'Roubaix'", {{"c1", "equals", "Lille"}, {"c1", "equals", "Roubaix"}}, true},
        {"Ville = 'Lille'", {{"c1", "equals", "Lille"}}, false},
        {"Ville = 'Lille' or Nom LIKE 'Du%'", {{"c1", "equals", "Lille"}, {"c2", "starts", "Du"}}, true},
        {"Ville = 'A' AND Nom <> 'B'", {{"c1", "equals", "A"}, {"c2", "not_equals", "B"}}, false},
        {"Nom = 'Dupont OR Durand'", {{"c2", "equals", "Dupont OR Durand"}}, false},
        {"Nom = 'l''été'", {{"c2", "equals", "l'été"}}, false},
        {R"(Nom = "a""b")", {{"c2", "equals", "a\"b"}}, false},
        {"[Code postal] = 59000", {{"c3", "equals", "59000"}}, false},
        {"Prix = 12,5", {{"c4", "equals", "12,5"}}, false},
        {"((Ville = 'Lille'))", {{"c1", "equals", "Lille"}}, false},
        {"Nom = ''", {{"c2", "empty", ""}}, false},
        {"Nom <> ''", {{"c2", "not_empty", ""}}, false},
        {"Nom IS NOT NULL", {{"c2", "not_empty", ""}}, false},
        {"Nom is   null", {{"c2", "empty", ""}}, false},
        {"Nom LIKE '%ont%'", {{"c2", "contains", "ont"}}, false},
        {"Nom NOT LIKE '*ont'", {{"c2", "not_ends", "ont"}}, false},
        {"Nom not   like 'Du%%'", {{"c2", "not_starts", "Du"}}, false},
        {"Nom LIKE 'Dupont'", {{"c2", "equals", "Dupont"}}, false},
        {"__PHONE LIKE '33%'", {{"phone", "starts", "33"}}, false},
        {"nom = 'x'", {{"c2", "equals", "x"}}, false},
    };
    for (const auto& c : cases) {
        auto got = condition(c.text);
        // The assertion stops the test here because the next checks dereference the result.
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(got->rules, c.rules) << c.text;
        EXPECT_EQ(got->any, c.any) << c.text;
    }
}

// Conversion is all or nothing, because dropping one piece would select other recipients than the
// condition did. Refused pieces include a group mixing AND with OR, a LIKE with no text left or a
// wildcard in the middle, an unquoted word, and anything left over after a complete test. PRÉNOM
// fails since É is not folded to é.
TEST(LegacyConditions, AnyUnsupportedPieceMakesTheWholeNotConvertible) {
    for (std::string_view text :
         {"Ville = 'A' AND (Nom = 'B' OR Nom = 'C')", "Nom LIKE '%'", "Nom LIKE ''", "Nom LIKE 'a_b%'",
          "Nom LIKE 'D%t'", "Ville = Lille", "Ville", "Ville='A'OR Ville='B'", "Inconnu = 'x'", "__sended = 1",
          "PRÉNOM = 'x'", "", "   ", "Nom = ", "Nom IS NULL 'x'"})
        EXPECT_FALSE(condition(text)) << text;
}

TEST(LegacyMergeFields, FieldsTakeTheNewFormOrStayListed) {
    // The new form takes the mapped name, not the one found in the text: Prénom is written as
    // Prénom (2).
    const ColumnMap columns{{"__Phone", "phone"}, {"Prénom", "Prénom (2)"}, {"Nom", "Nom"},
                            {"Ville", "Ville"}, {"Nom prénom", "Nom prénom"}, {"Code postal", "Code postal"}};
    const FunctionMap functions{{"Civilite", "Civilité"}};
    struct Case {
        std::string text;
        std::string want;
        std::vector<std::string> unconverted;
    };
    // A bare bracket must match a column exactly, so [prénom] stays and is not listed, while the
    // wrapped forms ignore ASCII case. The unconverted list holds each field once in byte order,
    // so [$B$] comes before [*A*] although it appears later. A 65-letter name is not taken for a
    // field, so it is neither converted nor listed.
    const Case cases[] = {
        {"Bonjour [Prénom]", "Bonjour {{Prénom (2)}}", {}},
        {"[prénom]", "[prénom]", {}},
        {"[__Phone] [$__PHONE$]", "{{phone}} {{base64:phone}}", {}},
        {"[$Nom$] [$Inconnu$]", "{{base64:Nom}} [$Inconnu$]", {"[$Inconnu$]"}},
        {"[%URLENCODE_UTF8_Ville] [%URLENCODE_ville]", "{{url:Ville}} {{url:Ville}}", {}},
        {"[%URLENCODE_FUNCTION_Civilite]", "{{url:Civilité}}", {}},
        {"[FUNCTION_DATE] [FUNCTION_date] [FUNCTION_civilite]", "{{Date d'envoi}} {{Date d'envoi}} {{Civilité}}", {}},
        {"[*Nom*] [__RecipientId]", "[*Nom*] [__RecipientId]", {"[*Nom*]", "[__RecipientId]"}},
        {"[Nom prénom] [Nom]", "{{Nom prénom}} {{Nom}}", {}},
        {"%5BCode%20postal%5D", "{{Code postal}}", {}},
        {"[$" + std::string(65, 'a') + "$]", "[$" + std::string(65, 'a') + "$]", {}},
        {"[FUNCTION_X] [*A*] [$B$] [*A*] [*A*]", "[FUNCTION_X] [*A*] [$B$] [*A*] [*A*]",
         {"[$B$]", "[*A*]", "[FUNCTION_X]"}},
    };
    for (const auto& c : cases) {
        auto got = convert_merge_fields(c.text, columns, functions);
        EXPECT_EQ(got.text, c.want) << c.text;
        EXPECT_EQ(got.unconverted, c.unconverted) << c.text;
    }
}

}  // namespace
}  // namespace tolvix::legacy
