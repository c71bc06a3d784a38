/*
 * Checks how a named call from the web page reaches its work and how its answer comes back.
 * invoke_handler returns whether it took the call: built-in commands answer directly, while task
 * commands run whatever the application's table holds for their name. Tests fill that table with
 * small lambdas and read the answer through a responder. Tasks may run at the same time as the
 * test, so those tests wait on promises before they look at results.
 */
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "fake_host.h"

using namespace tolvix;
using test::Answer;
using test::make_call;

namespace {

// The application is built on a reference to the host, so the host must be declared first: members
// are built in this order and destroyed in reverse.
struct DispatchTest : ::testing::Test {
    test::FakeHost host;
    lib::Application app{host};
};

}  // namespace

TEST_F(DispatchTest, NamesAreMatchedExactly) {
    // Every task command has work here, so only recognition decides.
    for (std::string_view name : shell::kAppCommands)
        app.taskCommands[std::string(name)] = [](lib::Application&, shell::Call call) { call.reply.resolve(true); };
    // Near misses of real names: changed case, a trailing space, one letter more or less, a hyphen
    // for an underscore. Some keep the length of a real name, so matching on length or prefix
    // would let them through.
    for (const char* other : {"Doc_call", "doc_call ", "doc_calls", "doc_cal", "dev_logs", "launch-take", "abcdefghi",
                              "update_checkxy", "rollback_starts", "", "DEV_LOG"}) {
        Answer answer;
        auto call = make_call(other, nlohmann::json::object(), answer);
        EXPECT_FALSE(lib::invoke_handler(app, call)) << other;
    }
    for (std::string_view name : shell::kAppCommands) {
        Answer answer;
        // All names get the same arguments; the message is there for dev_log, which refuses a call
        // without it.
        auto call = make_call(std::string(name), {{"message", "x"}}, answer);
        EXPECT_TRUE(lib::invoke_handler(app, call)) << name;
    }
}

TEST_F(DispatchTest, TaskCommandsWithoutWorkAreNotTaken) {
    Answer answer;
    auto call = make_call("auth_login", nlohmann::json::object(), answer);
    EXPECT_FALSE(lib::invoke_handler(app, call));
    // The outcome is a shared optional that the responder fills. Still empty, it shows that a call
    // not taken was left unanswered as well, so whoever answers it next gives its first answer.
    EXPECT_FALSE(answer.outcome->has_value()) << "the router answers it";
}

TEST_F(DispatchTest, DevLogWritesOneLineOrNothing) {
    ::testing::internal::CaptureStderr();
    Answer ok;
    auto call = make_call("dev_log", {{"message", "abc"}}, ok);
    EXPECT_TRUE(lib::invoke_handler(app, call));
    Answer missing, wrong;
    auto noMessage = make_call("dev_log", nlohmann::json::object(), missing);
    auto notText = make_call("dev_log", {{"message", 5}}, wrong);
    lib::invoke_handler(app, noMessage);
    lib::invoke_handler(app, notText);
    // The capture spans all three calls, so this also proves that the two refused ones wrote
    // nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[webview] abc\n");
    ASSERT_TRUE(ok.outcome->has_value());
    EXPECT_TRUE((*ok.outcome)->ok);
    EXPECT_TRUE((*ok.outcome)->value.is_null());
    EXPECT_EQ((*missing.outcome)->error, "invalid args `message` for command `dev_log`: missing required key");
    EXPECT_FALSE((*wrong.outcome)->ok);
}

TEST_F(DispatchTest, LaunchTakeEmptiesTheList) {
    app.launchState.paths = {"/a.tolvix", "/b.sms"};
    Answer first, second;
    auto c1 = make_call("launch_take", nlohmann::json::object(), first);
    auto c2 = make_call("launch_take", nlohmann::json::object(), second);
    lib::invoke_handler(app, c1);
    lib::invoke_handler(app, c2);
    // The first call gets both paths in order and clears the list; the second gets an empty array,
    // not null.
    EXPECT_EQ((*first.outcome)->value, (nlohmann::json{"/a.tolvix", "/b.sms"}));
    EXPECT_EQ((*second.outcome)->value, nlohmann::json::array());
}

TEST_F(DispatchTest, TasksRunApartAndAnswerTheirOwnCalls) {
    // Two calls in flight at once: each waits for the other, so they can only finish when both run.
    std::latch both(2);
    // The latch opens once both tasks have arrived. If calls ran one after the other, the first
    // would wait for a second that never starts, and the timed waits below would report it.
    app.taskCommands["doc_call"] = [&](lib::Application&, shell::Call call) {
        both.arrive_and_wait();
        call.reply.resolve(call.args.at("cmd"));
    };
    std::promise<void> done1, done2;
    auto responder = [](std::promise<void>& done, std::string& out) {
        // The inner lambda runs after this helper has returned. It refers to the caller's promise
        // and string, not to locals of the helper, so those must outlive the answer.
        return shell::Responder("doc_call", [&](shell::Outcome o) {
            // The text is stored before the promise is set, so a test that has seen the future
            // ready can read the string without a race.
            out = o.value.dump();
            done.set_value();
        });
    };
    std::string v1, v2;
    shell::Call a{"doc_call", {{"cmd", "doc_info"}}, responder(done1, v1)};
    shell::Call b{"doc_call", {{"cmd", "view_rows"}}, responder(done2, v2)};
    EXPECT_TRUE(lib::invoke_handler(app, a));
    EXPECT_TRUE(lib::invoke_handler(app, b));
    ASSERT_EQ(done1.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_EQ(done2.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // dump writes JSON text, hence the quotes around the value.
    EXPECT_EQ(v1, "\"doc_info\"");
    EXPECT_EQ(v2, "\"view_rows\"");
}

TEST_F(DispatchTest, ATaskTakesTheCallsArgumentsWithoutACopy) {
    std::promise<const std::string*> received;
    app.taskCommands["doc_call"] = [&](lib::Application&, shell::Call call) {
        received.set_value(call.args.at("args").at("text").get_ptr<const std::string*>());
        call.reply.resolve(nullptr);
    };
    shell::Call call{"doc_call", {{"args", {{"text", std::string(100, 'x')}}}}, shell::Responder("doc_call", [](shell::Outcome) {})};
    // The address is taken before the call is handed over and is compared afterwards without being
    // dereferenced, as the call's arguments have moved by then. An equal address shows that the
    // JSON string object itself travelled; a copy would live elsewhere.
    const std::string* original = call.args.at("args").at("text").get_ptr<const std::string*>();
    ASSERT_TRUE(lib::invoke_handler(app, call));
    EXPECT_EQ(received.get_future().get(), original);
}

TEST_F(DispatchTest, AFailingTaskAnswersAnInternalError) {
    // The task throws without using its reply, so the outcome awaited below can only come from the
    // code that runs the task.
    app.taskCommands["update_check"] = [](lib::Application&, shell::Call) { throw std::runtime_error("boom"); };
    std::promise<shell::Outcome> got;
    shell::Call call{"update_check", nlohmann::json::object(),
                     shell::Responder("update_check", [&](shell::Outcome o) { got.set_value(o); })};
    ASSERT_TRUE(lib::invoke_handler(app, call));
    auto outcome = got.get_future().get();
    EXPECT_EQ(outcome.error, "Erreur interne : boom");
}
