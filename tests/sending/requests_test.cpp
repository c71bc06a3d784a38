// The body of one "/send" request and the reading of its reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/functions_merge/functions.h"
#include "sending/selection.h"
#include "store/columns.h"
#include "sending/requests.h"
#include "store/message.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

using nlohmann::json;

// Builds send bodies from a campaign held in doc and compares them with the expected JSON, then
// reads sample replies back into results. The message has to be stored before body() is called,
// because the text and options come from doc at that moment. body() first computes the values of
// the placeholders and hands them to request_fields together with the recipients. The SendReply
// tests need no campaign: they give parse_send_result a JSON reply and a map from phone digits to
// tokens.
class Requests : public test::CampaignFixture {
protected:
    // Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After
    // a failure it carries on with empty values or an empty json, so the caller's comparison fails
    // instead of an error result being dereferenced.
    json body(const std::vector<sending::SelectedRecipient>& list, bool test = false,
              std::optional<std::string> at = std::nullopt) {
        auto values = functions::compute_for_rows(doc, message().text, std::nullopt);
        EXPECT_TRUE(values) << values.error();
        auto built = sending::request_fields(doc, list, "Soldes", test, at, values ? *values : functions::FunctionValues{});
        EXPECT_TRUE(built) << built.error();
        return built ? *built : json();
    }
    // A failed read gives a default Message, so it shows up as a wrong body and not as an error
    // text.
    Message message() { return store::get_message(doc).value_or(Message{}); }
    // ASSERT_TRUE leaves this helper alone; the calling test records the failure but runs on.
    void set_message(Message m) { ASSERT_TRUE(store::set_message(doc, m)); }
};

TEST_F(Requests, SenderAndReplyFlagExcludeEachOther) {
    Message m;
    m.text = "Bonjour";
    m.allowReply = true;
    set_message(m);
    sending::SelectedRecipient r{1, "dtok", "33612345678", "FR", {}};
    json shared = body({r})["Message"];
    // The whole object is compared, so a Sender member written as null or as an empty string would
    // fail here too.
    EXPECT_EQ(shared, (json{{"AllowReply", true}, {"Text", "Bonjour"}}));
    // allowReply is still true, so the absence of AllowReply from the next body is due to the
    // sender and not to the flag.
    m.sender = "BOUTIQUE";
    set_message(m);
    EXPECT_EQ(body({r})["Message"], (json{{"Sender", "BOUTIQUE"}, {"Text", "Bonjour"}}));
}

TEST_F(Requests, BodyIsNormalisedAndCarriesColumnsAndExtraFields) {
    const auto prenom = add_column("Pre\xCC\x81nom", "prenom", 1);  // decomposed é
    const auto ville = add_column("Ville", "ville", 2);
    const auto code = add_column("Ville", "ville_2", 3);  // same label: the later column wins
    Message m;
    // Placeholders stay in the text as typed, the unknown one included. Their values travel in
    // MetaData, where {{prénom}} is answered under the column's own label, "Prénom", and
    // {{inconnu}} gets no entry.
    m.text = "Cafe\xCC\x81 {{prénom}} {{url:Ville}} {{Jour d'envoi}} {{inconnu}}";
    m.encoding = "gsm";
    m.strategy = "notification";
    // An explicit false has to reach Options as false; it must not be dropped as if it were unset.
    m.vocalization = false;
    set_message(m);
    (void)prenom, (void)ville, (void)code;
    // Cells pair with columns by position: "Lyon" belongs to the first "Ville" and "Paris 8e" to
    // the second, which is why "Lyon" is absent from the expected MetaData.
    sending::SelectedRecipient r{7, "dabc", "33612345678", "FR", {"E\xCC\x81lise", "Lyon", "Paris 8e"}};
    json got = body({r}, false, "2025-03-07T09:30:00+01:00");
    EXPECT_EQ(got["Message"]["Text"], "Café {{prénom}} {{url:Ville}} {{Jour d'envoi}} {{inconnu}}");
    EXPECT_EQ(got["Options"], (json{{"AllowDuplicates", false},
                                    {"CampaignName", "Soldes"},
                                    {"Encoding", "gsm"},
                                    {"ScheduledDateTime", "2025-03-07T09:30:00+01:00"},
                                    {"Strategy", "notification"},
                                    {"Vocalization", false}}));
    ASSERT_EQ(got["Recipients"].size(), 1u);
    const json& one = got["Recipients"][0];
    EXPECT_EQ(one["PhoneNumber"], "+33612345678");
    EXPECT_EQ(one["Token"], "dabc");
    // The send date is the batch's (the 7th), and the url modifier encodes the later "Ville".
    EXPECT_EQ(one["MetaData"], (json{{"Jour d'envoi", "7"},
                                     {"Prénom", "Élise"},
                                     {"Ville", "Paris 8e"},
                                     {"url:Ville", "Paris%208e"}}));
    // Searches the whole body, keys included, for the two bytes of the combining accent. dump()
    // writes non-ASCII text as raw UTF-8 by default, so a leftover would be found.
    EXPECT_EQ(got.dump().find("\xCC\x81"), std::string::npos);
}

TEST_F(Requests, DuplicatesFollowTheFiltersOrTheTestFlag) {
    set_message(Message{.text = "x"});
    sending::SelectedRecipient r{1, "d1", "33612345678", "FR", {}};
    EXPECT_EQ(body({r})["Options"]["AllowDuplicates"], false);
    ASSERT_TRUE(store::set_setting(doc, "filters", json{{"allowDuplicates", true}}));
    EXPECT_EQ(body({r})["Options"]["AllowDuplicates"], true);
    ASSERT_TRUE(store::set_setting(doc, "filters", json{{"allowDuplicates", false}}));
    // The stored filter says false at this point, so the true comes from the test flag alone.
    EXPECT_EQ(body({r}, true)["Options"]["AllowDuplicates"], true);
    // Without a time the member is left out, not written as null.
    EXPECT_FALSE(body({r}, true)["Options"].contains("ScheduledDateTime"));
}

// The text body is what the tree's dump writes, byte for byte: names that normalise alike or repeat, texts that
// need escaping, a recipient with fewer cells, with and without extra fields and a scheduled time.
TEST_F(Requests, TextBodyIsTheTreesDumpByteForByte) {
    add_column("Pre\xCC\x81nom", "prenom", 1);  // decomposed: the same name as the next once normalised
    add_column("Prénom", "prenom_2", 2);
    add_column("Ville", "ville", 3);
    add_column("Ville", "ville_2", 4);
    add_column("Note \"x\"\t\\", "note", 5);
    auto columns = store::list_columns(doc);
    ASSERT_TRUE(columns);
    sending::PackedRecipients pack(columns->size());
    // Five cells for five columns, with accents to compose, quotes, a backslash, control
    // characters and characters of several bytes. The views point at string literals, so they
    // outlive the pack.
    const std::vector<std::string_view> full{"E\xCC\x81lise", "Zoé", "Lyon", "Paris \"8e\"", "a\\b\n\r\t\b\f\x01\x1f\x7f 日本 🙂"};
    pack.add(7, "dabc", "33612345678", "FR", full);
    pack.add(8, "d\"q\x02", "33612345679", "FR", std::span(full).first(2));
    pack.add(9, "dxyz", "33612345670", "", {});
    // The first text uses plain column names; the second needs computed values, namely a url
    // modifier and the send date, and also names something unknown.
    for (const char* text : {"{{Prénom}} {{Ville}}", "{{url:Ville}} {{Jour d'envoi}} {{inconnu}} {{Note \"x\"}}"}) {
        set_message(Message{.sender = "Boutique \"B\"", .text = text});
        auto values = functions::compute_for_rows(doc, text, std::nullopt);
        ASSERT_TRUE(values);
        auto parts = sending::body_parts(doc, *columns, "Soldes \"été\"", false);
        ASSERT_TRUE(parts);
        for (auto scheduled : {std::optional<std::string>(), std::optional<std::string>("2025-03-07T09:30:00+01:00")}) {
            const std::string tree = sending::build_body(*parts, pack, 0, pack.size(), scheduled, *values).dump();
            EXPECT_EQ(sending::body_text(*parts, pack, 0, pack.size(), scheduled, *values), tree) << text;
            // The last two numbers are a half-open range, so 1, 2 is the second recipient alone,
            // the one with two cells out of five.
            EXPECT_EQ(sending::body_text(*parts, pack, 1, 2, scheduled, *values),
                      sending::build_body(*parts, pack, 1, 2, scheduled, *values).dump());
            // An empty range must also give the same bytes, which covers the list written with no
            // recipient in it.
            EXPECT_EQ(sending::body_text(*parts, pack, 1, 1, scheduled, *values),
                      sending::build_body(*parts, pack, 1, 1, scheduled, *values).dump());
        }
    }
    // A text that is not UTF-8 is refused as the tree refuses it, never written broken.
    pack.add(10, "d\xff", "33612345671", "FR", {});
    auto parts = sending::body_parts(doc, *columns, "Soldes", false);
    ASSERT_TRUE(parts);
    // The byte 0xff never occurs in UTF-8, and nlohmann's dump() throws on it by default. Building
    // is inside the macro as well, so a throw from either step counts.
    EXPECT_THROW(sending::build_body(*parts, pack, 3, 4, std::nullopt, {}).dump(), nlohmann::json::exception);
    EXPECT_THROW(sending::body_text(*parts, pack, 3, 4, std::nullopt, {}), nlohmann::json::exception);
}

TEST(SendReply, ReadsMembersOfTheirTypeAndLeavesTheRest) {
    sending::TokenMap map{{"33600000000", {"dzero"}}, {"33611111111", {"done"}}};
    struct Case {
        std::string reply;
        std::optional<std::string> id;
        double cost;
        std::size_t ok, invalid, filtered;
    };
    // A reply that is null or an array gives an empty result and no error. A numeric SendingId
    // becomes text, an empty one counts as none, and a TotalCost given as a string is ignored. In
    // the fifth case OK is an object and not a list, so it adds nothing; of the three Invalid
    // elements, 7 is no object and "06" is not in the map, which leaves one.
    const Case cases[] = {
        {"null", std::nullopt, 0, 0, 0, 0},
        {"[1,2]", std::nullopt, 0, 0, 0, 0},
        {R"({"SendingId":12345,"TotalCost":1.5})", "12345", 1.5, 0, 0, 0},
        {R"({"SendingId":"","TotalCost":"3"})", std::nullopt, 0, 0, 0, 0},
        {R"({"SendingId":"abc","OK":{"Token":"x"},"Invalid":[{"Token":"dx"},7,{"PhoneNumber":"06"}]})", "abc", 0, 0, 1, 0},
        {R"({"OK":[{"Token":"","MSISDN":"+33600000000"}],"Filtered":[{"PhoneNumber":"+33 6 11 11 11 11"}]})",
         std::nullopt, 0, 1, 0, 1},
    };
    for (const auto& c : cases) {
        auto got = sending::parse_send_result(json::parse(c.reply), map);
        EXPECT_EQ(got.sendingId, c.id) << c.reply;
        EXPECT_EQ(got.totalCost, c.cost) << c.reply;
        EXPECT_EQ(got.accepted.size(), c.ok) << c.reply;
        EXPECT_EQ(got.invalid.size(), c.invalid) << c.reply;
        EXPECT_EQ(got.filtered.size(), c.filtered) << c.reply;
        EXPECT_FALSE(got.error) << c.reply;
    }
}

TEST(SendReply, ElementTakesItsTokenByMsisdnThenByDigitsOfThePhone) {
    sending::TokenMap map{{"33600000000", {"dzero"}}};
    // An empty Token counts as missing. The leading plus signs are removed from MSISDN, giving
    // 33600000000, which finds "dzero" and also becomes the phone. The numeric FilteredReason is
    // ignored because it is not a string.
    auto by_msisdn = sending::parse_send_result(
        json::parse(R"({"OK":[{"Token":"","MSISDN":"++33600000000","PhoneNumber":"x","Cost":0.04,"FilteredReason":1}]})"), map);
    ASSERT_EQ(by_msisdn.accepted.size(), 1u);
    EXPECT_EQ(by_msisdn.accepted[0].token, "dzero");
    EXPECT_EQ(by_msisdn.accepted[0].phone, "33600000000");
    EXPECT_EQ(by_msisdn.accepted[0].cost, 0.04);
    EXPECT_FALSE(by_msisdn.accepted[0].filteredReason);
    auto by_phone = sending::parse_send_result(
        json::parse(R"({"Filtered":[{"PhoneNumber":"+33 6 00 00 00 00","FilteredReason":"Blacklisted"}]})"), map);
    ASSERT_EQ(by_phone.filtered.size(), 1u);
    EXPECT_EQ(by_phone.filtered[0].token, "dzero");
    // The digits serve the lookup alone; the phone keeps the spelling of the reply, spaces
    // included.
    EXPECT_EQ(by_phone.filtered[0].phone, "+33 6 00 00 00 00");
    EXPECT_EQ(by_phone.filtered[0].filteredReason, "Blacklisted");
}

// A number sent twice in one request is credited to both of its recipients when the reply names no token.
TEST(SendReply, RepeatedNumberWithoutTokensCreditsEachRecipientInOrder) {
    // The two recipients sharing a number are kept apart by a third, so the order of their tokens
    // has to come from the list and not from adjacency. The map holds dfirst then dsecond under
    // 33612345678.
    std::vector<sending::SelectedRecipient> list{{1, "dfirst", "33612345678", "FR", {}},
                                                 {2, "dother", "33700000000", "FR", {}},
                                                 {3, "dsecond", "33612345678", "FR", {}}};
    auto map = sending::token_map(list);
    auto got = sending::parse_send_result(
        json::parse(R"({"SendingId":"9","OK":[{"MSISDN":"+33612345678"},{"MSISDN":"+33612345678"}]})"), map);
    ASSERT_EQ(got.accepted.size(), 2u);
    EXPECT_EQ(got.accepted[0].token, "dfirst");
    EXPECT_EQ(got.accepted[1].token, "dsecond");
    // A token the reply names is not handed out again to an element that names none.
    auto mixed = sending::parse_send_result(
        json::parse(R"({"OK":[{"Token":"dfirst","MSISDN":"+33612345678"},{"MSISDN":"+33612345678"}]})"), map);
    ASSERT_EQ(mixed.accepted.size(), 2u);
    EXPECT_EQ(mixed.accepted[1].token, "dsecond");
}

}  // namespace
}  // namespace tolvix
