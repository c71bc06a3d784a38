// The doc_call bridge with fakes of the session's token and of the operation front, and the bridge of an
// application whose front is the real one.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lib/doc_call.h"
#include "auth/session.h"
#include "fake_host.h"
#include "shell/build_settings.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

// The literal is cut in two because a hex escape takes every hex digit that follows: written in
// one piece, \x01a would be the single byte 0x1a and the text would lose its "a". An operation
// that fails with exactly this text makes the bridge ask for a token again.
constexpr const char* kMarker = "\x01" "auth-retry";

// Keeps what both fakes saw and what they are to answer. forces holds the flag of each token
// request in order, runs the context of each operation call, so their sizes tell how far a request
// got before it was refused.
class BridgeTest : public ::testing::Test {
protected:
    struct Run {
        std::optional<tolapi::ApiContext> api;
        std::string work, recents;
    };

    // The two functions capture this, so the parts must not outlive the fixture. Tests that need
    // another token source or operation front take these parts and replace that one member.
    lib::BridgeParts parts() {
        return {
            .access_token =
                [this](bool force) -> Result<std::optional<std::string>> {
                    // Noted before the failure is chosen, so a request that gets tokenError is
                    // counted too.
                    forces.push_back(force);
                    if (tokenError) return fail(*tokenError);
                    return std::optional<std::string>(force ? "fresh" : "held");
                },
            .run_operation =
                [this](api::DocCall& call, std::string_view, api::Json) -> api::OpResult {
                    // Recorded before the answer is picked, so failing and throwing runs are
                    // counted as well. The values are copied out because the tests read them after
                    // the call has ended.
                    runs.push_back({call.api, call.work_folder.string(), call.recents_file.string()});
                    // answers is a queue of failures, one taken per run, and an empty queue means
                    // success: {kMarker} fails the first run and lets the second answer "done".
                    // The text "throw" raises an exception instead of returning an error.
                    if (answers.empty()) return api::Json("done");
                    auto next = answers.front();
                    answers.erase(answers.begin());
                    if (next == "throw") throw std::runtime_error("boom");
                    return fail(next);
                },
            .service_url = "https://127.0.0.1:4443/v1",
            .page_urls = {"https://127.0.0.1:4443/v1", "https://api.example.test"},
        };
    }
    api::OpResult call(const std::string& cmd, std::optional<std::string> apiUrl) {
        return lib::doc_call_run(doc, {cmd, api::Json::object(), std::move(apiUrl)}, parts());
    }

    test::TempDir dir;
    // Must stay below dir: members are initialised in declaration order and this one reads
    // dir.path().
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().c_str()};
    store::DocState doc;
    std::vector<bool> forces;
    std::vector<Run> runs;
    std::vector<std::string> answers;
    std::optional<std::string> tokenError;
};

TEST_F(BridgeTest, OperationsWithoutTheServiceNeverTouchTheSessionOrTheAddress) {
    // An address of the wrong scheme, an empty one and none at all give the same result for
    // doc_info, since it gets no service context; lists_sync refuses the empty one below.
    for (std::optional<std::string> url : {std::optional<std::string>("ftp://nowhere"), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
        auto result = call("doc_info", url);
        ASSERT_TRUE(result) << result.error();
    }
    EXPECT_TRUE(forces.empty());
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].api);
    const std::string app = (dir.path() / "com.dravem.tolvix").string();
    EXPECT_EQ(runs[0].work, app + "/work");
    EXPECT_EQ(runs[0].recents, app + "/recents.json");
}

// Both entries of page_urls and an absent address are accepted, yet baseUrl is service_url in each
// run. Refusal compares whole addresses.
TEST_F(BridgeTest, TheServiceAddressIsTheBuildsOwn) {
    ASSERT_TRUE(call("api_user", std::nullopt));
    ASSERT_TRUE(call("api_user", "https://api.example.test"));
    ASSERT_TRUE(call("api_user", "https://127.0.0.1:4443/v1"));
    ASSERT_EQ(runs.size(), 3u);
    // The token goes to the application's own address, whichever of its names the page gave.
    for (const auto& run : runs) EXPECT_EQ(run.api->baseUrl, "https://127.0.0.1:4443/v1");
    EXPECT_EQ(runs[0].api->accessToken, "held");
    struct Case {
        const char* url;
        const char* error;
    };
    for (const Case& c : {Case{"", "Adresse de l'API invalide : "},
                          Case{"http://api.example.test", "L'adresse de l'API doit commencer par https:// (elle reçoit vos identifiants)."},
                          Case{"https://elsewhere.example", "Adresse de l'API invalide : https://elsewhere.example"},
                          Case{"https://api.example.test.evil.example", "Adresse de l'API invalide : https://api.example.test.evil.example"}}) {
        auto result = call("lists_sync", c.url);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error(), c.error);
    }
    // Both counts are still those of the three accepted calls above, which shows that the address
    // is checked before the token is asked for.
    EXPECT_EQ(runs.size(), 3u) << "a refused address runs nothing";
    EXPECT_EQ(forces.size(), 3u) << "and asks for no token";
}

TEST_F(BridgeTest, TheSessionMarkerRetriesOnceWithARefreshedToken) {
    // One marker: the first run uses "held" and fails, the token is asked for again with force
    // set, and the second run uses "fresh" and finds the queue empty, hence "done".
    answers = {kMarker};
    auto once = call("api_user", std::nullopt);
    ASSERT_TRUE(once) << once.error();
    EXPECT_EQ(*once, "done");
    EXPECT_EQ(forces, (std::vector<bool>{false, true}));
    EXPECT_EQ(runs[1].api->accessToken, "fresh");

    runs.clear();
    // With two markers the retry fails too and the marker becomes the text for the user. A third
    // run would find the queue empty and succeed, so the error and the count of two both show that
    // there is a single retry.
    answers = {kMarker, kMarker};
    auto twice = call("api_user", std::nullopt);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), "Votre session a expiré : reconnectez-vous.");
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(BridgeTest, FailuresOfTheTokenAndOfTheOperation) {
    tokenError = "Votre session a expiré : reconnectez-vous.";
    auto noSession = call("api_user", std::nullopt);
    ASSERT_FALSE(noSession);
    EXPECT_EQ(noSession.error(), "Votre session a expiré : reconnectez-vous.");
    EXPECT_TRUE(runs.empty());
    // While tokenError is set the fake refuses every token request, so it is cleared before the
    // cases about the operation's own failures.
    tokenError.reset();

    answers = {"throw"};
    auto thrown = call("doc_info", std::nullopt);
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "Erreur interne : boom");

    // Other errors pass byte for byte, the texts with a meaning for the page included.
    for (std::string text : {"SOURCE_FOREIGN:le fichier /x.csv", "Aucune campagne ouverte."}) {
        answers = {text};
        auto passed = call("source_sync", std::nullopt);
        ASSERT_FALSE(passed);
        EXPECT_EQ(passed.error(), text);
    }
}

TEST_F(BridgeTest, ArgumentsReachTheOperationUncopiedAndWholeOnTheRetry) {
    // seen holds addresses that are compared and never followed, because the argument trees they
    // point into may be gone once the run returns. given keeps copies for comparing the contents.
    std::vector<const std::string*> seen;
    std::vector<api::Json> given;
    auto p = parts();
    p.run_operation = [&](api::DocCall&, std::string_view, api::Json args) -> api::OpResult {
        seen.push_back(args.at("text").get_ptr<const std::string*>());
        given.push_back(args);
        // The queue is not consumed here; the size of given makes the first run alone fail, so
        // api_user runs twice and doc_info once.
        if (given.size() == 1 && !answers.empty()) return fail(kMarker);
        return api::Json("done");
    };
    const api::Json args = {{"text", std::string(100, 'x')}, {"n", 1}};
    for (std::string cmd : {"doc_info", "api_user"}) {
        seen.clear();
        given.clear();
        answers = cmd == "api_user" ? std::vector<std::string>{kMarker} : std::vector<std::string>{};
        lib::DocRequest request{cmd, args, std::nullopt};
        // Taken before the request is moved. Moving a Json tree hands over its string object,
        // while a copy allocates another, so finding the same address in the last run proves that
        // the arguments were moved all the way.
        const std::string* original = request.args.at("text").get_ptr<const std::string*>();
        ASSERT_TRUE(lib::doc_call_run(doc, std::move(request), p)) << cmd;
        ASSERT_EQ(given.size(), cmd == "api_user" ? 2u : 1u) << cmd;
        for (const auto& g : given) EXPECT_EQ(g, args) << cmd;
        EXPECT_EQ(seen.back(), original) << cmd << ": the last run takes the request's own tree";
    }
}

TEST_F(BridgeTest, WithoutASignInConfigurationTheServiceIsCalledWithoutToken) {
    auth::AuthState state;
    auto p = parts();
    // The real token function replaces the fake. For a state without configuration it succeeds
    // with an empty optional, which is not an error: the operation still runs, with a service
    // context that has no token.
    p.access_token = [&state](bool force) { return auth::access_token(state, force); };
    auto result = lib::doc_call_run(doc, {"api_user", api::Json::object(), std::nullopt}, p);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_TRUE(runs[0].api);
    EXPECT_FALSE(runs[0].api->accessToken);
}

// A build without updates never calls its update manifest, so the diagnosis the page asks through the bridge
// leaves that target out; a build with updates probes it where this run's updater looks for it.
TEST_F(BridgeTest, TheDiagnosisLeavesOutTheUpdateManifestOfABuildWithoutUpdates) {
    const std::string manifest = std::string("https://") + shell::kUpdateHost + "/desktop/tolvix/latest.json";
    const api::Json args = {{"proxy", {{"mode", "direct"}}},
                            {"targets", {{{"name", "API"}, {"url", "http://127.0.0.1:1/doc/"}},
                                         {{"name", "Mises à jour"}, {"url", manifest}}}}};
    // Pairs an updater key with the addresses that must be probed. A blank key counts as none and
    // drops the manifest target; with a key the target stays, but its address becomes the endpoint
    // of updaterSection, not the one the page sent.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {"http://127.0.0.1:1/doc/"}},
        {" ", {"http://127.0.0.1:1/doc/"}},
        {"a key", {"http://127.0.0.1:1/doc/", "http://127.0.0.1:1/latest.json"}},
    };
    for (const auto& [pubkey, probed] : cases) {
        test::FakeHost host;
        lib::Application app{host};
        app.version = "8.0.1";
        app.updaterSection = {{"endpoints", {"http://127.0.0.1:1/latest.json"}}, {"pubkey", pubkey}};
        std::promise<shell::Outcome> got;
        lib::doc_call(app, shell::Call{"doc_call", {{"cmd", "network_diagnose"}, {"args", args}},
                                       shell::Responder("doc_call", [&](shell::Outcome o) { got.set_value(std::move(o)); })});
        // Blocks until the responder has answered, so outcome is complete and the locals captured
        // by reference are still alive when it is called.
        const shell::Outcome outcome = got.get_future().get();
        ASSERT_TRUE(outcome.ok) << outcome.error;
        std::vector<std::string> urls;
        for (const auto& row : outcome.value) urls.push_back(row["url"]);
        EXPECT_EQ(urls, probed) << "pubkey \"" << pubkey << "\"";
    }
}

}  // namespace
}  // namespace tolvix
