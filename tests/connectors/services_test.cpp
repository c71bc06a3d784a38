// The connectors' shared reading of records, their phone choice and the message of a transport failure.
#include <gtest/gtest.h>

#include "connectors/services.h"

namespace tolvix::connectors {
namespace {

using nlohmann::json;

TEST(ConnectorField, ExactKeyFirstThenFirstCaseInsensitiveInByteOrder) {
    const json record = {{"Phone", "un"}, {"phone", "deux"}, {"PHONE_2", "x"}};
    EXPECT_EQ(*field(record, "phone"), "deux");
    EXPECT_EQ(*field(record, "PHONE"), "un");
    EXPECT_EQ(field(record, "fax"), nullptr);
    EXPECT_EQ(field(json::array({1}), "phone"), nullptr);
}

TEST(ConnectorField, TextOfEachKind) {
    const json record = {{"n", 12}, {"b", false}, {"s", "\u00a0 x \t"}, {"a", {1, 2}}, {"z", nullptr}, {"f", 1.5}};
    const std::pair<const char*, const char*> cases[] = {
        {"n", "12"}, {"b", "false"}, {"s", "x"}, {"a", "[1,2]"}, {"z", ""}, {"missing", ""}, {"f", "1.5"}};
    for (auto [key, text] : cases) EXPECT_EQ(field_text(record, key), text) << key;
}

TEST(ConnectorPhone, OneNumberWrittenDifferentlyGivesOneText) {
    EXPECT_EQ(phone_text("06 12 34 56 78"), "33612345678");
    EXPECT_EQ(phone_text(" +33 6 12 34 56 78 "), "33612345678");
    EXPECT_EQ(phone_text("n/a"), "");
    EXPECT_EQ(phone_text("+999 12-34"), "9991234");
}

TEST(ConnectorPhone, WordKindsAreWholeFoldedWords) {
    const std::pair<const char*, int> cases[] = {{"Téléphone portable", 2}, {"Numéro de téléphone", 1}, {"Fax", 0},
                                                 {"telephones", 0}, {"GSM", 2}, {"tel_pro", 1}, {"mobilette", 0}};
    for (auto [name, kind] : cases) EXPECT_EQ(phone_word_kind(name), kind) << name;
}

TEST(ConnectorPhone, BestIsTheFirstValidElseTheFirstWithADigit) {
    EXPECT_EQ(best_phone({"", "n/a", "3631", " 06 12 34 56 78 "}), "06 12 34 56 78");
    EXPECT_EQ(best_phone({"3631", "n/a"}), "3631");
    EXPECT_EQ(best_phone({"", "n/a"}), "");
}

TEST(ConnectorPhone, DedupeKeepsTheFirstRecordOfEachNumber) {
    PhoneDedupe seen;
    EXPECT_TRUE(seen.first("06 12 34 56 78"));
    EXPECT_FALSE(seen.first("+33612345678"));
    EXPECT_FALSE(seen.first("pas de numéro"));
    EXPECT_TRUE(seen.first("07 81 22 33 44"));
}

TEST(ConnectorTransport, MessageNeverShowsTheAddressOrAKeyOfItsQuery) {
    const std::string url = "https://api.example.test:8443/v1/events?api_key=S3CR3T%2Bkey&page=2";
    const std::string error = "Could not resolve host: api.example.test (url " + url + ", key S3CR3T+key)";
    const std::string message = unreachable("Weezevent", error, url);
    EXPECT_TRUE(message.starts_with("Weezevent injoignable : Could not resolve host")) << message;
    for (const char* secret : {"api.example.test", "S3CR3T", "/v1/events"})
        EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in " << message;
}

TEST(ConnectorPaging, TheBoundItselfPassesAndThePageAfterIsRefused) {
    PagingGuard guard(3, "sans fin");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(guard.next_page());
    auto refused = guard.next_page();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sans fin");
}

}  // namespace
}  // namespace tolvix::connectors
