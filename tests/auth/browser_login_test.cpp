// The browser sign-in against the fake account server, with a double playing the browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "auth/browser_login.h"
#include "auth/session.h"
#include "auth/session_store.h"
#include "browser_double.h"
#include "fake_account.h"
#include "i18n/i18n.h"
#include "proxies.h"
#include "test_env.h"
#include "fake_service.h"
#include "tolapi/api.h"

namespace tolvix::auth {
namespace {

using fakes::TestEnv;

// Sends raw bytes to the loopback listener and answers what came back.
std::string raw_request(int port, const std::string& bytes) {
    // Reading lasts until the peer closes the connection or fails, so the call takes as long as
    // the listener holds on. A connection that could not be made gives an empty text too.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Empty bytes send nothing, which plays a client that connects and stays silent. The
        // result of send is dropped, since what comes back is what the tests look at.
        if (!bytes.empty()) (void)!::send(fd, bytes.data(), bytes.size(), 0);
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The probe really binds the port, and l ends with the function, so a free port is free again for
// the sign-in that follows.
bool port_free(int port) {
    auto l = Listener::bind(static_cast<std::uint16_t>(port));
    return static_cast<bool>(l);
}

TEST(SignInPieces, RandomTextsChallengeAndAuthorizeAddress) {
    // The argument counts random bytes, and the text is base64url without padding: 64 bytes are
    // 512 bits, which at 6 bits a character need 86 characters; 24 bytes are 192 bits, exactly 32.
    EXPECT_EQ(random_token(64).size(), 86u);
    EXPECT_EQ(random_token(24).size(), 32u);
    EXPECT_NE(random_token(24), random_token(24));
    EXPECT_EQ(random_token(64).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The example pair of the PKCE standard.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Both trailing slashes go before "/authorize" is added. Values are form-encoded: the space in
    // "app id" becomes "+", and the ":" and "/" of the redirect address become %3A and %2F.
    EXPECT_EQ(authorize_url({"https://account.example.com//", "app id", 47822}, "st", "ch").value(),
              "https://account.example.com/authorize?client_id=app+id&response_type=code&scope=openid+email+tolvix.api"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A47822%2Fcallback&state=st&code_challenge=ch"
              "&code_challenge_method=S256");
    // An issuer with a query of its own keeps it, and the pairs follow an "&".
    EXPECT_TRUE(authorize_url({"https://a.example.com/?tenant=1", "c", 1}, "s", "c")
                    ->starts_with("https://a.example.com/?tenant=1/authorize&client_id=c&response_type=code"));
    // Three rules in one address: the empty pair between the two "&" is skipped, %2D is decoded to
    // "-", and the first of two state values wins.
    EXPECT_EQ(query_param("/cb?a=1&&state=x%2Dy&state=z", "state"), "x-y");
    EXPECT_EQ(query_param("/cb?error_description=Bad+thing&flag", "error_description"), "Bad thing");
    // A name without "=" is present with an empty value, which callers can tell from the nullopt
    // of a name that is absent.
    EXPECT_EQ(query_param("/cb?flag", "flag"), "");
    EXPECT_EQ(query_param("/cb?a=1", "b"), std::nullopt);
}

// Plays whole sign-ins: login listens on port, the browser double visits the account server and
// comes back, and the tokens issued are both recorded and made known to the service. The account's
// callback uses service, issuedMutex and issuedTokens, so these are declared before account and
// outlive it.
class SignIn : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::get().reset();
        testing::set_login_limits({std::chrono::seconds(20), std::chrono::milliseconds(500)});
        port = fakes::free_port();
    }
    // The limits are set through a free function and would outlast the fixture, so a test that
    // shortens them must not pass them on to the next one.
    void TearDown() override { testing::set_login_limits({}); }
    OAuthConfig config() { return {account.issuer(), account.client_id(), static_cast<std::uint16_t>(port)}; }
    // forward is a plain int, changed while login runs on another thread. Read it only after the
    // sign-in's future has been waited for.
    LoginHooks hooks() { return {browser.opener(), [this] { ++forward; }}; }
    // launch::async forces a thread of its own, because login blocks until the browser returns and
    // the test has to act meanwhile. A deferred call would start only at get.
    std::future<Result<UserProfile>> start() {
        return std::async(std::launch::async, [this] { return login(state, config(), hooks()); });
    }
    // The access tokens the account server issued, in order.
    std::vector<std::string> issued() {
        // The account's callback appends under the same mutex while requests are served; the copy
        // lets the caller loop without holding it.
        std::lock_guard lock(issuedMutex);
        return issuedTokens;
    }
    int port = 0;
    int forward = 0;
    fakes::FakeService service;
    std::mutex issuedMutex;
    std::vector<std::string> issuedTokens;
    fakes::FakeAccount account{"tolvix-test-client", true, [this](const std::string& token) {
                                   {
                                       // The inner block ends the lock before accept_token is
                                       // called, so the mutex is not held during a call into the
                                       // service.
                                       std::lock_guard lock(issuedMutex);
                                       issuedTokens.push_back(token);
                                   }
                                   service.accept_token(token);
                               }};
    fakes::BrowserDouble browser;
    AuthState state;
};

TEST_F(SignIn, TheWholeSignInIgnoresStrayRequestsOnTheWay) {
    // This runs between the opening of the browser and its return, when login is already
    // listening. Whatever is sent here must be answered or dropped without ending the wait, or the
    // real redirect would find nobody.
    browser.beforeCallback = [this](const std::string&) {
        EXPECT_NE(raw_request(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n").find("HTTP/1.1 404 Not Found\r\n"),
                  std::string::npos);
        EXPECT_EQ(raw_request(port, ""), "") << "a silent connection is dropped without an answer";
        EXPECT_NE(raw_request(port, "GET\r\n\r\n").find("404 Not Found"), std::string::npos);
        EXPECT_NE(raw_request(port, "\x01\x02 garbage\r\n").find("HTTP/1.1 "), std::string::npos);
        // A code without a state gets the 400 page and goes no further: the sign-in still
        // completes afterwards with the code from the real redirect.
        std::string noState = raw_request(port, "GET /callback?code=stolen HTTP/1.1\r\n\r\n");
        EXPECT_NE(noState.find("400 Bad Request"), std::string::npos);
        EXPECT_NE(noState.find("Réponse inattendue"), std::string::npos);
    };
    auto profile = start().get();
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->technicalId, "TOL-20931");
    // login can return before the browser has finished reading its page, so the double is joined
    // before its visits are read.
    browser.join();
    ASSERT_EQ(browser.visits().size(), 1u);
    EXPECT_EQ(browser.visits()[0].status, 200);
    EXPECT_NE(browser.visits()[0].page.find("<h1>Connexion réussie</h1>"), std::string::npos);
    EXPECT_NE(browser.visits()[0].page.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_EQ(forward, 1);
    EXPECT_EQ(state.session.config, config());
    EXPECT_TRUE(load_session()->refreshToken);
    // The last token call is this sign-in's code exchange. The form keeps the order in which the
    // pairs were sent, so positions can be checked: the grant type comes first, the PKCE verifier
    // fifth.
    auto form = account.token_calls().back().form;
    ASSERT_EQ(form.size(), 5u);
    EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
    EXPECT_EQ(form[4].first, "code_verifier");
    EXPECT_TRUE(port_free(port)) << "the listener is closed";
}

TEST_F(SignIn, RedirectsWithErrorsOrWithoutCode) {
    // The redirect that carries no state is not accepted as an end, so its case runs into the time
    // limit; 1.5 seconds keep that wait short.
    testing::set_login_limits({std::chrono::milliseconds(1500), std::chrono::milliseconds(500)});
    // query builds the redirect's query from the state of the current sign-in. An empty message
    // means that the sign-in must succeed, and title is the heading of the page the browser is
    // shown.
    struct Case {
        std::function<std::string(const std::string&)> query;
        std::string message;
        std::string title;
    };
    // Encodes every byte, even those that need no encoding: "a" is 0x61 and becomes "%61". The
    // state then matches only if it is compared after decoding.
    auto enc = [](const std::string& s) {
        std::string out;
        const char* hex = "0123456789ABCDEF";
        for (unsigned char c : s) out += std::string("%") + hex[c >> 4] + hex[c & 15];
        return out;
    };
    // An error ends the sign-in only when it comes with the right state, before or after it in the
    // query. Without the state, the same access_denied gets the "Réponse inattendue" page and the
    // wait goes on until the time limit.
    const std::vector<Case> cases = {
        {[](const std::string& s) { return "error=access_denied&state=" + s; }, "Connexion refusée dans le navigateur.",
         "Connexion annulée"},
        {[](const std::string& s) { return "state=" + s + "&error=server_error"; }, "Connexion refusée : server_error",
         "Connexion annulée"},
        {[](const std::string& s) { return "state=" + s + "&error=e&error_description=Bad+thing"; },
         "Connexion refusée : e Bad thing", "Connexion annulée"},
        {[](const std::string& s) { return "state=" + s; }, "Réponse d'account incomplète (code ou state manquant).",
         "Réponse incomplète"},
        {[](const std::string&) { return "error=access_denied"; },
         "Délai dépassé : la connexion n'a pas été terminée dans le navigateur.", "Réponse inattendue"},
        {[&](const std::string& s) { return "code=abc&state=" + enc(s); }, "", "Connexion réussie"},
    };
    for (const auto& c : cases) {
        // "code=abc" only marks the place of the real code, unknown when the table is built. Those
        // 8 characters are replaced and the rest, "&state=" and its value, is kept. Queries
        // without the mark go out unchanged.
        account.set_redirect_query([&](const std::string& state, const std::string& code) {
            std::string q = c.query(state);
            return q.starts_with("code=abc") ? "code=" + code + q.substr(8) : q;
        });
        auto r = start().get();
        browser.join();
        if (c.message.empty())
            EXPECT_TRUE(r) << (r ? "" : r.error());
        else
            EXPECT_EQ(r.error(), c.message);
        EXPECT_NE(browser.visits().back().page.find("<h1>" + c.title + "</h1>"), std::string::npos) << c.title;
        EXPECT_TRUE(port_free(port));
    }
}

TEST_F(SignIn, CancelPortTakenAndAddressRefusedEndBeforeTheBrowser) {
    // Nobody comes back: cancel ends the wait and frees the port.
    account.set_redirect_query([](const std::string&, const std::string&) { return "state=other"; });
    auto waiting = start();
    while (browser.opened().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The browser has been opened by now; the pause gives its redirect with the foreign state time
    // to arrive, which must not end the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // This attempt shares state with the one still waiting and fails on the taken port. It must
    // leave the first one's cancellation intact, since cancel_login(state) has to reach that one
    // afterwards.
    auto second = login(state, config(), hooks());
    // rfind from position 0 tests for a prefix, leaving out the detail in the parentheses.
    EXPECT_EQ(second.error().rfind("Le port " + std::to_string(port) + " est déjà utilisé sur ce poste (", 0), 0u)
        << second.error();
    EXPECT_EQ(browser.opened().size(), 1u) << "the second sign-in opened nothing";
    cancel_login(state);
    EXPECT_EQ(waiting.get().error(), "Connexion annulée.");
    EXPECT_TRUE(port_free(port));
    cancel_login(state);  // nothing waiting: nothing happens

    OAuthConfig plain{"http://account.example.com", "c", static_cast<std::uint16_t>(port)};
    EXPECT_EQ(login(state, plain, hooks()).error(),
              "L'adresse du serveur de connexion doit commencer par https:// (elle reçoit vos identifiants).");

    LoginHooks noBrowser{[](const std::string&) -> Result<void> { return fail("no handler for https"); }, {}};
    EXPECT_EQ(login(state, config(), noBrowser).error(), "Impossible d'ouvrir le navigateur : no handler for https");
    EXPECT_TRUE(port_free(port));
    // None of the failed attempts may leave a configuration in the session.
    EXPECT_FALSE(state.session.config);
}

TEST_F(SignIn, TimeLimitAndEnglishPage) {
    testing::set_login_limits({std::chrono::milliseconds(600), std::chrono::milliseconds(500)});
    // The opener reports success but no browser ever comes, so only the 600 ms limit can end this
    // wait.
    LoginHooks silent{[](const std::string&) -> Result<void> { return {}; }, {}};
    EXPECT_EQ(login(state, config(), silent).error(),
              "Délai dépassé : la connexion n'a pas été terminée dans le navigateur.");
    EXPECT_TRUE(port_free(port)) << "free again at once";

    i18n::set_english(true);
    testing::set_login_limits({std::chrono::seconds(20), std::chrono::milliseconds(500)});
    auto r = start().get();
    // The language is shared by the whole process. It is put back before the assertion, because a
    // failing ASSERT leaves the test at once and would keep later tests in English.
    i18n::set_english(false);
    ASSERT_TRUE(r) << r.error();
    browser.join();
    EXPECT_NE(browser.visits().back().page.find("<html lang=\"en\">"), std::string::npos);
}

TEST_F(SignIn, AMissingOrRefusedIdTokenFailsTheSignIn) {
    account.set_code_id_token(std::nullopt);
    EXPECT_EQ(start().get().error(), "ID token manquant dans la réponse d'account.");
    browser.join();
    // The claims are otherwise the account's own and are signed again by it, so the audience is
    // the only thing wrong.
    auto c = account.claims();
    c["aud"] = "someone-else";
    account.set_code_id_token(account.id_token(c));
    EXPECT_TRUE(start().get().error().starts_with("id_token refusé : "));
    // Both attempts got as far as a reply from the token endpoint, yet nothing may remain in
    // memory or in the store when the ID token is missing or refused.
    EXPECT_FALSE(state.session.config);
    EXPECT_FALSE(load_session());
}

TEST_F(SignIn, SecretsNeverReachTheLog) {
    service.on("GET", "/user", fakes::Reply::json(200, {{"Credits", 5}}));
    service.on("POST", "/send", fakes::Reply::json(500, {{"Message", "panne"}}));
    ASSERT_TRUE(start().get());
    tolapi::testing::replace_refresh_hook([this](bool force) { return *access_token(state, force); });
    // The context is built anew for each call, because the forced refresh below changes the token
    // it has to carry.
    auto context = [&] { return tolapi::ApiContext{service.base_url(), *access_token(state, false)}; };
    EXPECT_TRUE(tolapi::get(context(), "/user"));
    ASSERT_TRUE(access_token(state, true));
    EXPECT_FALSE(tolapi::post_send(context(), "/send", {}));
    // Once the service forgets the newest token, the next GET is answered 401, which produces the
    // failure line looked for in the log.
    service.forget_token(issued().back());
    EXPECT_FALSE(tolapi::get(context(), "/user"));
    tolapi::testing::replace_refresh_hook({});
    auto refresh = load_session()->refreshToken;
    std::string log = TestEnv::get().log_text();
    // These two lines come first because they prove that the log was written and read; on an empty
    // log the searches for secrets below would all pass.
    EXPECT_NE(log.find("API GET /user : OK"), std::string::npos) << log;
    EXPECT_NE(log.find("API GET /user : 401"), std::string::npos) << log;
    const auto tokens = issued();
    ASSERT_GE(tokens.size(), 2u);
    for (const auto& token : tokens) EXPECT_EQ(log.find(token), std::string::npos) << token;
    // Codes, verifiers and refresh tokens are collected from the requests the account really
    // received. The stored refresh token is searched for separately below, as it may not have been
    // sent yet.
    for (const auto& call : account.token_calls()) {
        for (const auto& [name, value] : call.form) {
            if (name == "refresh_token" || name == "code" || name == "code_verifier") {
                EXPECT_EQ(log.find(value), std::string::npos) << name;
            }
        }
    }
    EXPECT_EQ(log.find(*refresh), std::string::npos);
}

}  // namespace
}  // namespace tolvix::auth
