// The stand-in (tolvix-fakes) as a long session uses it: what the service keeps of the requests it served is
// bounded, while a test's service keeps its whole log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "fake_service.h"

extern char** environ;

namespace tolvix::fakes {
namespace {

// The peak resident memory of a process, in KiB, from the kernel's own account.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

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
    pid_t pid() const { return pid_; }
    std::string service() const { return ready_["service"]; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    nlohmann::json ready_;
};

TEST(StandIn, KeepsABoundedPartOfWhatItServed) {
    StandIn standIn;
    httplib::Client client(standIn.service());
    const std::string body(std::size_t{1} << 20, 'x');
    // 320 MiB of bodies, each refused for want of a session as any call before the sign-in is.
    for (int i = 0; i < 320; ++i) {
        auto res = client.Post("/send", body, "application/json");
        ASSERT_TRUE(res) << i;
        ASSERT_EQ(res->status, 401);
    }
    const long peak = peak_kib(standIn.pid());
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 128 * 1024) << "peak resident memory in KiB";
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
