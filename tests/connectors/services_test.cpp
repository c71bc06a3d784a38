// The connectors' shared reading of records, their phone choice and the message of a transport failure.
#include <gtest/gtest.h>

#include "connectors/services.h"
#include "fake_peer.h"
#include "test_env.h"

namespace tolvix::connectors {
namespace {

using nlohmann::json;

// Covers the helpers that connectors share, from reading a record to sending a request. field and
// field_text find a value whatever the case of its key, and the phone helpers choose a number and
// bring it to one comparable text, which PhoneDedupe relies on to recognise repeats. The address
// helpers build and compare URLs, connector_get sends the credentials without following redirects,
// and unreachable words a failure without revealing the address. PagingGuard puts a bound on page
// loops.
TEST(ConnectorField, ExactKeyFirstThenFirstCaseInsensitiveInByteOrder) {
    const json record = {{"Phone", "un"}, {"phone", "deux"}, {"PHONE_2", "x"}};
    EXPECT_EQ(*field(record, "phone"), "deux");
    // JSON objects keep their keys in byte order, where capitals come first: PHONE_2, Phone,
    // phone. No key is exactly "PHONE", and PHONE_2 is not a match because the whole key is
    // compared, so "Phone" wins.
    EXPECT_EQ(*field(record, "PHONE"), "un");
    EXPECT_EQ(field(record, "fax"), nullptr);
    // A record that is not an object gives null, as an absent key does, instead of throwing.
    EXPECT_EQ(field(json::array({1}), "phone"), nullptr);
}

TEST(ConnectorField, TextOfEachKind) {
    // Trimming includes the no-break space. A null and a missing key both read as empty, and an
    // array is written as compact JSON.
    const json record = {{"n", 12}, {"b", false}, {"s", "\u00a0 x \t"}, {"a", {1, 2}}, {"z", nullptr}, {"f", 1.5}};
    const std::pair<const char*, const char*> cases[] = {
        {"n", "12"}, {"b", "false"}, {"s", "x"}, {"a", "[1,2]"}, {"z", ""}, {"missing", ""}, {"f", "1.5"}};
    for (auto [key, text] : cases) EXPECT_EQ(field_text(record, key), text) << key;
}

TEST(ConnectorPhone, OneNumberWrittenDifferentlyGivesOneText) {
    EXPECT_EQ(phone_text("06 12 34 56 78"), "33612345678");
    EXPECT_EQ(phone_text(" +33 6 12 34 56 78 "), "33612345678");
    EXPECT_EQ(phone_text("n/a"), "");
    // A number that cannot be understood still gives its digits, so that two spellings of it can
    // be compared.
    EXPECT_EQ(phone_text("+999 12-34"), "9991234");
}

TEST(ConnectorPhone, WordKindsAreWholeFoldedWords) {
    // Accents and case are folded and an underscore separates words, so "tel_pro" counts;
    // "telephones" and "mobilette" merely begin like a known word. When a name has both kinds, the
    // mobile one (2) wins over the general one (1).
    const std::pair<const char*, int> cases[] = {{"Téléphone portable", 2}, {"Numéro de téléphone", 1}, {"Fax", 0},
                                                 {"telephones", 0}, {"GSM", 2}, {"tel_pro", 1}, {"mobilette", 0}};
    for (auto [name, kind] : cases) EXPECT_EQ(phone_word_kind(name), kind) << name;
}

TEST(ConnectorPhone, BestIsTheFirstValidElseTheFirstWithADigit) {
    // 3631 has digits but is not a valid full number, so the later valid one is preferred. It is
    // returned trimmed but otherwise as written.
    EXPECT_EQ(best_phone({"", "n/a", "3631", " 06 12 34 56 78 "}), "06 12 34 56 78");
    EXPECT_EQ(best_phone({"3631", "n/a"}), "3631");
    EXPECT_EQ(best_phone({"", "n/a"}), "");
}

TEST(ConnectorPhone, DedupeKeepsTheFirstRecordOfEachNumber) {
    PhoneDedupe seen;
    EXPECT_TRUE(seen.first("06 12 34 56 78"));
    // Both spellings reduce to 33612345678, so the second is a repeat.
    EXPECT_FALSE(seen.first("+33612345678"));
    // A text without a number is refused too, so callers can drop the record on this one answer.
    EXPECT_FALSE(seen.first("pas de numéro"));
    EXPECT_TRUE(seen.first("07 81 22 33 44"));
}

TEST(ConnectorTransport, MessageNeverShowsTheAddressOrAKeyOfItsQuery) {
    const std::string url = "https://api.example.test:8443/v1/events?api_key=S3CR3T%2Bkey&page=2";
    // The key appears here decoded (+) as well as encoded (%2B) inside the address. Removing the
    // address alone would leave the decoded copy in the message.
    const std::string error = "Could not resolve host: api.example.test (url " + url + ", key S3CR3T+key)";
    const std::string message = unreachable("Weezevent", error, url);
    EXPECT_TRUE(message.starts_with("Weezevent injoignable : Could not resolve host")) << message;
    for (const char* secret : {"api.example.test", "S3CR3T", "/v1/events"})
        EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in " << message;
}

TEST(ConnectorTransport, NoRedirectIsFollowedSoCredentialsStayWithTheirHost) {
    fakes::TestEnv::get().reset();
    fakes::FakePeer service;
    fakes::FakePeer elsewhere;             // same server, reached as another host
    fakes::FakePeer plain(/*https=*/false);
    service.on("GET", "/to-host", fakes::redirect_to(elsewhere.base_url("localhost") + "/steal"));
    service.on("GET", "/to-http", fakes::redirect_to(plain.base_url() + "/steal"));
    service.on("GET", "/same-origin", fakes::redirect_to(service.base_url() + "/steal"));
    // Another host, a drop to http and the same origin are all tried: no redirect is followed,
    // even a harmless-looking one, so no rule about hosts has to be right for the credentials to
    // stay put.
    for (const char* path : {"/to-host", "/to-http", "/same-origin"}) {
        auto reply = connector_get(http_client(), service.base_url() + path + "?consumer_key=ck_1",
                                   {basic_authorization("cle", "secret")});
        EXPECT_FALSE(reply.failure) << path;
        // The redirect comes back as an ordinary reply, not as a transport failure, so the caller
        // can report its status.
        EXPECT_EQ(reply.status, 302) << path;
    }
    EXPECT_EQ(service.calls("GET", "/steal"), 0);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(service.requests().front().header("Authorization"), fakes::basic_credentials("cle", "secret"));
}

TEST(ConnectorAddress, ResolvedOriginsAndQueries) {
    EXPECT_EQ(*resolve_url("https://a.fr/shop/", "api/customers"), "https://a.fr/shop/api/customers");
    // A path starting with a slash replaces the whole folder, while a relative one, as above, is
    // added to it.
    EXPECT_EQ(*resolve_url("https://a.fr/api/", "/x?y=1"), "https://a.fr/x?y=1");
    // Origins compare with the host in lower case and the default port filled in, so 443 is the
    // same as no port under https.
    EXPECT_EQ(url_origin("https://A.fr/x"), url_origin("https://a.fr:443/y"));
    EXPECT_NE(url_origin("https://a.fr/x"), url_origin("http://a.fr/x"));
    EXPECT_EQ(with_query("https://a.fr/x", {{"a", "1 2"}, {"b", "[c]"}}), "https://a.fr/x?a=1+2&b=%5Bc%5D");
    EXPECT_EQ(with_query("https://a.fr/x?a=1", {{"b", "2"}}), "https://a.fr/x?a=1&b=2");
    EXPECT_EQ(first_chars("2024-03-05T10:20:30", 10), "2024-03-05");
    // The cut counts characters, not bytes: ten é take twenty bytes, and cutting at byte 10 would
    // keep only five.
    EXPECT_EQ(first_chars("éééééééééééé", 10), "éééééééééé");
    // The user and the password are joined by a colon before encoding, and the colon stays when
    // the password is empty.
    EXPECT_EQ(basic_authorization("WSKEY", ""), "Authorization: Basic V1NLRVk6");
}

TEST(ConnectorPaging, TheBoundItselfPassesAndThePageAfterIsRefused) {
    PagingGuard guard(3, "sans fin");
    // With a bound of 3, the first three calls pass and the fourth returns the message given to
    // the guard.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(guard.next_page());
    auto refused = guard.next_page();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sans fin");
}

}  // namespace
}  // namespace tolvix::connectors
