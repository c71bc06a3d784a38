/*
 * Sends named calls with JSON arguments through the router and checks both the answer and what
 * reached the fake host. A call first passes the access check on its name and source; then a
 * built-in service (window, opener, dialog, event) answers it, or the dispatcher does. The
 * fixture's dispatcher records each name it is given and answers doc_call alone, so the record
 * shows how far a call got. The last test takes the responder by itself, without a router.
 */
#include "shell/router.h"

#include <gtest/gtest.h>

#include "fake_host.h"

using namespace tolvix::shell;
using tolvix::test::Answer;
using tolvix::test::FakeHost;
using tolvix::test::make_call;

namespace {

struct RouterTest : ::testing::Test {
    AppContext context = build_context(AssetTable());
    FakeHost host;
    // Members are initialised in declaration order, so the context and the host must stay above
    // the router that is built from them.
    Router router{context, host};
    std::vector<std::string> dispatched;
    const CallSource own{"main", true};

    void SetUp() override {
        router.set_dispatcher([this](Call& call) {
            dispatched.push_back(call.name);
            // Returning false tells the router that nobody handled the call, which it answers with
            // a "not found" error.
            if (call.name != "doc_call") return false;
            call.reply.resolve("done");
            return true;
        });
    }

    // A source with an empty window label stands for the page's own window, so this helper cannot
    // send a call with an empty label. The answer must be there as soon as handle returns.
    Outcome call(const std::string& name, nlohmann::json args = nlohmann::json::object(), CallSource from = {}) {
        Answer answer;
        router.handle(make_call(name, std::move(args), answer), from.windowLabel.empty() ? own : from);
        EXPECT_TRUE(answer.outcome->has_value()) << name;
        return answer.outcome->value_or(Outcome{});
    }
};

}  // namespace

TEST_F(RouterTest, AccessCheckComesBeforeAnyHandler) {
    // The same name is refused when either part of the source differs from the accepted one, and
    // names are compared with case. auth_login differs from the rest: it passes the access check,
    // reaches the dispatcher and fails there, hence the other message.
    struct Case {
        const char* name;
        CallSource from;
        const char* error;
    } cases[] = {
        {"doc_call", {"main", false}, "Command doc_call not allowed by ACL"},
        {"doc_call", {"other", true}, "Command doc_call not allowed by ACL"},
        {"dialog:confirm", {"main", true}, "Command dialog:confirm not allowed by ACL"},
        {"window:minimize", {"main", true}, "Command window:minimize not allowed by ACL"},
        {"DOC_CALL", {"main", true}, "Command DOC_CALL not allowed by ACL"},
        {"auth_login", {"main", true}, "Command auth_login not found"},
    };
    for (const auto& c : cases) {
        Outcome o = call(c.name, nlohmann::json::object(), c.from);
        EXPECT_FALSE(o.ok) << c.name;
        EXPECT_EQ(o.error, c.error);
    }
    EXPECT_EQ(dispatched, std::vector<std::string>{"auth_login"}) << "refused calls never reach the dispatcher";
    EXPECT_TRUE(host.titles.empty());
    Outcome ok = call("doc_call");
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, "done");
}

TEST_F(RouterTest, WindowAndOpenerServices) {
    EXPECT_TRUE(call("window:set_title", {{"title", "Tolvix - Soldes.tolvix"}}).ok);
    EXPECT_EQ(host.titles, std::vector<std::string>{"Tolvix - Soldes.tolvix"});
    // A title that is not a string gives an error answer.
    EXPECT_FALSE(call("window:set_title", {{"title", 3}}).ok);

    Outcome refused = call("opener:open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_EQ(refused.error, "Not allowed to open url file:///etc/passwd");
    EXPECT_TRUE(call("opener:open_url", {{"url", "tel:+33612345678"}}).ok);
    // The list holds the tel: address alone, so the refused file: address never got to the host.
    EXPECT_EQ(host.urls, std::vector<std::string>{"tel:+33612345678"});

    EXPECT_TRUE(call("opener:reveal", {{"path", "/tmp/a.tolvix"}}).ok);
    EXPECT_EQ(host.revealed, std::vector<std::string>{"/tmp/a.tolvix"});

    EXPECT_TRUE(call("window:destroy").ok);
    EXPECT_TRUE(host.destroyed);
}

TEST_F(RouterTest, DialogsReadTheirOptionsAndAnswerAPathOrNull) {
    // Answers are used up one per dialog, in order: the open gets the path, the save gets a
    // cancellation.
    host.dialogAnswers = {std::string("/home/zoe/Soldes.tolvix"), std::nullopt};
    Outcome picked = call("dialog:open", {{"title", "Ouvrir"},
                                          {"filters", {{{"name", "Campagnes Tolvix"}, {"extensions", {"tolvix", "sms"}}}}},
                                          {"defaultPath", "/home/zoe"}});
    EXPECT_EQ(picked.value, "/home/zoe/Soldes.tolvix");
    // A null default path is accepted, and a cancelled dialog is a success with a null value, not
    // an error.
    Outcome cancelled = call("dialog:save", {{"defaultPath", nullptr}});
    EXPECT_TRUE(cancelled.ok);
    EXPECT_TRUE(cancelled.value.is_null());
    ASSERT_EQ(host.dialogs.size(), 2u);
    EXPECT_FALSE(host.dialogs[0].save);
    EXPECT_EQ(host.dialogs[0].filters.at(0).extensions, (std::vector<std::string>{"tolvix", "sms"}));
    EXPECT_TRUE(host.dialogs[1].save);

    // The first three have a value of the wrong type; the last is well typed, but asking for
    // several files is refused too.
    for (nlohmann::json bad : {nlohmann::json{{"filters", "tolvix"}}, nlohmann::json{{"filters", {{{"name", 1}}}}},
                               nlohmann::json{{"directory", "yes"}}, nlohmann::json{{"multiple", true}}}) {
        EXPECT_FALSE(call("dialog:open", bad).ok) << bad;
    }
    EXPECT_EQ(host.dialogs.size(), 2u) << "a malformed request opens no dialog";
}

TEST_F(RouterTest, ASaveOfABareNameOpensInTheLastFolderASaveWentTo) {
    // One answer per dialog below: only the second save is given a path, so only it can set the
    // remembered folder, /srv/Soldes.
    host.dialogAnswers = {std::nullopt, std::string("/srv/Soldes/Relance.tolvix"), std::nullopt, std::nullopt,
                          std::nullopt};
    call("dialog:save", {{"defaultPath", "Sans titre.tolvix"}});
    call("dialog:save", {{"defaultPath", "Sans titre.tolvix"}});
    call("dialog:save", {{"defaultPath", "Clients.csv"}});
    call("dialog:save", {{"defaultPath", "/home/zoe/Export/Clients.csv"}});
    call("dialog:open", {{"defaultPath", "Clients.csv"}});
    std::vector<std::optional<std::string>> opened;
    // The first two saves open with the bare name, since the folder is learnt only after the
    // second is answered. The third becomes /srv/Soldes/Clients.csv, the fourth keeps the folder
    // it came with, and the open dialog does not use the remembered folder.
    for (const auto& d : host.dialogs) opened.push_back(d.defaultPath);
    EXPECT_EQ(opened, (std::vector<std::optional<std::string>>{"Sans titre.tolvix", "Sans titre.tolvix",
                                                                "/srv/Soldes/Clients.csv", "/home/zoe/Export/Clients.csv",
                                                                "Clients.csv"}));
}

TEST_F(RouterTest, ListenersAreCountedPerPage) {
    EXPECT_FALSE(router.listening(kCloseRequestedEvent));
    Outcome a = call("event:listen", {{"event", kCloseRequestedEvent}});
    Outcome b = call("event:listen", {{"event", kCloseRequestedEvent}});
    ASSERT_TRUE(a.ok && b.ok);
    // Two listeners on one event get different ids, so removing one leaves the other counted.
    EXPECT_NE(a.value, b.value);
    EXPECT_TRUE(call("event:unlisten", {{"id", a.value}}).ok);
    EXPECT_TRUE(router.listening(kCloseRequestedEvent));
    EXPECT_TRUE(call("event:unlisten", {{"id", b.value}}).ok);
    EXPECT_FALSE(router.listening(kCloseRequestedEvent));
    // This listener is never removed by id; only forgetting them all clears it.
    call("event:listen", {{"event", kCloseRequestedEvent}});
    router.forget_listeners();
    EXPECT_FALSE(router.listening(kCloseRequestedEvent)) << "a reloaded page no longer listens";
}

TEST(Responder, OnlyTheFirstAnswerCountsAndAForgottenCallIsRejected) {
    std::vector<Outcome> seen;
    {
        // The inner scope destroys the responder before the next one is made. The late rejection
        // must add nothing, so this block yields one outcome.
        Responder r("doc_call", [&](Outcome o) { seen.push_back(o); });
        r.resolve(1);
        r.reject("late");
    }
    {
        // Destroying a responder that was never answered sends the rejection itself, so the caller
        // is not left waiting.
        Responder forgotten("auth_login", [&](Outcome o) { seen.push_back(o); });
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(std::move(seen[0]).to_json().dump(), R"({"ok":true,"value":1})");
    EXPECT_FALSE(seen[1].ok);
    EXPECT_EQ(std::move(seen[1]).to_json().at("error"), "Command auth_login ended without an answer");
}
