// The four sign-in commands as the dispatcher runs them, and the send's refresh hook.
#include <gtest/gtest.h>

#include <future>

#include "lib/dispatch.h"
#include "lib/lib.h"
#include "auth/session.h"
#include "auth/session_store.h"
#include "browser_double.h"
#include "fake_account.h"
#include "fake_host.h"
#include "proxies.h"
#include "shell/build_settings.h"
#include "temp_dir.h"
#include "test_env.h"
#include "tolapi/api.h"

namespace tolvix {
namespace {

using nlohmann::json;

// The window's opener played by the browser double.
struct BrowsingHost : test::FakeHost {
    fakes::BrowserDouble* browser = nullptr;
    // The address is recorded before the double is asked, so urls counts attempts, including one
    // that the opener refuses. browser has to be set first, which the fixture's SetUp does.
    Result<void> open_url(const std::string& address) override {
        urls.push_back(address);
        return browser->opener()(address);
    }
};

// Runs commands against a fake account server, a fake service and a browser double. The member
// order matters: account is built with accepted_by(service) and app with host, so service and host
// are declared before them and destroyed after them.
class AuthCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        host.browser = &browser;
        // The issuer ends in a slash here while the one config() sends does not, so a sign-in that
        // succeeds also shows that both spellings are taken as the same server.
        app.signIn = {account.issuer() + "/", account.client_id()};
        // A job meant for the main thread runs on a thread of its own and is joined at once. Its
        // effects on host are therefore complete when onMain returns, and the tests can check them
        // without waiting.
        app.onMain = [](std::function<void()> job) { std::thread(std::move(job)).join(); };
        lib::install_commands(app);
    }
    // Runs the command through the dispatcher and waits for its answer.
    shell::Outcome call(const std::string& name, json args = json::object()) {
        // The answer may come from another thread, so it travels through a promise. The lambda
        // refers to done on this stack frame, which get keeps alive until the answer arrives; get
        // has no time limit, so a command that never answers would block the test here.
        std::promise<shell::Outcome> done;
        auto answered = done.get_future();
        shell::Call c{name, std::move(args), shell::Responder(name, [&](shell::Outcome o) { done.set_value(std::move(o)); })};
        EXPECT_TRUE(lib::invoke_handler(app, c)) << name;
        return answered.get();
    }
    // An empty argument stands for the fake account's own value, so an empty issuer or client
    // cannot be sent through this helper. The port is looked up anew for each call.
    json config(std::string issuer = "", std::string client = "") {
        return {{"issuerUrl", issuer.empty() ? account.issuer() : issuer},
                {"clientId", client.empty() ? account.client_id() : client},
                {"redirectPort", fakes::free_port()},
                {"apiUrl", "https://api.example.com"}};
    }
    fakes::FakeService service;
    fakes::FakeAccount account{"tolvix-test-client", true, fakes::accepted_by(service)};
    fakes::BrowserDouble browser;
    BrowsingHost host;
    lib::Application app{host};
};

TEST_F(AuthCommands, SignInRestoreAndLogoutThroughTheDispatcher) {
    auto signedIn = call("auth_login", {{"config", config()}});
    ASSERT_TRUE(signedIn.ok) << signedIn.error;
    EXPECT_EQ(signedIn.value["technicalId"], "TOL-20931");
    // The exact size makes the test fail when a field is added to the profile or dropped from it.
    EXPECT_EQ(signedIn.value.size(), 8u);
    EXPECT_EQ(host.windowRequests, (std::vector<std::string>{"unminimize main", "focus main"}));
    ASSERT_EQ(host.urls.size(), 1u);
    EXPECT_TRUE(host.urls[0].starts_with(account.issuer() + "/authorize?client_id="));

    // The sign-in has already used the token endpoint, so the count starts after it: the forced
    // refresh adds exactly one request, and the unforced call then returns the same token.
    int before = account.token_requests();
    auto token = lib::refresh_hook(app, true);
    ASSERT_TRUE(token);
    EXPECT_EQ(account.token_requests(), before + 1);
    EXPECT_EQ(lib::refresh_hook(app, false), token) << "reused while valid";

    auto restored = call("auth_restore", {{"config", config()}});
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(restored.value["email"], "claire.martin@example.fr");

    // The second round finds no session left and must still answer success with null.
    for (int i = 0; i < 2; ++i) {
        auto out = call("auth_logout");
        EXPECT_TRUE(out.ok && out.value.is_null());
    }
    EXPECT_FALSE(auth::load_session());
    // With the session gone, even a forced refresh yields no token instead of failing, and
    // auth_restore answers success with null.
    EXPECT_EQ(lib::refresh_hook(app, true), std::nullopt);
    auto nothing = call("auth_restore", {{"config", config()}});
    EXPECT_TRUE(nothing.ok && nothing.value.is_null());
    auto cancel = call("auth_cancel");
    EXPECT_TRUE(cancel.ok && cancel.value.is_null());
}

TEST_F(AuthCommands, SetupInstallsTheSendsRefreshHook) {
    // Declared before the environment overrides, so the directories are removed only after the
    // variables have been released.
    test::TempDir data, stateHome, work;
    test::ScopedEnv d("XDG_DATA_HOME", data.path().c_str());
    test::ScopedEnv s("XDG_STATE_HOME", stateHome.path().c_str());
    ASSERT_TRUE(lib::setup(app, {"tolvix"}, work.path()));
    service.on("POST", "/send", fakes::Reply::json(200, {{"SendingId", 1}}));
    ASSERT_TRUE(call("auth_login", {{"config", config()}}).ok);
    // "stale" was never issued by the account, so the token the service saw can only come from the
    // hook. Only the last request is checked, which leaves open whether the stale token was tried
    // before it.
    auto sent = tolapi::post_send({service.base_url(), "stale"}, "/send", json::object());
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(service.requests().back().bearer, app.authState.session.access_token) << "the session's token, not the stale one";
    tolapi::testing::replace_refresh_hook({});  // the hook holds this test's application
}

// The page only knows the build's own server; pointed elsewhere, the application signs in there instead.
TEST_F(AuthCommands, TheBuildsOwnServerStandsForTheConfiguredOne) {
    // No session is stored, so success here means only that the configuration was accepted. Issuer
    // and client count as a pair: the built-in issuer with another client matches neither the
    // built-in pair nor the fake account's, and is refused.
    auto restored = call("auth_restore", {{"config", config(shell::kIssuerUrl, shell::kClientId)}});
    EXPECT_TRUE(restored.ok) << restored.error;
    auto mixed = call("auth_restore", {{"config", config(shell::kIssuerUrl, "other-client")}});
    EXPECT_FALSE(mixed.ok);
}

TEST_F(AuthCommands, TheBackEndOwnsTheSignInConfiguration) {
    const std::string refusal =
        "Configuration de connexion refusée : elle ne correspond pas au serveur de connexion de Tolvix.";
    // Both commands must refuse a foreign issuer and a foreign client separately, with the same
    // message, so that the page cannot choose where the sign-in goes.
    for (const auto& name : {"auth_login", "auth_restore"}) {
        auto elsewhere = call(name, {{"config", config("https://evil.example.com")}});
        EXPECT_EQ(elsewhere.error, refusal) << name;
        auto otherClient = call(name, {{"config", config("", "other-client")}});
        EXPECT_EQ(otherClient.error, refusal) << name;
        EXPECT_EQ(call(name).error, std::string("invalid args `config` for command `") + name + "`: missing required key");
        json badPort = config();
        // The port is valid as a number but given as text. It is not converted; the command fails
        // on its arguments, with a message other than the configuration refusal.
        badPort["redirectPort"] = "47822";
        EXPECT_TRUE(call(name, {{"config", badPort}}).error.starts_with("invalid args `config` for command `")) << name;
    }
    EXPECT_TRUE(host.urls.empty()) << "no browser opened";
    EXPECT_EQ(account.token_requests(), 0);
}

}  // namespace
}  // namespace tolvix

namespace tolvix {
namespace {

TEST(ServiceOptions, TakenOutOfTheCommandLine) {
    std::vector<std::string> args{"tolvix", "a.tolvix", "--issuer-url", "http://127.0.0.1:9", "--client-id", "demo",
                                  "--service-url", "http://127.0.0.1:8", "b.tolvix", "--client-id"};
    // args is changed in place: the three pairs leave and the other entries keep their order. The
    // last "--client-id" has nothing after it, so it stays and does not disturb the "demo" taken
    // earlier.
    auto options = lib::take_service_options(args);
    EXPECT_EQ(args, (std::vector<std::string>{"tolvix", "a.tolvix", "b.tolvix", "--client-id"}))
        << "an option without its value is left as a file name";
    EXPECT_EQ(options.issuerUrl, "http://127.0.0.1:9");
    EXPECT_EQ(options.clientId, "demo");
    EXPECT_EQ(options.serviceUrl, "http://127.0.0.1:8");
    test::FakeHost host;
    lib::Application app{host};
    std::string builtIn = app.signIn.clientId;
    // The first field is the service address and the second the issuer. A field left at nullopt
    // changes nothing, so the client keeps its built-in value.
    ASSERT_TRUE(lib::apply_service_options(app, {std::nullopt, "http://127.0.0.1:9", std::nullopt}));
    EXPECT_EQ(app.signIn.issuerUrl, "http://127.0.0.1:9");
    EXPECT_EQ(app.signIn.clientId, builtIn);
    EXPECT_EQ(app.serviceUrl, std::nullopt);
}

// The service receives the session's token, so its address follows the account server's rule: https, or http
// to this computer; any other is refused before the run starts and nothing of the options is applied.
TEST(ServiceOptions, AServiceAddressThatWouldCarryTheTokenInTheClearIsRefused) {
    const std::string notHttps = "L'adresse de l'API doit commencer par https:// (elle reçoit vos identifiants).";
    struct Case {
        std::string url;
        std::string refusal;  // empty: taken
    };
    const Case cases[] = {
        {"https://api.example.org/", ""},
        {" https://api.example.org/ ", ""},
        {"http://127.0.0.1:8080", ""},
        {"http://localhost:8080/", ""},
        {"http://[::1]:8080/", ""},
        {"http://0.0.0.0:8080", notHttps},
        {"http://api.example.org/", notHttps},
        {"ftp://127.0.0.1/", notHttps},
        {"api.example.org", "Adresse de l'API invalide : api.example.org"},
        {"", "Adresse de l'API invalide : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        test::FakeHost host;
        lib::Application app{host};
        const std::string issuer = app.signIn.issuerUrl;
        // The issuer passed along is acceptable by itself, so finding the old one after a refusal
        // shows that the service address is checked before anything is stored.
        auto applied = lib::apply_service_options(app, {c.url, "http://127.0.0.1:9", std::nullopt});
        if (c.refusal.empty()) {
            ASSERT_TRUE(applied) << applied.error();
            // The address is stored as typed: the case with surrounding spaces is accepted and
            // keeps them, so trimming is left to whoever uses the value.
            EXPECT_EQ(app.serviceUrl, c.url);
        } else {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error(), c.refusal);
            EXPECT_EQ(app.serviceUrl, std::nullopt);
            EXPECT_EQ(app.signIn.issuerUrl, issuer);
        }
    }
}

}  // namespace
}  // namespace tolvix
