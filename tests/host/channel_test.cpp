// The test host's command channel driven over HTTP, as the page and an attacker reach it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "lib/dispatch.h"
#include "lib/lib.h"
#include "records/json_text.h"
#include "temp_dir.h"
#include "testhost.h"

namespace tolvix {
namespace {

using nlohmann::json;

constexpr const char* kSecret = "channel-test-secret";

// Runs the real server and router in this process, with a second thread playing the main thread
// that commands are queued to. Requests go over a loopback socket, so they pass the same routing,
// secret check and body limits as the page's.
class HostChannel : public ::testing::Test {
protected:
    void SetUp() override {
        lib::install_commands(app);
        router.set_dispatcher([this](shell::Call& call) { return lib::invoke_handler(app, call); });
        // Port 0 lets the system choose a free one. If binding fails, the assertion leaves before
        // mainThread is started.
        auto bound = server.bind(0);
        ASSERT_TRUE(bound) << bound.error();
        port = *bound;
        server.start();
        mainThread = std::thread([this] { loop.run(); });
    }
    // Stopping the loop first drops queued jobs, which answers the requests waiting on them, so
    // the server's threads can finish. TearDown also runs after a failed SetUp, hence the joinable
    // check.
    void TearDown() override {
        loop.stop();
        server.stop();
        if (mainThread.joinable()) mainThread.join();
    }

    httplib::Result post(const std::string& path, const std::string& body) {
        httplib::Client client("127.0.0.1", port);
        // Generous limits for the 64 MiB bodies on a busy machine; nothing here measures time.
        client.set_read_timeout(std::chrono::minutes(5));
        client.set_write_timeout(std::chrono::minutes(5));
        return client.Post(path, {{"X-Tolvix-Secret", kSecret}}, body, "application/json");
    }
    std::string title() {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Get("/control/state", {{"X-Tolvix-Secret", kSecret}});
        // Parsing without exceptions turns a malformed body into a non-object, which gives the
        // "(no state)" text.
        json state = res ? json::parse(res->body, nullptr, false) : json();
        return state.is_object() ? state.value("title", "") : "(no state)";
    }

    test::TempDir config;
    // Members are built in declaration order, so the variable is set before the context is built.
    // The server comes after everything it refers to and is therefore destroyed before it.
    test::ScopedEnv configHome{"XDG_CONFIG_HOME", config.path().c_str()};
    shell::AppContext context = lib::build_context_or_exit();
    testhost::MainLoop loop;
    testhost::LoopbackHost host{"Tolvix"};
    shell::Router router{context, host};
    lib::Application app{host};
    testhost::Server server{context, loop, host, router, app, kSecret};
    int port = 0;
    std::thread mainThread;
};

// Arguments `levels` deep in all: the outer object, arrays nested after its `head`.
std::string nested(std::string_view head, std::size_t levels) {
    // The outer object is one level, so 128 levels means 127 arrays. levels must be at least 1, or
    // the unsigned subtraction wraps.
    return "{" + std::string(head) + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}
// Arguments of exactly `bytes` bytes.
std::string sized(std::string_view head, std::size_t bytes) {
    std::string out = "{" + std::string(head) + "\"";
    // The 2 leaves room for the closing quote and brace: with a 4-byte head, out holds 6 bytes, so
    // a size of 10 adds 2 letters. bytes must be at least out.size() + 2.
    out.append(bytes - out.size() - 2, 'a');
    return out + "\"}";
}

TEST_F(HostChannel, ArgumentsBeyondTheBridgeLimitsAreRefusedAndNothingRuns) {
    const std::string deep = "Paramètres invalides : recursion limit exceeded (more than 128 nested levels)";
    const std::string large = "Paramètres invalides : arguments larger than 64 MiB";
    struct Case {
        std::string command, title, body;
        std::string refusal;  // empty: the call runs
    };
    // Ends after the "pad" key, so that nested or sized supplies its value.
    auto title_call = [](std::string t) { return "\"title\":\"" + t + "\",\"pad\":"; };
    const Case cases[] = {
        {"window:set_title", "128 levels", nested(title_call("128 levels"), 128), ""},
        {"window:set_title", "129 levels", nested(title_call("129 levels"), 129), deep},
        {"window:set_title", "100000 levels", nested(title_call("100000 levels"), 100'000), deep},
        {"window:set_title", "64 MiB", sized(title_call("64 MiB"), records::kMaxArgsBytes), ""},
        {"window:set_title", "64 MiB + 1", sized(title_call("64 MiB + 1"), records::kMaxArgsBytes + 1), large},
        // doc_call hands its inner arguments to the operation: they count within the same bounds.
        {"doc_call", "", nested("\"cmd\":\"doc_close\",\"args\":", 128), ""},
        {"doc_call", "", nested("\"cmd\":\"doc_close\",\"args\":", 100'000), deep},
    };
    // The title expected after each case. It moves on only when a call that sets one is accepted,
    // so a refused call that still ran would show up as a mismatch.
    std::string shown = title();
    for (const Case& c : cases) {
        auto res = post("/ipc/" + c.command, c.body);
        ASSERT_TRUE(res) << c.command << " " << c.title << ": no answer, the host is gone";
        if (c.refusal.empty()) {
            EXPECT_EQ(res->status, 200) << c.title << ": " << res->body.substr(0, 300);
            EXPECT_EQ(json::parse(res->body, nullptr, false), (json{{"ok", true}, {"value", nullptr}})) << c.title << ": " << res->body.substr(0, 300);
            if (!c.title.empty()) shown = c.title;
        } else {
            EXPECT_EQ(res->status, 400) << c.title;
            // The server ends a refusal's text with a newline.
            EXPECT_EQ(res->body, c.refusal + "\n") << c.title;
        }
        EXPECT_EQ(title(), shown) << c.command << " " << c.title;
    }
}

}  // namespace
}  // namespace tolvix
