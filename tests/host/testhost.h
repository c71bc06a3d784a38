// The loopback test host: a main-thread job queue standing in for the window's main loop, a host whose
// window, dialogs and opener are played by scripted state, and the HTTP server that carries the page's
// calls and events and the tests' controls.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/application.h"
#include "base/result.h"
#include "shell/app_context.h"
#include "shell/host.h"
#include "shell/router.h"

namespace httplib {
class Server;
}

namespace tolvix::testhost {

class MainLoop {
public:
    using Job = std::function<void()>;
    // From any thread. Once the loop has stopped the job is dropped at once, which answers any call it held.
    void post(Job job);
    // Runs jobs on the calling thread until stop().
    void run();
    // From any thread; the jobs still queued are dropped.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopped_ = false;
};

class LoopbackHost final : public shell::Host {
public:
    explicit LoopbackHost(std::string title) : title_(std::move(title)) {}

    void emit(const std::string& event, const nlohmann::json& payload) override;
    bool has_window(const std::string& label) override;
    void unminimize(const std::string& label) override;
    void focus(const std::string& label) override;
    void set_title(const std::string& title) override;
    void destroy_window() override;
    void pick_path(shell::DialogRequest request, std::function<void(std::optional<std::string>)> done) override;
    Result<void> open_url(const std::string& address) override;
    Result<void> reveal(const std::string& path) override;

    // The tests' controls; main thread, like the host methods.
    void add_dialog_answers(std::vector<std::optional<std::string>> answers);
    nlohmann::json dialogs() const;
    nlohmann::json opened() const;
    nlohmann::json state() const;
    void close_window() { closed_ = true; }

    // Any thread: the queued events, waiting up to `limit` for one. A newer poll releases an older one
    // empty-handed, so a page that went away cannot swallow the next page's events.
    nlohmann::json take_events(std::chrono::milliseconds limit);
    // Releases every waiting poll; later polls answer at once.
    void release_polls();
    // A new page was served: what was queued for the old one is lost, as in the window.
    void drop_events();

private:
    std::string title_;
    bool destroyed_ = false;
    bool closed_ = false;
    int64_t unminimized_ = 0;
    int64_t focused_ = 0;
    std::deque<std::optional<std::string>> answers_;
    nlohmann::json dialogs_ = nlohmann::json::array();
    nlohmann::json urls_ = nlohmann::json::array();
    nlohmann::json revealed_ = nlohmann::json::array();

    std::mutex eventsMutex_;
    std::condition_variable eventsReady_;
    nlohmann::json events_ = nlohmann::json::array();
    uint64_t pollGeneration_ = 0;
    bool released_ = false;
};

class Server {
public:
    Server(const shell::AppContext& context, MainLoop& loop, LoopbackHost& host, shell::Router& router,
           lib::Application& app, std::string secret);
    ~Server();
    // Binds 127.0.0.1 on the port (0: any free one) and answers the bound port.
    Result<int> bind(int port);
    // Serves on its own thread.
    void start();
    // Releases the polls, refuses new work and waits for the serving threads.
    void stop();

private:
    void routes();
    void end_idle_connections();
    // Runs `work` on the main thread and answers its value; none when the loop has stopped.
    std::optional<nlohmann::json> on_main(std::function<nlohmann::json()> work);

    const shell::AppContext& context_;
    MainLoop& loop_;
    LoopbackHost& host_;
    shell::Router& router_;
    lib::Application& app_;
    std::string secret_;
    int port_ = 0;
    std::string origin_;
    std::string policy_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    // The client ports of the connections whose request is being answered.
    std::mutex answeringMutex_;
    std::multiset<int> answering_;
};

}  // namespace tolvix::testhost
