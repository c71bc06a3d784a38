// Each record's own defaults and refusals, one table per family of records.
#include <gtest/gtest.h>

#include "french_locale.h"
#include "record_case.h"

using namespace tolvix;
using namespace tolvix::records;
using tolvix::test::Case;
using tolvix::test::reads;
using tolvix::test::reads_with;

namespace {

// Tables are written inside the call itself. A Case holds views, and some rows build their texts
// with + or eq, so those strings are temporaries that live only until run returns. A table stored
// in a variable first would leave those views dangling.
void run(std::initializer_list<Case> cases) {
    // EXPECT_EQ carries on after a mismatch, so one run reports each failing row. Several rows
    // share the same expected text, and the streamed input is what tells them apart.
    for (const auto& c : cases) EXPECT_EQ(c.reader(c.input), c.expected) << c.input;
}

// Results are compared character by character, so the keys stand here in the order the writer
// emits them, which is alphabetical. That differs from the array form of the same record, where
// the slots run field, find, replace: [null, "a", "b"] sets find to a and replace to b.
constexpr std::string_view kEmptyReplace = R"({"field":null,"find":"","matchCase":false,"replace":"","wholeCell":false})";
// The two raw literals are joined at compile time with no line break between them. Null marks the
// fields that may be unset, while texts, lists and flags fall back to an empty or false value of
// their own type and refuse null on input.
constexpr std::string_view kEmptyFinder =
    R"({"any":false,"countries":[],"field":null,"highlightNone":false,"highlights":[],"mobile":null,"mode":"",)"
    R"("replied":null,"results":null,"rules":[],"sent":null,"states":[],"statuses":[],"text":""})";
// Port and tls are left out on purpose of the text: rows built on it expect port null and tls
// false. The spaces after the colons are harmless, since input is parsed and only the written form
// has to match exactly.
constexpr std::string_view kConnection = R"({"host": "h", "database": "d", "user": "u", "password": "p"})";

// The view is copied into a string because + needs one on its left side. When a row calls eq
// directly, the result is a temporary that lasts until run returns, which is as long as the row's
// view needs it.
std::string eq(std::string_view written) { return "= " + std::string(written); }

}  // namespace

// A record can be read from an object, by key, or from an array, by position. Keys that the chosen
// form does not know are dropped: {"kind": "view", "ids": [1]} is written back as just
// {"kind":"view"}. Lists keep their order and their duplicates, so the ids 3, 1, 3 come back
// unchanged, and an empty list of ids is accepted.
TEST(RecordForms, RowSelectionAndRowOperations) {
    // This is a named string because two rows view it. Both {} and [] must give it, since each
    // field of Replace has a default in either form.
    const std::string empty_replace = eq(kEmptyReplace);
    // In a tagged choice the first array element names the variant and is not counted: ["column"]
    // has invalid length 0, while ["column", 4] gives id 4. An optional field such as the
    // highlight's code may be absent from an object, where it reads as null, but its array slot
    // has to be there, so an array holding only the target is refused with length 1. A whole
    // number written as 3.0 is a floating point value and is refused as an i64.
    run({
        {reads<Target>, R"({"kind": "ids", "ids": [3, 1, 3]})", R"(= {"ids":[3,1,3],"kind":"ids"})"},
        {reads<Target>, R"({"kind": "ids", "ids": []})", R"(= {"ids":[],"kind":"ids"})"},
        {reads<Target>, R"(["ids", [7]])", R"(= {"ids":[7],"kind":"ids"})"},
        {reads<Target>, R"({"kind": "view", "ids": [1]})", R"(= {"kind":"view"})"},
        {reads<Target>, R"({"kind": "ids", "ids": [1, "2"]})", R"(invalid type: string "2", expected i64)"},
        {reads<Target>, R"({"kind": "ids", "ids": 5})", "invalid type: integer `5`, expected a sequence"},
        {reads<Target>, R"({"kind": "IDS", "ids": [1]})", "unknown variant `IDS`, expected one of `ids`, `view`, `all`"},
        {reads<Field>, R"({"kind": "column", "id": "3"})", R"(invalid type: string "3", expected i64)"},
        {reads<Field>, R"({"kind": "column"})", "missing field `id`"},
        {reads<Field>, R"(["column", 4])", R"(= {"id":4,"kind":"column"})"},
        {reads<Field>, R"(["column"])", "invalid length 0, expected struct variant Field::Column with 1 element"},
        {reads<Field>, R"({"kind": "phone", "id": 4})", R"(= {"kind":"phone"})"},
        {reads<RowIn>, R"({"phone": "123"})", R"(= {"phone":"123","values":[]})"},
        {reads<RowIn>, R"({"phone": "123", "values": [[2, "x"]]})", R"(= {"phone":"123","values":[[2,"x"]]})"},
        {reads<RowIn>, R"({"phone": "123", "values": null})", "invalid type: null, expected a sequence"},
        {reads<RowIn>, R"({"phone": "123", "values": [[2]]})", "invalid length 1, expected a tuple of size 2"},
        {reads<RowIn>, R"({"phone": "123", "values": [{"2": "x"}]})", "invalid type: map, expected a tuple of size 2"},
        {reads<RowIn>, R"({"values": []})", "missing field `phone`"},
        {reads<Replace>, "{}", empty_replace},
        {reads<Replace>, "[]", empty_replace},
        {reads<Replace>, R"({"field": null, "find": "a"})",
         R"(= {"field":null,"find":"a","matchCase":false,"replace":"","wholeCell":false})"},
        {reads<Replace>, R"({"find": null})", "invalid type: null, expected a string"},
        {reads<Replace>, R"({"matchCase": 1})", "invalid type: integer `1`, expected a boolean"},
        {reads<Replace>, R"(["x"])", R"(invalid type: string "x", expected internally tagged enum Field)"},
        {reads<Replace>, R"([null, "a", "b"])",
         R"(= {"field":null,"find":"a","matchCase":false,"replace":"b","wholeCell":false})"},
        {reads<RowsSetValueArgs>, R"({"target": {"kind": "all"}, "column": 4})", "missing field `value`"},
        {reads<RowsSetValueArgs>, R"({"target": {"kind": "all"}, "value": "x"})", "missing field `column`"},
        {reads<RowsSetValueArgs>, "null", "invalid type: null, expected struct S"},
        {reads<RowsSetSentArgs>, R"([{"kind": "view"}])", "invalid length 1, expected struct S with 2 elements"},
        {reads<RowsSetSentArgs>, R"([{"kind": "view"}, true])", R"(= {"sent":true,"target":{"kind":"view"}})"},
        {reads<RowsReplaceArgs>, R"({"target": {"kind": "all"}, "spec": {}})", "missing field `apply`"},
        {reads<RowsReplaceArgs>, R"({"target": {"kind": "all"}, "spec": {}, "apply": false})",
         "= {\"apply\":false,\"spec\":" + std::string(kEmptyReplace) + ",\"target\":{\"kind\":\"all\"}}"},
        {reads<RowsReplaceArgs>, "[]", "invalid length 0, expected struct R with 3 elements"},
        {reads<Highlight>, R"({"target": {"kind": "ids", "ids": [5]}})", R"(= {"code":null,"target":{"ids":[5],"kind":"ids"}})"},
        {reads<Highlight>, R"({"target": {"kind": "ids", "ids": [5]}, "code": null})",
         R"(= {"code":null,"target":{"ids":[5],"kind":"ids"}})"},
        {reads<Highlight>, R"([{"kind": "ids", "ids": [5]}])", "invalid length 1, expected struct Highlight with 2 elements"},
        {reads<Insert>, R"({"rows": []})", R"(= {"rows":[],"source":null})"},
        {reads<Insert>, R"({"rows": [], "source": null})", R"(= {"rows":[],"source":null})"},
        {reads<Insert>, R"({"source": "x"})", "missing field `rows`"},
        {reads<Insert>, "[[]]", "invalid length 1, expected struct Insert with 2 elements"},
        {reads<Update>, R"({"id": 1, "field": {"kind": "column", "id": 2}, "value": ""})",
         R"(= {"field":{"id":2,"kind":"column"},"id":1,"value":""})"},
        {reads<ColumnValuesArgs>, R"({"column": -3})", R"(= {"column":-3})"},
        {reads<ColumnValuesArgs>, R"({"column": 3.0})", "invalid type: floating point `3.0`, expected i64"},
        {reads<ColumnValuesArgs>, "[]", "invalid length 0, expected struct V with 1 element"},
        {reads<Purge>, R"({"stateName": 5})", "invalid type: integer `5`, expected a string"},
        {reads<TargetArg>, "[]", "invalid length 0, expected struct TargetArg with 1 element"},
    });
}

// These rows separate null from absent. A field that may be unset accepts both, as the finder's
// sent does, but a field with a default accepts only absence: sortAsc becomes true when left out
// and is refused when null. The same holds inside lists, where a null element is refused in the
// name of the element's type.
TEST(RecordForms, RecipientView) {
    // sortAsc is the one default here that is neither null nor empty, so a change to it shows up
    // in each row that expects this text.
    const std::string empty_view =
        R"(= {"spec":{"finder":null,"highlight":null,"search":"","sortAsc":true,"sortBy":null,"state":null}})";
    const std::string empty_finder = eq(kEmptyFinder);
    // The number in a length error for a short array is the position where reading stopped, not
    // the size of the array. The empty array given for spec reports 1: slot 0, the search text,
    // takes its default, and slot 1 has none. Four elements are enough, because the last two slots
    // can be defaulted. For Window, -1 is an "invalid value", an integer outside usize, while a
    // floating point number given to an i64 is an "invalid type".
    run({
        {reads<Spec>, R"({"spec": {}})", empty_view},
        {reads<Spec>, R"({"spec": {"sortAsc": null}})", "invalid type: null, expected a boolean"},
        {reads<Spec>, R"({"spec": {"search": null}})", "invalid type: null, expected a string"},
        {reads<Spec>, R"({"spec": []})", "invalid length 1, expected struct ViewSpec with 6 elements"},
        {reads<Spec>, R"({"spec": ["", null, null, null]})", empty_view},
        {reads<Spec>, "[]", "invalid length 0, expected struct Spec with 1 element"},
        {reads<Spec>, R"({"spec": {"search": "a", "zzz": 1}})",
         R"(= {"spec":{"finder":null,"highlight":null,"search":"a","sortAsc":true,"sortBy":null,"state":null}})"},
        {reads<Finder>, "{}", empty_finder},
        {reads<Finder>, "[]", empty_finder},
        {reads<Finder>, R"({"sent": null})", empty_finder},
        {reads<Finder>, R"({"highlights": null})", "invalid type: null, expected a sequence"},
        {reads<Finder>, R"({"rules": [null]})", "invalid type: null, expected struct Rule"},
        {reads<Finder>, R"({"states": [null]})", "invalid type: null, expected a string"},
        {reads<Finder>, R"({"highlights": [1, null]})", "invalid type: null, expected i64"},
        {reads<Finder>, R"({"results": {"sending": 4}})",
         R"(= {"any":false,"countries":[],"field":null,"highlightNone":false,"highlights":[],"mobile":null,"mode":"",)"
         R"("replied":null,"results":{"segment":"","sending":4},"rules":[],"sent":null,"states":[],"statuses":[],"text":""})"},
        {reads<Rule>, R"(["f"])", R"(= {"field":"f","op":"","value":""})"},
        {reads<Rule>, "{}", R"(= {"field":"","op":"","value":""})"},
        {reads<Rule>, R"({"op": null})", "invalid type: null, expected a string"},
        {reads<ResultsFilter>, "[]", R"(= {"segment":"","sending":null})"},
        {reads<Window>, R"({"offset": 0})", "missing field `limit`"},
        {reads<Window>, "{}", "missing field `offset`"},
        {reads<Window>, R"({"offset": -1, "limit": 5})", "invalid value: integer `-1`, expected usize"},
        {reads<Window>, "[0]", "invalid length 1, expected struct Window with 2 elements"},
        {reads<Window>, "[0, 5000]", R"(= {"limit":5000,"offset":0})"},
        {reads<IdNum>, R"({"id": 2.0})", "invalid type: floating point `2.0`, expected i64"},
        {reads<IdNum>, R"({"id": "2"})", R"(invalid type: string "2", expected i64)"},
        {reads<IdNum>, "[]", "invalid length 0, expected struct IdNum with 1 element"},
    });
}

// Reading checks the shape of a value, not its sense. The message encoding is a free text here, so
// "utf7" passes, and a batch size of -5 is kept as it stands. Code that uses these records cannot
// count on reading to have refused such values.
TEST(RecordForms, MessageSettingsAndSendingArguments) {
    // There is no "= " in front because the text is used in two ways: eq adds the mark when the
    // message is the whole result, and the MessageArg row places it inside a larger object.
    const std::string default_message =
        R"({"allowReply":false,"encoding":"auto","sender":null,"strategy":"commercial","text":"","vocalization":true})";
    // An array with too many elements reports its real size: seven for a message of six fields
    // gives "invalid length 7, expected fewer elements in array". function_list goes through
    // reads_with because it is a codec value for a bare list, so {} is refused for not being a
    // sequence. An element error names the record expected there. A record whose fields can all be
    // left out still refuses null in place of the object, as the ApiCostArgs rows show.
    run({
        {reads<Message>, "{}", eq(default_message)},
        {reads<Message>, R"({"sender": null})", eq(default_message)},
        {reads<Message>, R"({"text": null})", "invalid type: null, expected a string"},
        {reads<Message>, R"({"allowReply": null})", "invalid type: null, expected a boolean"},
        {reads<Message>, R"({"encoding": "utf7"})",
         R"(= {"allowReply":false,"encoding":"utf7","sender":null,"strategy":"commercial","text":"","vocalization":true})"},
        {reads<Message>, R"(["Moi"])",
         R"(= {"allowReply":false,"encoding":"auto","sender":"Moi","strategy":"commercial","text":"","vocalization":true})"},
        {reads<Message>, R"([null, "", "auto", "commercial", false, true, 1])",
         "invalid length 7, expected fewer elements in array"},
        {reads<Batches>, "{}", R"(= {"enabled":false,"intervalMinutes":60,"size":1000})"},
        {reads<Batches>, R"({"size": 1.5})", "invalid type: floating point `1.5`, expected i64"},
        {reads<Batches>, R"({"size": -5})", R"(= {"enabled":false,"intervalMinutes":60,"size":-5})"},
        {reads<Batches>, R"({"enabled": null})", "invalid type: null, expected a boolean"},
        {reads<Filters>, "{}", R"(= {"allowDuplicates":false,"any":false,"colorNone":false,"colors":[],"limit":null,"rules":[]})"},
        {reads<Filters>, R"({"limit": null})", R"(= {"allowDuplicates":false,"any":false,"colorNone":false,"colors":[],"limit":null,"rules":[]})"},
        {reads<Filters>, R"({"colors": [1, "x"]})", R"(invalid type: string "x", expected i64)"},
        {reads<Filters>, R"({"rules": null})", "invalid type: null, expected a sequence"},
        {reads<MergeFunction>, R"({"legacyCondition": null})", R"(= {"any":false,"ifFalse":"","ifTrue":"","name":"","rules":[]})"},
        {reads<MergeFunction>, R"({"name": null})", "invalid type: null, expected a string"},
        {reads_with(function_list), "{}", "invalid type: map, expected a sequence"},
        {reads_with(function_list), "null", "invalid type: null, expected a sequence"},
        {reads_with(function_list), R"([{"name": "f"}, 5])", "invalid type: integer `5`, expected struct MergeFunction"},
        {reads<MessageArg>, "{}", "missing field `message`"},
        {reads<MessageArg>, R"({"message": {}})", "= {\"message\":" + default_message + "}"},
        {reads<SendArg>, R"({"mode": "test"})", R"(= {"account":null,"mode":"test","scheduledAt":null})"},
        {reads<SendArg>, R"(["real"])", "invalid length 1, expected struct SendArg with 3 elements"},
        {reads<SendArg>, R"(["real", null])", R"(= {"account":null,"mode":"real","scheduledAt":null})"},
        {reads<SendArg>, "{}", "missing field `mode`"},
        {reads<SendArg>, R"({"mode": null})", "invalid type: null, expected a string"},
        {reads<MessagePreviewArgs>, R"({"index": -1})", "invalid value: integer `-1`, expected usize"},
        {reads<MessagePreviewArgs>, R"({"index": 2.0})", "invalid type: floating point `2.0`, expected usize"},
        {reads<SmsAnalyzeArgs>, R"({"text": "a"})", "missing field `encoding`"},
        {reads<SmsAnalyzeArgs>, "{}", "missing field `text`"},
        {reads<FunctionsCountArgs>, R"({"rules": []})", R"(= {"any":false,"rules":[]})"},
        {reads<FunctionsCountArgs>, R"({"any": true})", "missing field `rules`"},
        {reads<FunctionsSetArgs>, R"({"functions": [{}]})",
         R"(= {"functions":[{"any":false,"ifFalse":"","ifTrue":"","name":"","rules":[]}]})"},
        {reads<BatchesPlanArgs>, R"({"batches": {}, "total": 0})",
         R"(= {"batches":{"enabled":false,"intervalMinutes":60,"size":1000},"scheduledAt":null,"total":0})"},
        {reads<BatchesPlanArgs>, R"({"total": 3})", "missing field `batches`"},
        {reads<BatchesPlanArgs>, "[{}, 0]", "invalid length 2, expected struct A with 3 elements"},
        {reads<ApiCostArgs>, "{}", R"(= {"scheduledAt":null})"},
        {reads<ApiCostArgs>, "null", "invalid type: null, expected struct A"},
        {reads<ChecklistRunArgs>, "[]", R"(= {"scheduledAt":null})"},
        {reads<ChecklistRunArgs>, "null", "invalid type: null, expected struct A"},
        {reads<PhonesArg>, R"({"phones": "06"})", R"(invalid type: string "06", expected a sequence)"},
        {reads<PhonesArg>, R"({"phones": [6]})", "invalid type: integer `6`, expected a string"},
        {reads<NewDoc>, "{}", R"(= {"sender":null})"},
        {reads<NewDoc>, R"({"sender": null})", R"(= {"sender":null})"},
        {reads<FiltersArg>, "[]", "invalid length 0, expected struct FiltersArg with 1 element"},
    });
}

// Unlike the message encoding, format and encoding are closed sets here, and the match is exact:
// "UTF8" is refused where "utf8" is accepted. The refusal lists the choices, worded "`csv` or
// `xlsx`" for two and "one of" for three, so adding a choice changes these expected texts.
TEST(RecordForms, ExportSettingsAndBlocklistKind) {
    // Only path has to be given. The object and the one-element array both lead to this text,
    // which fixes the defaults for the two forms at once.
    const std::string defaults_x =
        R"(= {"country":false,"encoding":"utf8Bom","format":"csv","highlight":false,"highlightNames":{},"path":"x",)"
        R"("sent":false,"separator":";","state":false})";
    // A plain choice can be a string or an object with one key whose value is null; it is written
    // back as the string. {"xlsx": 1} fails because the value must be null, and {} because there
    // is no key to name a choice. When several values are wrong, the one reported need not come
    // first in the text: with sent 1 ahead of format "y", the refusal is about format. The
    // nine-element row fills each slot, and a tenth element is refused.
    run({
        {reads<ExportSpec>, R"({"path": "x"})", defaults_x},
        {reads<ExportSpec>, R"(["x"])", defaults_x},
        {reads<ExportSpec>, "{}", "missing field `path`"},
        {reads<ExportSpec>, "[]", "invalid length 0, expected struct ExportSpec with 9 elements"},
        {reads<ExportSpec>, R"(["x", "xlsx", ",", "utf8", true, false, true, false, {"2": "y"}])",
         R"(= {"country":true,"encoding":"utf8","format":"xlsx","highlight":true,"highlightNames":{"2":"y"},"path":"x",)"
         R"("sent":false,"separator":",","state":false})"},
        {reads<ExportSpec>, R"(["x", "xlsx", ",", "utf8", true, false, true, false, {}, 0])",
         "invalid length 10, expected fewer elements in array"},
        {reads<ExportSpec>, R"({"path": "x", "format": "pdf"})", "unknown variant `pdf`, expected `csv` or `xlsx`"},
        {reads<ExportSpec>, R"({"path": "x", "encoding": "UTF8"})",
         "unknown variant `UTF8`, expected one of `utf8Bom`, `utf8`, `windows1252`"},
        {reads<ExportSpec>, R"({"path": "x", "format": {"xlsx": 1}})", "invalid type: integer `1`, expected unit"},
        {reads<ExportSpec>, R"({"path": "x", "sent": null})", "invalid type: null, expected a boolean"},
        {reads<ExportSpec>, R"({"path": "x", "separator": null})", "invalid type: null, expected a string"},
        {reads<ExportSpec>, R"({"path": "x", "encoding": null})", "invalid type: null, expected string or map"},
        {reads<ExportSpec>, R"({"sent": 1, "format": "y", "path": "x"})", "unknown variant `y`, expected `csv` or `xlsx`"},
        {reads<ExportSpec>, R"({"path": "x", "highlightNames": []})", "invalid type: sequence, expected a map"},
        {reads<blocklists::Kind>, R"("Blacklist")", "unknown variant `Blacklist`, expected `blacklist` or `bouncelist`"},
        {reads<blocklists::Kind>, "null", "invalid type: null, expected string or map"},
        {reads<blocklists::Kind>, R"({"bouncelist": null})", R"(= "bouncelist")"},
        {reads<blocklists::Kind>, "{}", "invalid value: map, expected map with a single key"},
    });
    // A table row would show only the written text. Reading into a variable checks that the object
    // spelling yields the same enum value as the plain string would.
    auto xlsx = read<ExportSpec>(Json::parse(R"({"path": "x", "format": {"xlsx": null}})"));
    // ASSERT leaves the test here on a refusal, so the next line does not dereference an empty
    // result.
    ASSERT_TRUE(xlsx);
    EXPECT_EQ(xlsx->format, Format::xlsx);
}

// JSON object keys are strings, so an integer key arrives in quotes and its text is read as a JSON
// number. These rows fix which spellings count as an i64 and which message each of the others
// gets. The columns in the messages count from 1 within the key's own text, not within the
// document: for 1.5 the error is at column 3.
TEST(RecordForms, HighlightNameKeysAreIntegersAsJsonWritesThem) {
    // The key goes in without escaping, which holds as long as it has no quote or backslash.
    auto key = [](std::string k) { return "{\"" + k + "\": \"a\"}"; };
    // This message covers keys that do not start as a number and keys with something left over
    // after a complete one: the empty key, "a1" and " 7" are of the first sort, "7 " and "12a" of
    // the second. A key that starts as a number and then breaks its grammar, such as "01" or
    // "1.x", gets a message with a position instead.
    const std::string not_number = "invalid value: expected key to be a number in quotes";
    // The codec is built from the codec for the values, here strings. The last row has a good key
    // and the value 5, so it shows that the value is checked as well.
    const auto names = reads_with(int_map_of(str));
    // The pairs own their strings, since what key() returns is gone once this statement ends. The
    // large keys follow the integer widths: 9223372036854775808 is one above the i64 maximum but
    // fits in 64 unsigned bits, so it is still an integer and an invalid value, while
    // 18446744073709551616 is 2 to the 64 and turns into a floating point number. Overflow to
    // infinity is an error, but underflow is not: 1e-400 becomes 0.0 and is refused only for its
    // type. The key of 1, 400 zeros and e-10 has 405 characters, hence column 405.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"7": "a", "-12": "b"})", R"(= {"-12":"b","7":"a"})"},
        {key("-9223372036854775808"), R"(= {"-9223372036854775808":"a"})"},
        {key(""), not_number},
        {key("a1"), not_number},
        {key(" 7"), not_number},
        {key("7 "), not_number},
        {key("12a"), not_number},
        {key("1.5"), "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
        {key("1e2"), "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
        {key("-0"), "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
        {key("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {key("18446744073709551616"), "invalid type: floating point `1.8446744073709552e+19`, expected i64 at line 1 column 20"},
        {key("-9223372036854775809"), "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 20"},
        {key("01"), "invalid number at line 1 column 2"},
        {key("-a"), "invalid number at line 1 column 2"},
        {key("1.x"), "invalid number at line 1 column 3"},
        {key("-"), "EOF while parsing a value at line 1 column 1"},
        {key("1."), "EOF while parsing a value at line 1 column 2"},
        {key("1e"), "EOF while parsing a value at line 1 column 2"},
        {key("1e400"), "number out of range at line 1 column 5"},
        {key("1" + std::string(400, '0') + "e-10"), "number out of range at line 1 column 405"},
        {key("1e-400"), "invalid type: floating point `0.0`, expected i64 at line 1 column 6"},
        {key("-0.001e-99999999999999999999"), "invalid type: floating point `-0.0`, expected i64 at line 1 column 28"},
        {R"({"5": 5})", "invalid type: integer `5`, expected a string"},
    };
    // This pass runs before the locale guard below exists, so it gives the result to which the
    // second pass is held.
    for (const auto& [input, expected] : cases) EXPECT_EQ(names(input), expected) << input;
    // A key's number reads the same when the C library's numbers take the desktop's decimal comma.
    test::FrenchLocale french;
    // Without this stop, a machine lacking the locale would run the second pass with a decimal
    // point again, and the pass would succeed without testing anything.
    ASSERT_TRUE(french.comma()) << "the locale fr_FR.UTF-8 is missing";
    // The expected texts stay the same, point included. A number function that follows the C
    // locale, such as strtod, would stop at the point of "1.5" here and see only 1, and a printing
    // one would write a comma into the message. The added words tell a failure in this pass from
    // one in the first.
    for (const auto& [input, expected] : cases) EXPECT_EQ(names(input), expected) << input << " in fr_FR.UTF-8";
}

// The struct name in a refusal is part of the expected text and is not the C++ type name:
// ListsEditArgs reports "struct W", and several types report "struct A". Renaming a C++ type
// therefore leaves these texts alone, and a message by itself does not tell which type refused.
TEST(RecordForms, ResultsHistoryAndBlocklistArguments) {
    // GroupOpt accepts [] because its slot has a default. ResultsDetailsArgs shows how positions
    // are counted: [5] fills group, state in slot 1 falls back to null, and offset in slot 2 has
    // no default, so the length reported is 2 although the array has one element. The ids in
    // sendingIds are kept as raw JSON, so a string, a number and a null pass through together. In
    // ListsEditArgs the confirm field may be null, but when given it must be an integer, and "12"
    // is not converted.
    run({
        {reads<GroupOpt>, "{}", R"(= {"group":null})"},
        {reads<GroupOpt>, "[]", R"(= {"group":null})"},
        {reads<GroupOpt>, R"({"group": null})", R"(= {"group":null})"},
        {reads<GroupOpt>, "[null]", R"(= {"group":null})"},
        {reads<GroupOpt>, R"({"group": "5"})", R"(invalid type: string "5", expected i64)"},
        {reads<ResultsDetailsArgs>, R"({"group": 5, "offset": 0, "limit": 50})", R"(= {"group":5,"limit":50,"offset":0,"state":null})"},
        {reads<ResultsDetailsArgs>, "[5]", "invalid length 2, expected struct A with 4 elements"},
        {reads<ResultsDetailsArgs>, "[5, null, 0, 100]", R"(= {"group":5,"limit":100,"offset":0,"state":null})"},
        {reads<ResultsDetailsArgs>, R"({"group": 5, "state": "failed", "offset": 0})", "missing field `limit`"},
        {reads<ApiScheduledCancelArgs>, R"({"sendingIds": ["a1", 42, null]})", R"(= {"sendingIds":["a1",42,null]})"},
        {reads<ApiScheduledCancelArgs>, R"({"sendingIds": "a1"})", R"(invalid type: string "a1", expected a sequence)"},
        {reads<ApiScheduledCancelArgs>, "{}", "missing field `sendingIds`"},
        {reads<RowsStatusesArgs>, R"({"ids": [1, 2.5]})", "invalid type: floating point `2.5`, expected i64"},
        {reads<ListsSyncArgs>, R"({"account": "x"})", R"(= {"account":"x","force":false})"},
        {reads<ListsSyncArgs>, R"({"account": "x", "force": null})", "invalid type: null, expected a boolean"},
        {reads<ListsSyncArgs>, R"(["x"])", R"(= {"account":"x","force":false})"},
        {reads<ListsPageArgs>, R"({"account": "x", "kind": "blacklist", "offset": 0, "limit": 200})",
         R"(= {"account":"x","kind":"blacklist","limit":200,"offset":0,"search":""})"},
        {reads<ListsPageArgs>, R"({"account": "x", "kind": "stop", "offset": 0, "limit": 200})",
         "unknown variant `stop`, expected `blacklist` or `bouncelist`"},
        {reads<ListsPageArgs>, R"({"account": "x", "offset": 0, "limit": 200})", "missing field `kind`"},
        {reads<ListsPageArgs>, R"({"account": "x", "kind": "blacklist", "search": null, "offset": 0, "limit": 200})",
         "invalid type: null, expected a string"},
        {reads<ListsNumbersArgs>, R"(["x", "bouncelist"])", R"(= {"account":"x","kind":"bouncelist","search":""})"},
        {reads<ListsEditArgs>, R"({"account": "x", "kind": "bouncelist"})",
         R"(= {"account":"x","confirm":null,"entries":[],"file":null,"kind":"bouncelist","text":null})"},
        {reads<ListsEditArgs>, R"({"account": "x", "kind": "bouncelist", "entries": null})", "invalid type: null, expected a sequence"},
        {reads<ListsEditArgs>, R"({"account": "x", "kind": "bouncelist", "confirm": "12"})", R"(invalid type: string "12", expected i64)"},
        {reads<ListsEditArgs>, R"(["x", "blacklist"])",
         R"(= {"account":"x","confirm":null,"entries":[],"file":null,"kind":"blacklist","text":null})"},
        {reads<ListsEditArgs>, R"(["x"])", "invalid length 1, expected struct W with 6 elements"},
        {reads<ListsExportArgs>, R"({"account": "x", "kind": "blacklist"})", "missing field `path`"},
        {reads<Account>, "{}", "missing field `account`"},
        {reads<Account>, R"("x")", R"(invalid type: string "x", expected struct Account)"},
        {reads<ApiHistoryExportArgs>, R"({"days": 30})", "missing field `spec`"},
        {reads<ApiHistoryExportArgs>, R"({"days": 30, "spec": {}})", "missing field `path`"},
        {reads<ApiHistoryArgs>, R"({"days": "30"})", R"(invalid type: string "30", expected i64)"},
        {reads<ScheduledCancelArgs>, "[]", "invalid length 0, expected struct A with 1 element"},
        {reads<ExportRowsArgs>, "[]", "invalid length 0, expected struct E with 2 elements"},
        {reads<ExportRowsArgs>, R"({"target": {"kind": "all"}})", "missing field `spec`"},
    });
}

// The table covers refusals and small records; the checks after it compare whole AppOptions values
// with ones built in C++. That way the defaults used by the reader and those of the type itself
// are held to be the same, without spelling them out as text.
TEST(RecordForms, SettingsAndNetworkDiagnosis) {
    // Integer fields are bounded by their width: 4294967296 is one past the largest u32 and 65536
    // one past the largest u16, and both are invalid values. Zero months is within range and is
    // kept. Nothing is normalised, so the locale "EN_gb" comes back with its letter case as given.
    // The nine-element AppOptions array is one too long. A target without url inside targets gives
    // the bare "missing field `url`", with no path to say where it was.
    run({
        {reads<AppOptions>, R"({"startup": null})", "invalid type: null, expected a string"},
        {reads<AppOptions>, R"({"anonymize": null})", "invalid type: null, expected struct Anonymize"},
        {reads<AppOptions>, R"({"proxy": "system"})", R"(invalid type: string "system", expected struct Proxy)"},
        {reads<AppOptions>, R"({"defaultSenders": {"A1": 5}})", "invalid type: integer `5`, expected a string"},
        {reads<AppOptions>, R"({"defaultSenders": []})", "invalid type: sequence, expected a map"},
        {reads<AppOptions>, R"(["new", "", true, {}, false, {}, true, {}, 9])", "invalid length 9, expected fewer elements in array"},
        {reads<AppOptions>, R"({"checkUpdates": "yes", "autoSaveOnSend": 1})", "invalid type: integer `1`, expected a boolean"},
        {reads<Anonymize>, R"({"months": -1})", "invalid value: integer `-1`, expected u32"},
        {reads<Anonymize>, R"({"months": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {reads<Anonymize>, R"({"months": 6.0})", "invalid type: floating point `6.0`, expected u32"},
        {reads<Anonymize>, R"({"months": 0})", R"(= {"ask":true,"enabled":false,"months":0})"},
        {reads<Anonymize>, "[true]", R"(= {"ask":true,"enabled":true,"months":12})"},
        {reads<Proxy>, R"({"port": 70000})", "invalid value: integer `70000`, expected u16"},
        {reads<Proxy>, R"({"port": "8080"})", R"(invalid type: string "8080", expected u16)"},
        {reads<OptionsSetArgs>, "{}", "missing field `options`"},
        {reads<OptionsSetArgs>, "[{}]", "invalid length 1, expected struct O with 2 elements"},
        {reads<DefaultSenderSetArgs>, R"({"account": "A1"})", R"(= {"account":"A1","sender":null})"},
        {reads<DefaultSenderSetArgs>, R"({"sender": "S1"})", "missing field `account`"},
        {reads<DefaultSenderSetArgs>, "[\"A1\"]", "invalid length 1, expected struct D with 2 elements"},
        {reads<NetworkDiagnoseArgs>, R"({"proxy": {}, "targets": [{"name": "API"}]})", "missing field `url`"},
        {reads<NetworkDiagnoseArgs>, "[{}, []]", "invalid length 2, expected struct T with 3 elements"},
        {reads<NetworkDiagnoseArgs>, R"({"targets": [], "proxy": {}, "callbackPort": 65536})",
         "invalid value: integer `65536`, expected u16"},
        {reads<NetworkDiagnoseArgs>, "5", "invalid type: integer `5`, expected struct T"},
        {reads<ProbeTarget>, R"(["API"])", "invalid length 1, expected struct Target with 2 elements"},
        {reads<ProbeTarget>, R"("API")", R"(invalid type: string "API", expected struct Target)"},
        {reads<I18nSetArgs>, R"({"locale": 5})", "invalid type: integer `5`, expected a string"},
        {reads<I18nSetArgs>, "{}", "missing field `locale`"},
        {reads<I18nSetArgs>, R"({"locale": "EN_gb"})", R"(= {"locale":"EN_gb"})"},
        {reads<I18nSetArgs>, "[]", "invalid length 0, expected struct A with 1 element"},
    });
    // Absent keys take the defaults field by field, nested records included.
    EXPECT_EQ(*read<AppOptions>(Json::parse("{}")), AppOptions{});
    // The empty array has to agree with the empty object, so each slot of AppOptions needs a
    // default too.
    EXPECT_EQ(*read<AppOptions>(Json::parse("[]")), AppOptions{});
    // Only two of the proxy's fields are given, which tests that a nested record is filled field
    // by field and not replaced or refused as a whole.
    auto manual = *read<AppOptions>(Json::parse(R"({"proxy": {"mode": "manual", "host": "relais"}})"));
    // "manual" and "relais" come from the input; "http", 8080, false and the empty text are the
    // defaults. The parentheses around Proxy are needed because the preprocessor would otherwise
    // split the macro's arguments at the commas between the braces.
    EXPECT_EQ(manual.proxy, (Proxy{"manual", "http", "relais", 8080, false, ""}));
    // Giving one nested record must leave its neighbour at its defaults.
    EXPECT_EQ(manual.anonymize, Anonymize{});
    // A one-element array shows that startup is the first slot; moving the field would break
    // callers that use the array form.
    EXPECT_EQ(read<AppOptions>(Json::parse(R"(["new"])"))->startup, "new");
    EXPECT_EQ(read<AppOptions>(Json::parse(R"({"startup": "agenda"})"))->startup, "agenda");
    // The null is needed: the table above refuses [{}] because the password's slot must be present
    // in an array. Null then reads as no password.
    auto set = *read<OptionsSetArgs>(Json::parse("[{}, null]"));
    EXPECT_EQ(set.options, AppOptions{});
    EXPECT_FALSE(set.proxyPassword);
    // By key, callbackPort may simply be left out, whereas the table refuses the array [{}, []]
    // for lacking its third slot.
    auto diag = *read<NetworkDiagnoseArgs>(Json::parse(R"({"proxy": {}, "targets": []})"));
    EXPECT_EQ(diag.proxy, Proxy{});
    EXPECT_FALSE(diag.callbackPort);
}

// Sources, targets and origins are choices tagged by kind, and they nest inside records. Each
// level accepts either form independently of the level around it, so an origin written as an
// object may hold its source as the array ["staged"], and the result is written as objects
// throughout.
TEST(RecordForms, ImportSourcesTargetsAndLinks) {
    // The text stops before the closing brace and has no linkedAt. Rows finish it in two ways: one
    // adds linkedAt and the brace, the other only the brace, to get the missing field error with
    // everything else in place.
    const std::string link = R"({"label": "L", "origin": {"kind": "file", "source": {"kind": "staged"}},)"
                             R"( "mapping": [["Tél", {"kind": "phone"}]], "removeMissing": true)";
    // A delimiter is one character, not one byte: "é" takes two bytes in UTF-8 and is accepted,
    // while ";;" and the empty string are refused. A variant without fields ignores extra keys in
    // an object but refuses extra array elements, as the two staged rows show. The connector's
    // args can be any JSON, so null counts as given there and only its absence is an error. In a
    // ListSource array, lastSync in slot 5 must be present, while owner after it may be left out
    // and reads as null.
    run({
        {reads<import::Source>, R"({"kind": "csv", "path": "liste.csv"})",
         R"(= {"delimiter":null,"encoding":null,"header":null,"kind":"csv","path":"liste.csv"})"},
        {reads<import::Source>, R"({"kind": "csv"})", "missing field `path`"},
        {reads<import::Source>, R"({"kind": "csv", "path": 5})", "invalid type: integer `5`, expected path string"},
        {reads<import::Source>, R"({"kind": "csv", "path": "a.csv", "delimiter": ";;"})", R"(invalid value: string ";;", expected a character)"},
        {reads<import::Source>, R"({"kind": "csv", "path": "a.csv", "delimiter": ""})", R"(invalid value: string "", expected a character)"},
        {reads<import::Source>, R"({"kind": "csv", "path": "a.csv", "delimiter": 59})", "invalid type: integer `59`, expected a character"},
        {reads<import::Source>, R"({"kind": "csv", "path": "a.csv", "delimiter": null})",
         R"(= {"delimiter":null,"encoding":null,"header":null,"kind":"csv","path":"a.csv"})"},
        {reads<import::Source>, R"({"kind": "csv", "path": "a.csv", "delimiter": "é"})",
         R"(= {"delimiter":"é","encoding":null,"header":null,"kind":"csv","path":"a.csv"})"},
        {reads<import::Source>, R"(["csv", "a.csv", ";", null, true])",
         R"(= {"delimiter":";","encoding":null,"header":true,"kind":"csv","path":"a.csv"})"},
        {reads<import::Source>, R"({"kind": "pdf", "path": "a.pdf"})",
         "unknown variant `pdf`, expected one of `paste`, `csv`, `excel`, `campaign`, `vcard`, `staged`"},
        {reads<import::Source>, R"({"path": "a.csv"})", "missing field `kind`"},
        {reads<import::Source>, R"({"kind": 3})", "invalid type: integer `3`, expected variant identifier"},
        {reads<import::Source>, R"("csv")", R"(invalid type: string "csv", expected internally tagged enum Source)"},
        {reads<import::Source>, R"({"kind": "staged", "rows": [1, 2]})", R"(= {"kind":"staged"})"},
        {reads<import::Source>, R"(["staged"])", R"(= {"kind":"staged"})"},
        {reads<import::Source>, R"(["staged", 1])", "invalid length 1, expected 0 elements in sequence"},
        {reads<import::Source>, R"(["excel", "a.xlsx"])", "invalid length 1, expected struct variant Source::Excel with 3 elements"},
        {reads<import::Source>, R"(["excel", "a.xlsx", null, null])", R"(= {"header":null,"kind":"excel","path":"a.xlsx","sheet":null})"},
        {reads<import::Source>, R"(["paste"])", "invalid length 0, expected struct variant Source::Paste with 1 element"},
        {reads<import::Source>, R"(["paste", "x", "y"])", "invalid length 2, expected 1 element in sequence"},
        {reads<import::Target>, R"({"kind": "column", "id": "3"})", R"(invalid type: string "3", expected i64)"},
        {reads<import::Target>, R"({"kind": "newColumn"})", "missing field `label`"},
        {reads<import::Target>, R"({"kind": "Column"})", "unknown variant `Column`, expected one of `ignore`, `phone`, `column`, `newColumn`"},
        {reads<import::Target>, R"({"kind": "phone", "id": 4})", R"(= {"kind":"phone"})"},
        {reads<import::Target>, "5", "invalid type: integer `5`, expected internally tagged enum Target"},
        {reads<import::Target>, R"(["newColumn"])", "invalid length 0, expected struct variant Target::NewColumn with 1 element"},
        {reads<Origin>, R"({"kind": "connector", "command": "import_stage_list", "args": {"listId": 7}, "connector": "list"})",
         "missing field `secrets`"},
        {reads<Origin>, R"({"kind": "connector", "command": "import_stage_list", "args": {"listId": 7}, "connector": "list", "secrets": []})",
         R"(= {"args":{"listId":7},"command":"import_stage_list","connector":"list","kind":"connector","secrets":[]})"},
        {reads<Origin>, R"({"kind": "file"})", "missing field `source`"},
        {reads<Origin>, R"({"kind": "file", "source": {"kind": "vcard"}})", "missing field `path`"},
        {reads<Origin>, R"({"kind": "files"})", "unknown variant `files`, expected `file` or `connector`"},
        {reads<Origin>, R"(["connector", "c", null, "x"])", "invalid length 3, expected struct variant Origin::Connector with 4 elements"},
        {reads<Origin>, R"({"kind": "connector", "command": "c", "connector": "x", "secrets": []})", "missing field `args`"},
        {reads<ListSource>, link + R"(, "linkedAt": "t0"})",
         R"(= {"label":"L","lastSync":null,"linkedAt":"t0","mapping":[["Tél",{"kind":"phone"}]],)"
         R"("origin":{"kind":"file","source":{"kind":"staged"}},"owner":null,"removeMissing":true})"},
        {reads<ListSource>, link + "}", "missing field `linkedAt`"},
        {reads<ListSource>, R"({"mapping": [["Tél"]]})", "invalid length 1, expected a tuple of size 2"},
        {reads<ListSource>, R"({"mapping": [[5, {"kind": "phone"}]]})", "invalid type: integer `5`, expected a string"},
        {reads<ListSource>, R"(["L", {"kind": "file", "source": ["staged"]}, [], false, "t0", "t1"])",
         R"(= {"label":"L","lastSync":"t1","linkedAt":"t0","mapping":[],"origin":{"kind":"file","source":{"kind":"staged"}},"owner":null,"removeMissing":false})"},
        {reads<ListSource>, R"(["L", {"kind": "file", "source": ["staged"]}, [], false, "t0"])",
         "invalid length 5, expected struct ListSource with 7 elements"},
        {reads<ImportCommit>, R"({"source": {"kind": "staged"}, "mapping": [{"kind": "phone"}]})",
         R"(= {"link":false,"mapping":[{"kind":"phone"}],"source":{"kind":"staged"}})"},
        {reads<ImportCommit>, R"({"source": {"kind": "staged"}, "mapping": [{"kind": "phone"}], "link": null})",
         "invalid type: null, expected a boolean"},
        {reads<ImportCommit>, R"([{"kind": "staged"}, []])", R"(= {"link":false,"mapping":[],"source":{"kind":"staged"}})"},
        {reads<ImportCommit>, R"([{"kind": "staged"}])", "invalid length 1, expected struct ImportCommit with 3 elements"},
        {reads<ImportArg>, "[]", "invalid length 0, expected struct ImportArg with 1 element"},
        {reads<ImportArg>, R"([{"kind": "staged"}, 1])", "invalid length 2, expected fewer elements in array"},
        {reads<ImportArg>, "null", "invalid type: null, expected struct ImportArg"},
        {reads<SourceSyncArgs>, "{}", "missing field `apply`"},
        {reads<SourceSyncArgs>, R"({"apply": false})", R"(= {"apply":false,"expected":null,"removeMissing":null,"trust":false})"},
        {reads<SourceSyncArgs>, R"({"apply": true, "expected": [3, -1]})", "invalid value: integer `-1`, expected usize"},
        {reads<SourceSyncArgs>, R"({"apply": true, "expected": [3]})", "invalid length 1, expected a tuple of size 2"},
        {reads<SourceSyncArgs>, R"({"apply": true, "expected": null})", R"(= {"apply":true,"expected":null,"removeMissing":null,"trust":false})"},
        {reads<SourceSyncArgs>, R"({"apply": true, "expected": [3, 4]})", R"(= {"apply":true,"expected":[3,4],"removeMissing":null,"trust":false})"},
        {reads<SourceSyncArgs>, "[true]", "invalid length 1, expected struct A with 4 elements"},
        {reads<SourceSyncArgs>, "[true, null]", R"(= {"apply":true,"expected":null,"removeMissing":null,"trust":false})"},
        {reads<SourceSyncArgs>, R"({"apply": true, "trust": null})", "invalid type: null, expected a boolean"},
    });
}

// A value that is present and wrong is reported ahead of a field that is missing. {"port": 70000}
// complains about the port although host is absent too, and {"token": 5} about the token although
// url is. This is why many rows can test one field without filling in the rest of the record.
TEST(RecordForms, ConnectorArguments) {
    // The string is needed for the rows that join it to other text with +, and it must outlive the
    // call because the first row views it directly.
    const std::string conn(kConnection);
    // For Connection, ["h"] reports length 2: port in slot 1 falls back to null and database in
    // slot 2 is required. When fields are missing, the first one in slot order is named, so Kinds
    // asks for customers first and for prospects once that is given. The rows with [] fix how many
    // fields each record has, and adding a field means changing its count here. In the last row
    // the unknown key zz is ignored, and the error comes from the empty kinds object inside.
    run({
        {reads<Connection>, conn, R"(= {"database":"d","host":"h","password":"p","port":null,"tls":false,"user":"u"})"},
        {reads<Connection>, R"({"host": "h", "port": null, "database": "d", "user": "u", "password": "p"})",
         R"(= {"database":"d","host":"h","password":"p","port":null,"tls":false,"user":"u"})"},
        {reads<Connection>, R"({"port": 70000})", "invalid value: integer `70000`, expected u16"},
        {reads<Connection>, R"({"port": -1})", "invalid value: integer `-1`, expected u16"},
        {reads<Connection>, R"({"port": "3306"})", R"(invalid type: string "3306", expected u16)"},
        {reads<Connection>, R"({"tls": null})", "invalid type: null, expected a boolean"},
        {reads<Connection>, R"(["h", 3306, "d", "u", "p"])", R"(= {"database":"d","host":"h","password":"p","port":3306,"tls":false,"user":"u"})"},
        {reads<Connection>, R"(["h"])", "invalid length 2, expected struct Connection with 6 elements"},
        {reads<Connection>, R"(["h", 1, "d", "u", "p", true, 7])", "invalid length 7, expected fewer elements in array"},
        {reads<Kinds>, "{}", "missing field `customers`"},
        {reads<Kinds>, R"({"customers": true})", "missing field `prospects`"},
        {reads<Kinds>, "[false, false, false]", R"(= {"customers":false,"prospects":false,"suppliers":false})"},
        {reads<Kinds>, "[true]", "invalid length 1, expected struct Kinds with 3 elements"},
        {reads<PrestashopOptions>, R"({"newsletterOnly": false, "optinOnly": true})",
         R"(= {"advanced":"","newsletterOnly":false,"optinOnly":true})"},
        {reads<PrestashopOptions>, R"({"advanced": null})", "invalid type: null, expected a string"},
        {reads<PrestashopOptions>, R"("x")", R"(invalid type: string "x", expected struct Options)"},
        {reads<PrestashopOptions>, "[true]", "invalid length 1, expected struct Options with 3 elements"},
        {reads<WooOptions>, "[true, false]", R"(= {"billing":true,"metaFilter":"","metaKeep":true,"shipping":false})"},
        {reads<WooOptions>, "[true]", "invalid length 1, expected struct Options with 4 elements"},
        {reads<WooOptions>, R"({"metaKeep": null})", "invalid type: null, expected a boolean"},
        {reads<ConnectorSavedArgs>, "{}", "missing field `connector`"},
        {reads<PhoneCheckArgs>, R"({"phone": 33})", "invalid type: integer `33`, expected a string"},
        {reads<PhoneCheckArgs>, R"("06")", R"(invalid type: string "06", expected struct A)"},
        {reads<ImportStageListArgs>, R"({"listId": "5"})", R"(invalid type: string "5", expected i64)"},
        {reads<ImportStageListArgs>, R"({"listId": 5.5})", "invalid type: floating point `5.5`, expected i64"},
        {reads<ImportStageListArgs>, R"({"listId": -5})", R"(= {"listId":-5})"},
        {reads<EdealPopulationsArgs>, R"({"url": "u", "token": "t"})", "missing field `save`"},
        {reads<EdealPopulationsArgs>, "{}", "missing field `url`"},
        {reads<EdealPopulationsArgs>, R"({"token": 5})", "invalid type: integer `5`, expected a string"},
        {reads<WeezeventEventsArgs>, R"({"withClosed": null})", "invalid type: null, expected a boolean"},
        {reads<ImportStageWeezeventArgs>, R"({"eventId": 12})", "invalid type: integer `12`, expected a string"},
        {reads<ImportStageMysqlArgs>, "{\"connection\": " + conn + "}",
         R"(= {"connection":{"database":"d","host":"h","password":"p","port":null,"tls":false,"user":"u"},"query":null,"table":null})"},
        {reads<ImportStageMysqlArgs>, "[" + conn + "]",
         R"(= {"connection":{"database":"d","host":"h","password":"p","port":null,"tls":false,"user":"u"},"query":null,"table":null})"},
        {reads<ImportStageMysqlArgs>, "{\"connection\": " + conn + ", \"table\": null}",
         R"(= {"connection":{"database":"d","host":"h","password":"p","port":null,"tls":false,"user":"u"},"query":null,"table":null})"},
        {reads<MysqlTablesArgs>, "[" + conn + "]", "invalid length 1, expected struct M with 2 elements"},
        {reads<ImportStagePrestashopArgs>, R"({"shop": "s", "key": "k", "save": true})", "missing field `options`"},
        {reads<ImportStagePrestashopArgs>, R"({"options": "x"})", R"(invalid type: string "x", expected struct Options)"},
        {reads<HelloassoOrganizationsArgs>, "[]", "invalid length 0, expected struct H with 3 elements"},
        {reads<HelloassoFormsArgs>, "[]", "invalid length 0, expected struct H with 3 elements"},
        {reads<ImportStageHelloassoArgs>, "[]", "invalid length 0, expected struct H with 6 elements"},
        {reads<ImportStageAxonautArgs>, "[]", "invalid length 0, expected struct X with 3 elements"},
        {reads<ImportStageWoocommerceArgs>, "[]", "invalid length 0, expected struct W with 5 elements"},
        {reads<ImportStageEdealArgs>, "[]", "invalid length 0, expected struct E with 4 elements"},
        {reads<WeezeventEventsArgs>, "[]", "invalid length 0, expected struct W with 5 elements"},
        {reads<ImportStageWeezeventArgs>, "[]", "invalid length 0, expected struct W with 5 elements"},
        {reads<ImportStagePrestashopArgs>, "[]", "invalid length 0, expected struct P with 4 elements"},
        {reads<ImportStageMysqlArgs>, "[]", "invalid length 0, expected struct M with 3 elements"},
        {reads<ConnectorSavedArgs>, "[]", "invalid length 0, expected struct C with 1 element"},
        {reads<ImportStageListArgs>, "[]", "invalid length 0, expected struct L with 1 element"},
        {reads<ImportStageAxonautArgs>, R"({"key": "k", "kinds": {}, "save": true, "zz": 1})", "missing field `customers`"},
    });
}

// Here values are stored as they come: a width of 99999 and a label of two spaces are both
// accepted, so limits and trimming are not part of reading. Optional fields differ in the array
// form: OptPath refuses [] and wants [null], though {} is enough by key.
TEST(RecordForms, DocumentColumnAndGeneralArguments) {
    // A setting's value may be any JSON, null included, but it must be there: {"key": "k"} is
    // refused and an explicit null is kept. ApiAiArgs requires only action, so ["translate"] is a
    // complete record, with the other five fields at their defaults. An array of seven is one more
    // than its six fields and is refused.
    run({
        {reads<OptPath>, "{}", R"(= {"path":null})"},
        {reads<OptPath>, R"({"path": null})", R"(= {"path":null})"},
        {reads<OptPath>, "null", "invalid type: null, expected struct OptPath"},
        {reads<OptPath>, "[]", "invalid length 0, expected struct OptPath with 1 element"},
        {reads<OptPath>, "[null]", R"(= {"path":null})"},
        {reads<OptPath>, R"(["a", "b"])", "invalid length 2, expected fewer elements in array"},
        {reads<PathArg>, R"({"path": 5})", "invalid type: integer `5`, expected a string"},
        {reads<PathArg>, "{}", "missing field `path`"},
        {reads<PathArg>, "[]", "invalid length 0, expected struct PathArg with 1 element"},
        {reads<SenderArg>, R"({"sender": "S", "x": 1})", R"(= {"sender":"S"})"},
        {reads<SenderArg>, "[]", "invalid length 0, expected struct SenderArg with 1 element"},
        {reads<Setting>, R"({"key": "k"})", "missing field `value`"},
        {reads<Setting>, R"({"key": "k", "value": null})", R"(= {"key":"k","value":null})"},
        {reads<Setting>, R"(["k", {"a": 1}])", R"(= {"key":"k","value":{"a":1}})"},
        {reads<Setting>, R"(["k"])", "invalid length 1, expected struct Setting with 2 elements"},
        {reads<Order>, R"({"order": []})", R"(= {"order":[]})"},
        {reads<Order>, R"({"order": [1, "2"]})", R"(invalid type: string "2", expected i64)"},
        {reads<Order>, R"({"order": 3})", "invalid type: integer `3`, expected a sequence"},
        {reads<Width>, R"({"id": 1, "width": 99999})", R"(= {"id":1,"width":99999})"},
        {reads<Width>, R"({"id": 1, "width": 120.0})", "invalid type: floating point `120.0`, expected i64"},
        {reads<Width>, "[1]", "invalid length 1, expected struct Width with 2 elements"},
        {reads<Rename>, R"({"id": "3", "label": "x"})", R"(invalid type: string "3", expected i64)"},
        {reads<Rename>, "[1]", "invalid length 1, expected struct Rename with 2 elements"},
        {reads<HlLabel>, R"({"code": 2, "label": "  "})", R"(= {"code":2,"label":"  "})"},
        {reads<HlLabel>, "[1]", "invalid length 1, expected struct HlLabel with 2 elements"},
        {reads<RecentsSummaryArgs>, R"({"paths": [null]})", "invalid type: null, expected a string"},
        {reads<RecentsSummaryArgs>, "{}", "missing field `paths`"},
        {reads<IdStr>, "[]", "invalid length 0, expected struct IdStr with 1 element"},
        {reads<Label>, "[]", "invalid length 0, expected struct Label with 1 element"},
        {reads<ApiAiArgs>, R"({"action": "tone", "text": "t", "tone": "x"})",
         R"(= {"action":"tone","description":"","emojis":false,"lng":"","text":"t","tone":"x"})"},
        {reads<ApiAiArgs>, R"({"action": "a", "description": null})", "invalid type: null, expected a string"},
        {reads<ApiAiArgs>, "{}", "missing field `action`"},
        {reads<ApiAiArgs>, R"(["translate"])", R"(= {"action":"translate","description":"","emojis":false,"lng":"","text":"","tone":""})"},
        {reads<ApiAiArgs>, "[]", "invalid length 0, expected struct A with 6 elements"},
        {reads<ApiAiArgs>, R"(["a", "", "", "", "", false, 1])", "invalid length 7, expected fewer elements in array"},
        {reads<ApiAiArgs>, R"({"action": "summarize"})", R"(= {"action":"summarize","description":"","emojis":false,"lng":"","text":"","tone":""})"},
    });
}

// These records are only written here, so the values are built in C++ and no reader takes part.
// The rule under test is that an unset optional becomes a null under its key and is not left out,
// so whoever reads the result finds the same keys each time.
TEST(RecordForms, ResultRecordsWriteEveryKey) {
    EXPECT_EQ(to_text(*write(ColumnRec{4, "Nom", "nom", 1, std::nullopt})),
              R"({"id":4,"label":"Nom","mergeKey":"nom","position":1,"width":null})");
    // The name comes first in the C++ value and the kind first in the text: the order of the
    // written keys does not follow the order of the members.
    EXPECT_EQ(to_text(*write(TableInfo{"clients", "vue"})), R"({"kind":"vue","name":"clients"})");
    EXPECT_EQ(to_text(*write(PlannedBatch{120, std::nullopt})), R"({"at":null,"count":120})");
    // The values are matched to members by position, so a member inserted in the type shifts the
    // ones after it. The four unset optionals give the four nulls below, the empty braces give an
    // empty list of values, and the last text is display.
    RecipientRow row{7, "06 12", "33612", "FR", "ok", std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, "+33 6 12"};
    EXPECT_EQ(to_text(*write(row)),
              R"({"country":"FR","display":"+33 6 12","highlight":null,"id":7,"msisdn":"33612","phone":"06 12","problem":null,)"
              R"("sentAt":null,"sentMarkedAt":null,"state":"ok","values":[]})");
    // With no braces here, the zeros expected below have to come from the type's own initialisers.
    CostEstimate none;
    // The cost is a floating point number and keeps its decimal point even at zero, 0.0, whereas
    // the counts are written as 0.
    EXPECT_EQ(to_text(*write(none)),
              R"({"byDestination":[],"cost":0.0,"maxParts":0,"minParts":0,"notCovered":0,"notCoveredCountries":[],)"
              R"("recipients":0,"sms":0,"tooLong":0,"unicode":0})");
    import::ImportPreview preview;
    // The parentheses around *write(preview) are needed because [] binds tighter than *. A preview
    // with nothing set must give null for the delimiter, not an empty text.
    EXPECT_TRUE((*write(preview))["delimiter"].is_null());
}
