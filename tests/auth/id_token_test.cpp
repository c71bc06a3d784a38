// The token endpoint's replies and the ID-token check against the fake account server's keys.
#include <gtest/gtest.h>

#include "auth/token_endpoint.h"
#include "fake_account.h"
#include "proxies.h"
#include "test_env.h"

namespace tolvix::auth {
namespace {

using fakes::Reply;
using fakes::SigningKey;
using fakes::TestEnv;
using nlohmann::json;

class IdToken : public ::testing::Test {
protected:
    void SetUp() override { TestEnv::get().reset(); }
    // The suffix is added to the issuer alone, to try configured addresses that end in slashes.
    OAuthConfig config(std::string suffix = "") { return {account.issuer() + suffix, account.client_id(), 47822}; }
    json claims(json patch) {
        json c = account.claims();
        c.update(patch);
        // update has just copied the patch's nulls into the claims. Erasing them makes null mean
        // "no such claim": {"exp", nullptr} yields a token without exp, not one whose exp is null.
        for (auto it = patch.begin(); it != patch.end(); ++it)
            if (it->is_null()) c.erase(it.key());
        return c;
    }
    fakes::FakeAccount account;
};

TEST_F(IdToken, ClaimsDecideAfterTheSignature) {
    // The account starts with its own key, "key-1"; an RSA key without a kid and an EC key follow.
    // The references below are taken once the list is complete, because a later push_back may move
    // its elements.
    account.keys().push_back(SigningKey::rsa(std::nullopt));
    account.keys().push_back(SigningKey::ec("ec-1"));
    const auto& good = account.keys()[0];
    const auto& other = account.keys()[1];
    const auto& ec = account.keys()[2];
    std::int64_t now = unix_now();
    const std::string refused = "id_token refusé : ";
    struct Case {
        std::string name;
        std::string token;
        std::string expectedPrefix;  // empty: a profile
    };
    // The two expiry cases place the tolerance for clock differences between 200 and 400 seconds,
    // and past it the message speaks of the clock instead of a refusal. A future nbf does not
    // matter. The issuer claim must match exactly, so an added slash is refused. The kid picks the
    // key: the right name on another key's signature fails, and an unknown name has a message of
    // its own. Any crit header is refused, even an empty one, while other unknown header
    // parameters are ignored.
    const std::vector<Case> cases = {
        {"good", good.sign(account.claims()), ""},
        {"expired 200 s ago", good.sign(claims({{"exp", now - 200}})), ""},
        {"not before in the future", good.sign(claims({{"nbf", now + 3000}})), ""},
        {"audience in a list", good.sign(claims({{"aud", {"other", account.client_id()}}})), ""},
        {"no kid: every key in order", good.sign(account.claims(), std::nullopt, false), ""},
        {"expired 400 s ago", good.sign(claims({{"exp", now - 400}})), "L'horloge de cet ordinateur n'est pas à l'heure"},
        {"no exp", good.sign(claims({{"exp", nullptr}})), refused},
        {"other issuer", good.sign(claims({{"iss", "https://elsewhere"}})), refused},
        {"issuer with a slash", good.sign(claims({{"iss", account.issuer() + "/"}})), refused},
        {"other audience", good.sign(claims({{"aud", "someone-else"}})), refused},
        {"bad signature", fakes::break_signature(good.sign(account.claims())), refused},
        {"signed by another key under this kid", other.sign(account.claims(), std::string("key-1")), refused},
        {"HS256", fakes::sign_hs256(account.claims(), "secret"), refused},
        {"an unknown critical extension", good.sign(account.claims(), std::nullopt, true, {{"crit", {"exp"}}, {"exp", now}}),
         refused},
        {"crit that lists nothing", good.sign(account.claims(), std::nullopt, true, {{"crit", json::array()}}), refused},
        {"other header parameters", good.sign(account.claims(), std::nullopt, true, {{"cty", "JWT"}, {"x-note", 1}}), ""},
        {"ES256", ec.sign(account.claims()), refused},
        {"unknown kid", good.sign(account.claims(), std::string("nope")),
         "id_token : aucune clé de signature correspondante publiée par account."},
        {"not a token", "abc", "id_token illisible : "},
    };
    // Only the beginning of a refusal is compared, so the detail after it can change without
    // breaking the table.
    for (const auto& c : cases) {
        auto r = verify_id_token(config(), c.token);
        if (c.expectedPrefix.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error();
            EXPECT_EQ(r->email, "claire.martin@example.fr") << c.name;
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_TRUE(r.error().starts_with(c.expectedPrefix)) << c.name << ": " << r.error();
        }
    }
}

TEST_F(IdToken, ExpiryEndsTheSearchAndTheLastKeyNamesTheRefusal) {
    account.keys().push_back(SigningKey::rsa(std::nullopt));
    // Signed without a kid, so the published keys are tried in order. The first one matches the
    // signature and finds the token expired; if the search went on, the second key's signature
    // refusal would hide the message about the clock.
    std::string expired = account.keys()[0].sign(claims({{"exp", unix_now() - 400}}), std::nullopt, false);
    EXPECT_TRUE(verify_id_token(config(), expired).error().starts_with("L'horloge")) << "first key decides at once";
    account.keys().push_back(SigningKey::ec(std::nullopt));
    // The signing key is not published, so every key fails. The EC key was added last, and its
    // complaint about the key type is therefore the one reported.
    std::string stranger = SigningKey::rsa(std::nullopt).sign(account.claims(), std::nullopt, false);
    EXPECT_EQ(verify_id_token(config(), stranger).error(), "id_token refusé : unsupported key type EC for RS256");
}

TEST_F(IdToken, KeySetFailures) {
    // One valid token serves all the cases, so a failure can only come from the key set or the
    // address.
    std::string token = account.id_token(account.claims());
    struct Case {
        std::optional<Reply> jwks;
        std::string expected;  // prefix
    };
    // An empty key list is readable and ends like an unknown kid. A status other than success is
    // reported as such, while a body that is not JSON, or JSON without "keys", counts as
    // unreadable.
    const std::vector<Case> cases = {
        {Reply::json(200, {{"keys", json::array()}}), "id_token : aucune clé de signature correspondante publiée par account."},
        {Reply::text(404, "missing"), "JWKS : HTTP status 404 Not Found"},
        {Reply::text(200, "<html>"), "JWKS illisible : "},
        {Reply::json(200, {{"k", 1}}), "JWKS illisible : "},
    };
    for (const auto& c : cases) {
        account.set_jwks(c.jwks);
        auto r = verify_id_token(config("//"), token);
        ASSERT_FALSE(r) << c.expected;
        EXPECT_TRUE(r.error().starts_with(c.expected)) << r.error();
    }
    // nullopt gives the account its own key set back, so that the same token can now pass.
    account.set_jwks(std::nullopt);
    EXPECT_TRUE(verify_id_token(config("///"), token)) << "trailing slashes give the same addresses and issuer";
    int fetched = account.jwks_requests();
    EXPECT_FALSE(verify_id_token(config(), "x.y"));
    EXPECT_EQ(account.jwks_requests(), fetched) << "an unreadable header fetches nothing";
    // The port was just found free, so nothing answers there and the connection itself fails.
    auto gone = verify_id_token({"https://127.0.0.1:" + std::to_string(fakes::free_port()), "c", 1}, token);
    EXPECT_TRUE(gone.error().starts_with("JWKS injoignable : ")) << gone.error();
}

TEST_F(IdToken, TokenEndpointRepliesBecomeTokensOrErrors) {
    // Six characters replace six, so the body keeps its 5000; the message must quote only the
    // first 200.
    std::string html(5000, 'h');
    html.replace(0, 6, "<html>");
    // refused separates a server that turns the credentials down from one that cannot answer
    // properly at the moment. In the table, 400 and 401 set it, while 403, 429, 499 and 503 do
    // not.
    struct Case {
        Reply reply;
        std::string message;
        bool refused;
    };
    // The detail in the message is error_description, or error when there is no description. A
    // description that is not text makes the reply unusable in that form, and the raw body is
    // quoted instead. The byte 0xFF is not valid UTF-8 and appears as U+FFFD, the three bytes EF
    // BF BD.
    const std::vector<Case> cases = {
        {Reply::json(401, {{"error", "invalid_grant"}, {"error_description", "Jeton révoqué"}}),
         "Connexion refusée par account (HTTP 401 Unauthorized) : Jeton révoqué", true},
        {Reply::json(400, {{"error", "invalid_grant"}}), "Connexion refusée par account (HTTP 400 Bad Request) : invalid_grant", true},
        {Reply::text(400, R"({"error":"e","error_description":5})"),
         R"(Connexion refusée par account (HTTP 400 Bad Request) : {"error":"e","error_description":5})", true},
        {Reply::text(400, html, "text/html"), "Connexion refusée par account (HTTP 400 Bad Request) : " + html.substr(0, 200), true},
        {Reply::text(400, "bad \xff byte"), "Connexion refusée par account (HTTP 400 Bad Request) : bad \xEF\xBF\xBD byte", true},
        {Reply::empty(503),
         "Le serveur de connexion ne répond pas correctement (HTTP 503 Service Unavailable), réessayez dans un instant.", false},
        {Reply::empty(403), "Le serveur de connexion ne répond pas correctement (HTTP 403 Forbidden), réessayez dans un instant.", false},
        {Reply::empty(429),
         "Le serveur de connexion ne répond pas correctement (HTTP 429 Too Many Requests), réessayez dans un instant.", false},
        {Reply::empty(499),
         "Le serveur de connexion ne répond pas correctement (HTTP 499 <unknown status code>), réessayez dans un instant.", false},
    };
    for (const auto& c : cases) {
        account.script_token(c.reply);
        auto r = token_request(config(), {{"grant_type", "refresh_token"}, {"refresh_token", "x"}, {"client_id", "c"}});
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().refused, c.refused) << c.message;
    }
    // A 200 without an access token is an unreadable reply, not a refusal of the credentials.
    account.script_token(Reply::json(200, {{"token_type", "Bearer"}}));
    auto unreadable = token_request(config(), {});
    EXPECT_TRUE(unreadable.error().message.starts_with("Réponse /token illisible : ")) << unreadable.error().message;
    EXPECT_FALSE(unreadable.error().refused);

    // A lifetime given as text, as a negative number or as a fraction spoils the whole reply
    // instead of being passed over. Each request brings a newly issued refresh token, so that only
    // expires_in can be at fault.
    for (json odd : {json("3600"), json(-5), json(3600.5)}) {
        account.set_expires_in(odd);
        auto r = token_request(config(), {{"grant_type", "refresh_token"},
                                          {"refresh_token", account.issue_refresh_token()},
                                          {"client_id", account.client_id()}});
        ASSERT_FALSE(r) << odd;
        EXPECT_TRUE(r.error().message.starts_with("Réponse /token illisible : ")) << r.error().message;
    }
    // A reply without any lifetime is accepted, and expires_in stays empty for the caller to deal
    // with.
    account.set_expires_in(std::nullopt);
    auto noLifetime = token_request(config(), {{"grant_type", "refresh_token"},
                                               {"refresh_token", account.issue_refresh_token()},
                                               {"client_id", account.client_id()}});
    ASSERT_TRUE(noLifetime);
    EXPECT_EQ(noLifetime->expires_in, std::nullopt);

    // The reply is held for 1500 ms, past the second limit of 300 ms but far below the first of 10
    // s, so it is the second that ends the request. A timeout counts as an unreachable server and
    // leaves refused false.
    tolapi::testing::set_limits({std::chrono::seconds(10), std::chrono::milliseconds(300)});
    Reply slow = Reply::json(200, {{"access_token", "a"}});
    slow.delay = std::chrono::milliseconds(1500);
    account.script_token(slow);
    auto late = token_request(config(), {});
    EXPECT_TRUE(late.error().message.starts_with("Serveur de connexion injoignable : ")) << late.error().message;
    EXPECT_FALSE(late.error().refused);
    auto calls = account.token_calls();
    // The first recorded call is the first one of the table above; its pairs must arrive in the
    // order given, with nothing added.
    EXPECT_EQ(calls.front().form, (std::vector<std::pair<std::string, std::string>>{
                                      {"grant_type", "refresh_token"}, {"refresh_token", "x"}, {"client_id", "c"}}));
    EXPECT_EQ(calls.front().userAgent, tolapi::user_agent());
}

}  // namespace
}  // namespace tolvix::auth
