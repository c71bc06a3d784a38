// The stand-in (tolvix-fakes) as a long session uses it: what the service keeps of the requests it served is
// bounded, while a test's service keeps its whole log. What it keeps is read from its log, not from the
// process's memory, which a sanitizer's quarantine or an allocator's caches would move.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>

#include "fake_service.h"

extern char** environ;

namespace tolvix::fakes {
namespace {

class StandIn {
public:
    StandIn() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char* argv[] = {const_cast<char*>(TOLVIX_FAKES_EXE), const_cast<char*>("--plain"), const_cast<char*>("--send"), nullptr};
        int rc = ::posix_spawn(&pid_, TOLVIX_FAKES_EXE, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (rc != 0) throw std::runtime_error("cannot start tolvix-fakes");
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ready_ = nlohmann::json::parse(line);
    }
    ~StandIn() {
        ::close(input_);  // it ends when its standard input closes
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::string service() const { return ready_["service"]; }
    // What its service's log holds now, as its control tells it.
    nlohmann::json counts() const {
        httplib::Client control(ready_["control"].get<std::string>());
        auto res = control.Get("/counts");
        if (!res || res->status != 200) throw std::runtime_error("no answer from the control");
        return nlohmann::json::parse(res->body);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    nlohmann::json ready_;
};

TEST(StandIn, KeepsABoundedPartOfWhatItServed) {
    StandIn standIn;
    httplib::Client client(standIn.service());
    // Each refused for want of a session, as any call before the sign-in is: 1,200 small requests, then 48 MiB
    // of bodies.
    for (int i = 0; i < 1200; ++i) {
        auto res = client.Post("/send", "{}", "application/json");
        ASSERT_TRUE(res) << i;
        ASSERT_EQ(res->status, 401);
    }
    nlohmann::json counts = standIn.counts();
    EXPECT_EQ(counts["kept"]["requests"], 1000) << counts;
    const std::string body(std::size_t{1} << 20, 'x');
    for (int i = 0; i < 48; ++i) ASSERT_TRUE(client.Post("/send", body, "application/json")) << i;
    counts = standIn.counts();
    EXPECT_EQ(counts["send"], 1248) << "the counts stay whole";
    EXPECT_GT(counts["kept"]["bodyBytes"].get<std::size_t>(), 0u) << counts;
    EXPECT_LE(counts["kept"]["bodyBytes"].get<std::size_t>(), std::size_t{32} << 20) << counts;
}

TEST(StandIn, ABoundedLogKeepsTheLatestRequestsAndEveryCount) {
    FakeService service(false);
    httplib::Client client(service.base_url());
    for (const char* path : {"/a", "/b", "/c"}) ASSERT_TRUE(client.Post(path, std::string(10, 'x'), "text/plain"));
    ASSERT_EQ(service.requests().size(), 3u) << "a test's service keeps everything";
    service.keep_at_most({.requests = 2});
    ASSERT_TRUE(client.Post("/d", std::string(10, 'x'), "text/plain"));
    auto kept = service.requests();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].path, "/c");
    EXPECT_EQ(kept[1].path, "/d");
    service.keep_at_most({.bodyBytes = 15});
    EXPECT_EQ(service.requests().size(), 1u) << "within the bytes, the last one kept";
    EXPECT_EQ(service.calls("POST", "/a"), 1);
}

}  // namespace
}  // namespace tolvix::fakes
