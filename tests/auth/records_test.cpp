// The sign-in records' JSON forms and the claims-to-profile rule.
#include <gtest/gtest.h>

#include "auth/records.h"
#include "auth/session_store.h"
#include "platform/credentials.h"

namespace tolvix::auth {
namespace {

using nlohmann::json;

// Each variation goes through the same merge onto one valid base, so a result can differ only by
// the claims that the call adds or overwrites.
TEST(ProfileFromClaims, ReadsEachClaimByItsRule) {
    json base = {{"user_uuid", "u"}, {"email", "e@x.fr"}, {"technical_id", ""}};
    auto with = [&](json extra) {
        json c = base;
        c.update(extra);
        return profile_from_claims(c);
    };
    auto plain = with(json::object());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->technicalId, "");
    EXPECT_FALSE(plain->isAdmin);
    // Only the JSON boolean grants the admin flag: the text "true" reads as false and does not
    // fail the profile.
    EXPECT_EQ(with({{"is_admin", "true"}})->isAdmin, false);
    EXPECT_EQ(with({{"is_admin", true}})->isAdmin, true);
    // The company stands in for the name only when the name key is absent. A name that is present
    // but null gives no value at all, even with a company beside it.
    EXPECT_EQ(with({{"on_behalf_of", {{"name", nullptr}, {"company", "Acme"}}}})->onBehalfOf, std::nullopt);
    EXPECT_EQ(with({{"on_behalf_of", {{"company", "Acme"}}}})->onBehalfOf, "Acme");
    EXPECT_EQ(with({{"on_behalf_of", {{"name", "Nom"}, {"company", "Acme"}}}})->onBehalfOf, "Nom");
    EXPECT_EQ(with({{"on_behalf_of", "Acme"}})->onBehalfOf, std::nullopt);
    // An optional claim of the wrong type, here the number 5 for the locale, is dropped while the
    // rest of the profile is still read.
    auto full = with({{"account_name", "Compte"}, {"zoneinfo", "Europe/Paris"}, {"locale", 5}});
    EXPECT_EQ(full->accountName, "Compte");
    EXPECT_EQ(full->timezone, "Europe/Paris");
    EXPECT_EQ(full->locale, std::nullopt);

    // This input also lacks technical_id, yet the error names user_uuid: the claims are checked in
    // a fixed order, and the number 12 counts as missing.
    EXPECT_EQ(profile_from_claims({{"user_uuid", 12}, {"email", "e"}}).error(), "Identité SSO incomplète : user_uuid manquant.");
    EXPECT_EQ(profile_from_claims(json::object()).error(), "Identité SSO incomplète : user_uuid manquant.");
    EXPECT_EQ(profile_from_claims(json::array()).error(), "Identité SSO incomplète : user_uuid manquant.");
    EXPECT_EQ(profile_from_claims({{"user_uuid", "u"}}).error(), "Identité SSO incomplète : email manquant.");
    EXPECT_EQ(profile_from_claims({{"user_uuid", "u"}, {"email", "e"}}).error(),
              "Aucun compte Dravem n'est associé à votre profil. Contactez le support.");
}

TEST(TokenResponseText, ExpiresInMustBeAWholeNonNegativeNumber) {
    auto ok = read_token_response(R"({"access_token":"a","token_type":"Bearer","refresh_token":null})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->expires_in, std::nullopt);
    EXPECT_EQ(ok->refresh_token, std::nullopt);
    // A whole number is kept as given, in seconds.
    EXPECT_EQ(read_token_response(R"({"access_token":"a","expires_in":3600})")->expires_in, 3600u);
    // A repeated key is refused too, although a plain JSON parse would quietly keep one of the two
    // tokens.
    for (std::string bad : {R"({"access_token":"a","expires_in":3600.5})", R"({"access_token":"a","expires_in":-1})",
                            R"({"expires_in":1})", R"({"access_token":"a","access_token":"b"})", "<html>", R"({"access_token":1})"})
        EXPECT_FALSE(read_token_response(bad)) << bad;
}

TEST(OAuthConfigArgument, ThreeTypedKeys) {
    // The extra apiUrl key is ignored, so the page may pass a larger object than the sign-in
    // needs.
    EXPECT_EQ(read_config({{"issuerUrl", "https://a"}, {"clientId", "c"}, {"redirectPort", 47822}, {"apiUrl", "x"}}),
              (OAuthConfig{"https://a", "c", 47822}));
    // The port is held in 16 bits: 70000 must be refused, since a bare conversion would turn it
    // into 4464.
    for (json bad : {json{{"issuerUrl", "https://a"}, {"clientId", "c"}, {"redirectPort", 70000}},
                     json{{"issuerUrl", "https://a"}, {"clientId", "c"}, {"redirectPort", "47822"}},
                     json{{"issuerUrl", "https://a"}, {"clientId", "c"}, {"redirectPort", -1}},
                     json{{"issuerUrl", "https://a"}, {"redirectPort", 1}}, json("x")})
        EXPECT_FALSE(read_config(bad)) << bad;
}

TEST(StoredSessionEntry, ReadsWhatItCanAndWritesEveryKey) {
    // The test keeps its own pointer to the store, so it can plant raw texts and look at what is
    // left after a load.
    auto store = std::make_shared<platform::MemoryCredentialStore>();
    platform::set_credentials(store);
    auto put = [&](std::string text) { ASSERT_TRUE(store->write("session", text)); };

    put(R"({"refreshToken":"rt"})");
    auto only = load_session();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->refreshToken, "rt");
    EXPECT_EQ(only->profile, std::nullopt);

    put(R"({"refreshToken":"rt","profile":{"userUuid":"u","email":"e","technicalId":"t","isAdmin":false},"x":1})");
    auto profiled = load_session();
    ASSERT_TRUE(profiled && profiled->profile);
    // Writing back drops the unknown key "x" and spells out the absent optional fields as null, in
    // a fixed key order.
    EXPECT_EQ(to_text(*profiled),
              R"({"refreshToken":"rt","profile":{"userUuid":"u","email":"e","technicalId":"t","onBehalfOf":null,)"
              R"("accountName":null,"isAdmin":false,"timezone":null,"locale":null}})");

    // A profile may also be an array, read by position in the order of the keys written above:
    // index 6 is the timezone.
    put(R"({"refreshToken":"rt","profile":["u","e","t",null,"A",true,"Europe/Paris",null]})");
    EXPECT_EQ(load_session()->profile->timezone, "Europe/Paris");

    for (std::string foreign : {"not json", "[1,2]", R"({"refreshToken":5})", R"({"profile":{"email":"e"}})",
                                R"({"refreshToken":"a","refreshToken":"b"})"}) {
        put(foreign);
        EXPECT_FALSE(load_session()) << foreign;
        EXPECT_EQ(*store->read("session").value(), foreign) << "a foreign text is left in place";
    }
    // The second call finds nothing to remove and must pass quietly.
    delete_session();
    delete_session();
    EXPECT_EQ(*store->read("session"), std::nullopt);
}

}  // namespace
}  // namespace tolvix::auth
