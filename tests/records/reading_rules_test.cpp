// The reading rules every record follows: key order, the array form, presence words, numbers, enums, texts.
#include <gtest/gtest.h>

#include <string>

#include "record_case.h"

using namespace tolvix;
using namespace tolvix::records;
using tolvix::test::Case;
using tolvix::test::reads;
using tolvix::test::reads_with;

// Each case holds a reader, a JSON input and the text expected back. A record that was read shows
// as "= " followed by its JSON with keys in ascending order, and a refusal shows as the bare error
// text, so the prefix keeps the two apart. The error texts are compared whole, so rewording one in
// the readers means changing it here.
TEST(ReadingRules, EdgeCasesGiveTheRecordOrTheExactText) {
    // Order decides which error is reported: {"value": 1, "id": "x"} complains about id, which
    // sorts first, though value is wrong too. A key given twice keeps its last value. Integers
    // just past i64 still parse as unsigned and are an invalid value, while 18446744073709551616
    // no longer fits 64 bits, becomes a floating point number and is an invalid type. In the array
    // form of a tagged enum the tag is taken off before counting, so ["ids", [1], 2] has length 2.
    const Case cases[] = {
        // objects: entries in ascending key order, then absent fields in declaration order
        {reads<Update>, R"({"id": 5, "field": {"kind": "phone"}})", "missing field `value`"},
        {reads<Update>, R"({"value": 1, "id": "x"})", R"(invalid type: string "x", expected i64)"},
        {reads<Update>, R"({"id": 1, "field": {"kind": "phone"}, "value": "a", "extra": [1, 2]})",
         R"(= {"field":{"kind":"phone"},"id":1,"value":"a"})"},
        {reads<Update>, R"({"value": "a", "value": "b", "id": 2, "field": ["phone"]})",
         R"(= {"field":{"kind":"phone"},"id":2,"value":"b"})"},
        // arrays: by position, then the length checks
        {reads<Update>, "[]", "invalid length 0, expected struct Update with 3 elements"},
        {reads<Update>, R"([1, {"kind": "phone"}, "x", 4])", "invalid length 4, expected fewer elements in array"},
        {reads<Update>, R"([1, {"kind": "phone"}, "x"])", R"(= {"field":{"kind":"phone"},"id":1,"value":"x"})"},
        {reads<Update>, "null", "invalid type: null, expected struct Update"},
        {reads<Update>, R"("abc")", R"(invalid type: string "abc", expected struct Update)"},
        // integers
        {reads<Update>, R"({"id": 1.5, "field": {"kind": "phone"}, "value": "a"})",
         "invalid type: floating point `1.5`, expected i64"},
        {reads<Update>, R"({"id": 9223372036854775808, "field": {"kind": "phone"}, "value": "a"})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {reads<Update>, R"({"id": "7", "field": {"kind": "phone"}, "value": "a"})",
         R"(invalid type: string "7", expected i64)"},
        {reads<Update>, R"({"id": -9223372036854775808, "field": {"kind": "phone"}, "value": "a"})",
         R"(= {"field":{"kind":"phone"},"id":-9223372036854775808,"value":"a"})"},
        {reads_with(u16), "-1", "invalid value: integer `-1`, expected u16"},
        {reads_with(u16), "65536", "invalid value: integer `65536`, expected u16"},
        {reads_with(u16), "65535", "= 65535"},
        {reads_with(u16), "true", "invalid type: boolean `true`, expected u16"},
        {reads_with(u64), "18446744073709551615", "= 18446744073709551615"},
        {reads_with(u64), "18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {reads_with(usize), "2.0", "invalid type: floating point `2.0`, expected usize"},
        {reads_with(i64), "100.0", "invalid type: floating point `100.0`, expected i64"},
        {reads_with(i64), "1e20", "invalid type: floating point `1e+20`, expected i64"},
        {reads_with(i64), "0.000001", "invalid type: floating point `1e-6`, expected i64"},
        {reads_with(f64), "3", "= 3.0"},
        {reads_with(f64), R"("3")", R"(invalid type: string "3", expected f64)"},
        // strings and booleans
        {reads_with(str), R"({"a": 1})", "invalid type: map, expected a string"},
        {reads_with(str), "[1]", "invalid type: sequence, expected a string"},
        {reads_with(str), "true", "invalid type: boolean `true`, expected a string"},
        {reads_with(boolean), "0", "invalid type: integer `0`, expected a boolean"},
        // internally tagged enums
        {reads<Field>, R"({"kind": "colum"})", "unknown variant `colum`, expected `phone` or `column`"},
        {reads<Target>, R"({"kind": "al"})", "unknown variant `al`, expected one of `ids`, `view`, `all`"},
        {reads<Target>, "{}", "missing field `kind`"},
        {reads<Target>, R"({"kind": 1})", "invalid type: integer `1`, expected variant identifier"},
        {reads<Target>, R"({"kind": "ids"})", "missing field `ids`"},
        {reads<Target>, R"({"kind": "all", "ids": [1]})", R"(= {"kind":"all"})"},
        {reads<Target>, "[]", "missing field `kind`"},
        {reads<Target>, R"(["ids"])", "invalid length 0, expected struct variant Target::Ids with 1 element"},
        {reads<Target>, R"(["ids", [1, 2]])", R"(= {"ids":[1,2],"kind":"ids"})"},
        {reads<Target>, R"(["ids", [1], 2])", "invalid length 2, expected 1 element in sequence"},
        {reads<Target>, R"(["view", 1])", "invalid length 1, expected 0 elements in sequence"},
        {reads<Target>, R"("all")", R"(invalid type: string "all", expected internally tagged enum Target)"},
        // plain enums
        {reads<Format>, R"("csv")", R"(= "csv")"},
        {reads<Format>, R"({"csv": null})", R"(= "csv")"},
        {reads<Format>, R"({"csv": 1})", "invalid type: integer `1`, expected unit"},
        {reads<Format>, "{}", "invalid value: map, expected map with a single key"},
        {reads<Format>, R"({"csv": null, "xlsx": null})", "invalid value: map, expected map with a single key"},
        {reads<Format>, R"("pdf")", "unknown variant `pdf`, expected `csv` or `xlsx`"},
        {reads<Format>, R"({"pdf": null})", "unknown variant `pdf`, expected `csv` or `xlsx`"},
        {reads<Format>, "5", "invalid type: integer `5`, expected string or map"},
        // arrays, pairs, maps: an inner error is the whole error, with no index or key
        {reads_with(array_of(str)), R"(["a", 2])", "invalid type: integer `2`, expected a string"},
        {reads_with(array_of(str)), "[]", "= []"},
        {reads_with(pair_of(i64, str)), "[1]", "invalid length 1, expected a tuple of size 2"},
        {reads_with(pair_of(i64, str)), "[]", "invalid length 0, expected a tuple of size 2"},
        {reads_with(pair_of(i64, str)), R"({"0": 1})", "invalid type: map, expected a tuple of size 2"},
        {reads_with(pair_of(i64, str)), R"([1, "a", 2])", "invalid length 3, expected fewer elements in array"},
        {reads_with(pair_of(i64, str)), R"(["a"])", R"(invalid type: string "a", expected i64)"},
        {reads_with(map_of(i64)), R"({"b": 1, "a": "x"})", R"(invalid type: string "x", expected i64)"},
        {reads_with(map_of(i64)), "[]", "invalid type: sequence, expected a map"},
        {reads_with(any), R"([null, {"b": 1, "a": 2.5}])", R"(= [null,{"a":2.5,"b":1}])"},
        // keys are matched byte for byte: upper case sorts first and is another key
        {reads<IdNum>, R"({"ID": "x", "id": 3})", R"(= {"id":3})"},
    };
    // Expectations that do not stop the loop let one run report all the cases that differ, each
    // named by its input.
    for (const auto& c : cases) EXPECT_EQ(c.reader(c.input), c.expected) << c.input;
}

// A default and an optional field differ in two ways. A default field may be absent in both forms,
// but null is refused, as search shows. An optional field accepts null and may be absent from an
// object, yet in an array its place must be filled. So [] fails with length 1: search at position
// 0 falls back to its default, and state at position 1 is the first that cannot. Four entries
// suffice, since sortAsc and finder have defaults, and a seventh is one too many.
TEST(ReadingRules, PresenceWordsInObjectAndArrayForms) {
    // ViewSpec: search default, state/highlight/sortBy optional, sortAsc default, finder default none.
    const Case cases[] = {
        {reads<ViewSpec>, "{}",
         R"(= {"finder":null,"highlight":null,"search":"","sortAsc":true,"sortBy":null,"state":null})"},
        {reads<ViewSpec>, R"({"search": null})", "invalid type: null, expected a string"},
        {reads<ViewSpec>, R"({"state": null, "highlight": null, "sortBy": null, "finder": null})",
         R"(= {"finder":null,"highlight":null,"search":"","sortAsc":true,"sortBy":null,"state":null})"},
        {reads<ViewSpec>, "[]", "invalid length 1, expected struct ViewSpec with 6 elements"},
        {reads<ViewSpec>, R"(["a", "ok"])", "invalid length 2, expected struct ViewSpec with 6 elements"},
        {reads<ViewSpec>, R"(["", null, null, null])",
         R"(= {"finder":null,"highlight":null,"search":"","sortAsc":true,"sortBy":null,"state":null})"},
        {reads<ViewSpec>, R"(["", null, null, null, false, null, 7])",
         "invalid length 7, expected fewer elements in array"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.reader(c.input), c.expected) << c.input;
}

TEST(ReadingRules, NumbersAreJudgedByValueNotByHowTheTreeHoldsThem) {
    // Trees built in code hold positive numbers as signed integers; they must read like parsed ones.
    Json built = {{"id", std::int64_t{70000}}};
    // The JSON library keeps signed and unsigned integers as separate kinds, and its parser stores
    // 70000 as unsigned. A reader that tested the kind instead of the value would refuse this
    // tree.
    EXPECT_EQ(read<IdNum>(built)->id, 70000);
    auto port = read_u16(Json(std::int64_t{70000}));
    // The same value and text as for a parsed number: 70000 is past 65535, and how the tree holds
    // it must not show in the message.
    EXPECT_EQ(port.error(), "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(*read_with(u64, Json(std::int64_t{5})), 5u);
    // A negative number is an integer of the wrong value, not of the wrong type, so it gets the
    // range message.
    EXPECT_EQ(read_with(u64, Json(std::int64_t{-5})).error(), "invalid value: integer `-5`, expected u64");
}

// The digits are the fewest that read back as the same double, which is why 0.1 + 0.2 shows all of
// 0.30000000000000004. Whole numbers keep a ".0" so they cannot be taken for integers. Plain
// notation holds from 0.00001 up to 1e15, and the exponent takes over at 1e-6 and 1e16, with a
// plus sign when it is positive. Negative zero keeps its sign.
TEST(FoundText, FloatsTakeTheShortestDigitsInTheirLayout) {
    const std::pair<double, std::string_view> cases[] = {
        {2.0, "2.0"},      {100.0, "100.0"},           {12.25, "12.25"},
        {0.5, "0.5"},      {0.00001, "0.00001"},       {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},   {1.2345678901234568e+20, "1.2345678901234568e+20"},
        {1e-6, "1e-6"},    {2.5e-7, "2.5e-7"},         {-0.0, "-0.0"},
        {0.0, "0.0"},      {-1.5, "-1.5"},             {0.1 + 0.2, "0.30000000000000004"},
        {123456789012345.6, "123456789012345.6"},      {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (auto [x, text] : cases) EXPECT_EQ(float_text(x), text) << text;
}

TEST(FoundText, StringsEscapeControlFormatSeparatorAndCombiningCharacters) {
    // The zero character needs an explicit length, because a string_view made from a plain literal
    // ends at the first zero byte and would be empty. Characters that would be invisible or attach
    // to their neighbour are written as escapes, while printable ones such as é or an emoji stay
    // as they are.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a\\b\"c", R"("a\\b\"c")"},
        {"\t\r\n", R"("\t\r\n")"},
        {std::string_view("\0", 1), R"("\0")"},
        {"\x01", R"("\u{1}")"},
        {"\x7f", R"("\u{7f}")"},
        {"no\u00a0break", R"("no\u{a0}break")"},       // Zs other than the plain space
        {"e\u0301", R"("e\u{301}")"},                  // combining acute accent (Grapheme_Extend)
        {"\u200b\u2028\u2029", R"("\u{200b}\u{2028}\u{2029}")"},  // Cf, Zl, Zp
        {"\ue000", R"("\u{e000}")"},                   // private use
        {"\U0001F600 é 'x' a b", "\"\U0001F600 é 'x' a b\""},  // emoji, precomposed letter, quote, space unchanged
        {"\xff", "\"\xEF\xBF\xBD\""},                  // not UTF-8: shown as U+FFFD
    };
    // The value is put into a tree directly, without parsing, which is how the invalid byte \xff
    // can get this far. It has to be shown with a replacement character and must not make the
    // error text itself fail.
    for (auto [text, shown] : cases) EXPECT_EQ(found(Json(std::string(text))), "string " + std::string(shown));
    // Here the escape is decoded by the JSON parser, as the raw literal passes it on untouched.
    // The array is reported by its kind alone, without its content, whereas the next case shows
    // the text and so escapes it again.
    EXPECT_EQ(reads<Replace>(R"({"find": ["\u00a0"]})"), "invalid type: sequence, expected a string");
    EXPECT_EQ(reads<Replace>(R"({"field": "\u00a0"})"),
              R"(invalid type: string "\u{a0}", expected internally tagged enum Field)");
}

TEST(FoundText, VariantListsNameOneTwoOrMany) {
    // The three wordings end the "unknown variant" messages: two names are joined by "or", and
    // from three on they follow "one of".
    EXPECT_EQ(variant_list({"a"}), "`a`");
    EXPECT_EQ(variant_list({"a", "b"}), "`a` or `b`");
    EXPECT_EQ(variant_list({"a", "b", "c"}), "one of `a`, `b`, `c`");
}

TEST(BridgeParse, RefusesDeepNestingAndHugeArgumentsWithATextOfItsOwn) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The limit itself is allowed: 128 levels parse and 129 are refused. The depth has to be
    // bounded because a tree nested without limit could exhaust the stack.
    EXPECT_TRUE(parse_json(nested(kMaxDepth)));
    auto deep = parse_json(nested(kMaxDepth + 1));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded (more than 128 nested levels)");
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\\\"\"]"));
    // The two quotes count as well, so this text is two bytes over the limit although its content
    // is exactly as long as allowed. It is otherwise valid JSON, which leaves size as the reason
    // for the refusal.
    std::string huge = "\"" + std::string(kMaxArgsBytes, 'a') + "\"";
    EXPECT_EQ(parse_json(huge).error(), "arguments larger than 64 MiB");
    auto broken = parse_json(R"({"a": )");
    ASSERT_FALSE(broken);
    // The library's own prefix with its exception name is cut off, while the description after it,
    // with the words "parse error", is kept for the reader.
    EXPECT_EQ(broken.error().find("[json.exception"), std::string::npos) << broken.error();
    EXPECT_NE(broken.error().find("parse error"), std::string::npos) << broken.error();
    EXPECT_FALSE(parse_json("\"\xff\""));  // invalid UTF-8 never enters a tree from outside
    auto overflow = parse_json("[5555555555E5555]");  // found by the fuzz target: the library throws another type
    ASSERT_FALSE(overflow);
    // The text names the number as it was written, since no double can hold it. Such a failure
    // must come back as an error like the others, not escape as an exception.
    EXPECT_EQ(overflow.error(), "number overflow parsing '5555555555E5555'");
}

TEST(IntegerTextReaders, ReadU16AndU32WithTheRecordTexts) {
    EXPECT_EQ(*read_u16(std::string_view("8080")), 8080);
    EXPECT_EQ(read_u16(std::string_view("70000")).error(), "invalid value: integer `70000`, expected u16");
    // The text is parsed as JSON first, so quotes make it a string, and a string of digits is not
    // converted. For the same reason 6.0 is refused as floating point, though it is whole.
    EXPECT_EQ(read_u32(std::string_view("\"12\"")).error(), R"(invalid type: string "12", expected u32)");
    EXPECT_EQ(read_u32(std::string_view("6.0")).error(), "invalid type: floating point `6.0`, expected u32");
    // Blank input gets a text of its own instead of the parser's message.
    EXPECT_EQ(read_u32(std::string_view(" ")).error(), "EOF while parsing a value");
    // The largest u32 is still accepted, this time through the overload that takes a tree.
    EXPECT_EQ(*read_u32(Json(4294967295u)), 4294967295u);
}
