// The writing rules: sorted keys, null for absent values, numbers, text escaping, and whole-record failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/codecs/all.h"

using namespace tolvix;
using namespace tolvix::records;

namespace {

// Compares the JSON written for records with exact expected text, key lists and error strings.
// Most cases start from a default-built record, pass it to write and look at the resulting tree,
// or at the text to_text makes of it. Later cases also run write_text, which must give the text
// that record's key order calls for, and the same errors. text_of turns a failed write into an
// "error: " string, so a mismatch shows the reason, while cases that dereference write directly
// count on success. The cases share no state.
template <class T>
std::string text_of(const T& value) {
    auto j = write(value);
    return j ? to_text(*j) : "error: " + j.error();
}

// Joins the keys in the order the tree yields them and does no sorting of its own, so a comparison
// with the result tests the tree's order.
std::string keys_of(const Json& object) {
    std::string keys;
    for (const auto& [k, v] : object.items()) keys += (keys.empty() ? "" : ",") + k;
    return keys;
}

}  // namespace

TEST(WritingRules, KeysComeOutInByteOrderWhateverTheDeclarationOrder) {
    EXPECT_EQ(keys_of(*write(RecipientCounts{})), "blacklist,bouncelist,duplicate,filtered,invalid,ok,total");
    MergeFunction f;
    EXPECT_EQ(keys_of(*write(f)), "any,ifFalse,ifTrue,name,rules");
    // An unset legacyCondition is left out altogether, so the list grows by one key once it has a
    // value.
    f.legacyCondition = "SI Age > 3";
    EXPECT_EQ(keys_of(*write(f)), "any,ifFalse,ifTrue,legacyCondition,name,rules");
    EXPECT_EQ(keys_of(*write(DocInfo{})),
              "columns,counts,dateFields,dirty,fileName,functions,hasSendings,highlightLabels,listSource,message,"
              "path,redo,suggestedPath,undo,view,viewLen,warning");
    EXPECT_EQ(text_of(ExportResult{3, "x", 0}), R"({"path":"x","replacedChars":0,"rows":3})");
    EXPECT_EQ(text_of(ReplaceCount{3, 2}), R"({"cells":3,"rows":2})");
}

TEST(WritingRules, AbsentValuesAreNullAndEmptyContainersStayEmpty) {
    EXPECT_EQ(text_of(Message{}),
              R"({"allowReply":false,"encoding":"auto","sender":null,"strategy":"commercial","text":"","vocalization":true})");
    EXPECT_EQ(text_of(Filters{}),
              R"({"allowDuplicates":false,"any":false,"colorNone":false,"colors":[],"limit":null,"rules":[]})");
    // Here an absent kind keeps its key and is written as null, unlike legacyCondition in
    // MergeFunction.
    EXPECT_EQ(text_of(BlocklistProgress{"sync", "read", 1, 2, std::nullopt}),
              R"({"done":1,"kind":null,"op":"sync","phase":"read","total":2})");
    EXPECT_EQ(text_of(BlocklistState{blocklists::Kind::bouncelist, 4, std::nullopt, std::nullopt}),
              R"({"count":4,"error":null,"kind":"bouncelist","syncedAt":null})");
    SendingRecord unconfirmed;
    auto j = *write(unconfirmed);
    EXPECT_EQ(j.size(), 17u);
    // at() throws on a missing key; operator[] on this non-const tree would add a null member and
    // let a dropped key pass.
    for (const char* key : {"apiSendingId", "nbOk", "nbInvalid", "nbFiltered", "totalCost"})
        EXPECT_TRUE(j.at(key).is_null()) << key;
    EXPECT_EQ(text_of(Selection{}).find(R"("territories":{})") != std::string::npos, true);
}

TEST(WritingRules, NumbersStayExactAndNonFiniteFloatsBecomeNull) {
    CostEstimate estimate;
    estimate.byDestination.push_back({"33", "France", 1, 1, std::numeric_limits<double>::quiet_NaN()});
    estimate.cost = std::numeric_limits<double>::infinity();
    auto j = *write(estimate);
    EXPECT_TRUE(j["cost"].is_null());
    EXPECT_TRUE(j["byDestination"][0]["cost"].is_null());
    EXPECT_EQ(to_text(j["minParts"]), "0");
    estimate.cost = 0;
    // A double with a whole value keeps its fraction, "0.0", while the integer minParts above
    // prints "0".
    EXPECT_EQ(to_text((*write(estimate))["cost"]), "0.0");
    // 9223372036854775807 is 2^63 - 1: a detour through double would round it to
    // 9223372036854775808.
    EXPECT_EQ(to_text(*write_with(array_of(i64), {-1, std::numeric_limits<std::int64_t>::max()})),
              "[-1,9223372036854775807]");
    EXPECT_EQ(to_text(*write_with(u64, std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    SendingRecord costly;
    costly.totalCost = -std::numeric_limits<double>::infinity();
    EXPECT_TRUE((*write(costly))["totalCost"].is_null());
}

TEST(WritingRules, IntegerMapKeysAreDecimalTextInTextOrder) {
    DocInfo info;
    // As numbers these run -3, 1, 2, 10; as text "-" sorts before the digits and "10" before "2".
    info.highlightLabels = {{2, "b"}, {10, "j"}, {1, "a"}, {-3, "m"}};
    EXPECT_EQ(keys_of((*write(info))["highlightLabels"]), "-3,1,10,2");
}

TEST(WritingRules, TextFormEscapesOnlyWhatJsonRequires) {
    import::ImportPreview preview;
    preview.delimiter = U'\t';
    EXPECT_EQ(to_text((*write(preview))["delimiter"]), R"("\t")");
    preview.delimiter = U';';
    EXPECT_EQ(to_text((*write(preview))["delimiter"]), R"(";")");
    preview.delimiter = U'€';
    EXPECT_EQ(to_text((*write(preview))["delimiter"]), "\"€\"");
    EXPECT_EQ(to_text(Json("a\x01/\u00e9\x7f\"\\\b\f")), "\"a\\u0001/\u00e9\x7f\\\"\\\\\\b\\f\"");
    // Text read from a campaign file may not be UTF-8: it reaches the page as U+FFFD, never as a failure.
    RecipientRow row;
    row.phone = "06\xff";
    row.values = {"a\x01\x1f\"\\", "\xc3"};
    EXPECT_NE(text_of(row).find("\"06\xEF\xBF\xBD\""), std::string::npos);
    // "\xc3" is a lead byte with nothing after it; the direct text must replace it just as the
    // tree's text does.
    EXPECT_EQ(*write_text(row), text_of(row));
}

TEST(WritingRules, AFailingFieldFailsTheWholeRecord) {
    ListSource link;
    link.origin = FileOrigin{import::CsvSource{std::filesystem::path("liste\xff.csv"), {}, {}, {}}};
    // A bad byte in a path is an error, not a replacement as in text, since a replaced byte would
    // name another file.
    auto written = write(link);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(write_text(link).error(), "path contains invalid UTF-8 characters");
    CheckRow row;
    // The conversion comes before the addition: in 64 bits the maximum plus 1 would wrap to 0 and
    // be in range.
    row.ms = records::u128_t(std::numeric_limits<std::uint64_t>::max()) + 1;
    EXPECT_EQ(write(row).error(), "number out of range");
    row.ms = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(to_text((*write(row))["ms"]), "18446744073709551615");
    std::vector<CheckRow> rows{CheckRow{}, row};
    // The low 64 bits of 2^100 are all zero, so cutting the value down would give a plausible 0.
    // The valid first row does not save the array.
    rows[1].ms = records::u128_t(1) << 100;
    EXPECT_EQ(write_with(array_of(rec<CheckRow>), rows).error(), "number out of range");
    EXPECT_EQ(write_text_with(array_of(rec<CheckRow>), rows).error(), "number out of range");
}

TEST(WritingRules, OrderedTreesKeepEachRecordsOwnKeyOrder) {
    auto j = *write<AppOptions, OrderedJson>(AppOptions{});
    std::string keys;
    for (const auto& [k, v] : j.items()) keys += k + " ";
    EXPECT_EQ(keys, "anonymize autoSaveOnSend campaignsFolder checkUpdates defaultSenders diagnosticLog proxy startup ");
    EXPECT_EQ(to_text(j["proxy"]), R"({"auth":false,"host":"","kind":"http","mode":"system","port":8080,"username":""})");
    // The ordered tree is printed with indentation and parsed into a sorted one, so reading back
    // depends on neither key order nor spacing.
    EXPECT_EQ(*read<AppOptions>(Json::parse(to_text(j, 2))), AppOptions{});
    // A record described in its own order keeps it in an ordered tree and in the direct text, never in a sorted tree.
    const ListPage page{2, {}};
    EXPECT_EQ(to_text(*write<ListPage, OrderedJson>(page)), R"({"total":2,"entries":[]})");
    EXPECT_EQ(*write_text(page), R"({"total":2,"entries":[]})");
    EXPECT_EQ(text_of(page), R"({"entries":[],"total":2})");
    // The others in ascending order in every tree.
    const ExportResult exported{3, "x", 0};
    for (const auto& text : {to_text(*write<ExportResult, OrderedJson>(exported)), *write_text(exported), text_of(exported)})
        EXPECT_EQ(text, R"({"path":"x","replacedChars":0,"rows":3})");
}
