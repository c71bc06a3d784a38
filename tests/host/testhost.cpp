#include "testhost.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <clocale>
#include <filesystem>
#include <future>

#include "lib/launch.h"
#include "ops/core/progress.h"
#include "shell/channel.h"
#include "shell/page_bridge.h"

namespace tolvix::testhost {

using nlohmann::json;

void MainLoop::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopped_) {
            jobs_.push_back(std::move(job));
            ready_.notify_one();
            return;
        }
    }
    // Dropped here, outside the lock, since dropping a call answers it.
}

void MainLoop::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
            if (stopped_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

void MainLoop::stop() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(jobs_);
    }
    ready_.notify_all();
}

void LoopbackHost::emit(const std::string& event, const json& payload) {
    // Like the window: a page that is gone hears nothing.
    if (!has_window("main")) return;
    std::lock_guard lock(eventsMutex_);
    events_.push_back({{"event", event}, {"payload", payload}});
    eventsReady_.notify_all();
}

bool LoopbackHost::has_window(const std::string& label) { return label == "main" && !destroyed_ && !closed_; }

void LoopbackHost::unminimize(const std::string& label) {
    if (has_window(label)) ++unminimized_;
}

void LoopbackHost::focus(const std::string& label) {
    if (has_window(label)) ++focused_;
}

void LoopbackHost::set_title(const std::string& title) {
    if (has_window("main")) title_ = title;
}

void LoopbackHost::destroy_window() { destroyed_ = true; }

void LoopbackHost::pick_path(shell::DialogRequest request, std::function<void(std::optional<std::string>)> done) {
    json filters = json::array();
    for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    auto optional = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
    dialogs_.push_back({{"save", request.save},
                        {"directory", request.directory},
                        {"title", optional(request.title)},
                        {"filters", filters},
                        {"defaultPath", optional(request.defaultPath)}});
    std::optional<std::string> answer;  // no scripted answer left: the user cancelled
    if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
    }
    done(std::move(answer));
}

Result<void> LoopbackHost::open_url(const std::string& address) {
    urls_.push_back(address);
    return {};
}

Result<void> LoopbackHost::reveal(const std::string& path) {
    revealed_.push_back(path);
    return {};
}

void LoopbackHost::add_dialog_answers(std::vector<std::optional<std::string>> answers) {
    for (auto& a : answers) answers_.push_back(std::move(a));
}

json LoopbackHost::dialogs() const { return dialogs_; }

json LoopbackHost::opened() const { return {{"urls", urls_}, {"revealed", revealed_}}; }

json LoopbackHost::state() const {
    return {{"title", title_},
            {"destroyed", destroyed_},
            {"closed", closed_},
            {"unminimized", unminimized_},
            {"focused", focused_}};
}

json LoopbackHost::take_events(std::chrono::milliseconds limit) {
    std::unique_lock lock(eventsMutex_);
    uint64_t mine = ++pollGeneration_;
    eventsReady_.notify_all();
    eventsReady_.wait_for(lock, limit, [&] { return released_ || mine != pollGeneration_ || !events_.empty(); });
    if (mine != pollGeneration_) return json::array();
    json out = json::array();
    out.swap(events_);
    return out;
}

void LoopbackHost::drop_events() {
    std::lock_guard lock(eventsMutex_);
    events_ = json::array();
}

void LoopbackHost::release_polls() {
    std::lock_guard lock(eventsMutex_);
    released_ = true;
    eventsReady_.notify_all();
}

namespace {

constexpr auto kPollLimit = std::chrono::seconds(20);
constexpr const char* kSecretHeader = "X-Tolvix-Secret";

bool same_secret(const std::string& given, const std::string& secret) {
    // Constant time over the secret's length, so the answer's timing says nothing about a near miss.
    unsigned char diff = given.size() == secret.size() ? 0 : 1;
    for (size_t i = 0; i < secret.size(); ++i)
        diff |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : ~secret[i]));
    return diff == 0;
}

// An answer's tree keeps its own key order (nlohmann::ordered_json) or sorts it (json).
template <class J>
void answer_json(httplib::Response& res, const J& value, int status = 200) {
    res.status = status;
    res.set_content(value.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The body as an object, read within the bridge's bounds like the window's argument text: empty means {}.
Result<json> body_object(const httplib::Request& req) { return shell::read_args(req.body); }

// The page's transport over fetch, and the event loop that feeds the bridge; only the page served from
// this host polls, so a blank or foreign document never takes its events.
std::string transport_script(const std::string& origin, const std::string& secret) {
    return "(function () {\n"
           "  var base = " + json(origin).dump() + ";\n"
           "  var secret = " + json(secret).dump() + ";\n"
           "  function post(path, body) {\n"
           "    return fetch(base + path, { method: 'POST', cache: 'no-store',\n"
           "      headers: { 'X-Tolvix-Secret': secret, 'Content-Type': 'application/json' },\n"
           "      body: JSON.stringify(body) });\n"
           "  }\n"
           "  function poll() {\n"
           "    post('/events', {})\n"
           "      .then(function (r) { if (r.status !== 200) throw new Error('HTTP ' + r.status); return r.json(); })\n"
           "      .then(function (events) {\n"
           "        events.forEach(function (e) {\n"
           "          if (typeof window.__TOLVIX_EMIT__ === 'function') window.__TOLVIX_EMIT__(e.event, e.payload);\n"
           "        });\n"
           "        poll();\n"
           "      }, function () { setTimeout(poll, 200); });\n"
           "  }\n"
           "  if (location.origin === base) setTimeout(poll, 0);\n"
           "  return function (cmd, args) {\n"
           "    return post('/ipc/' + encodeURIComponent(cmd), args).then(function (r) {\n"
           "      if (r.status !== 200) return { ok: false, error: 'HTTP ' + r.status };\n"
           "      return r.json();\n"
           "    });\n"
           "  };\n"
           "})()";
}

}  // namespace

Server::Server(const shell::AppContext& context, MainLoop& loop, LoopbackHost& host, shell::Router& router,
               lib::Application& app, std::string secret)
    : context_(context),
      loop_(loop),
      host_(host),
      router_(router),
      app_(app),
      secret_(std::move(secret)),
      http_(std::make_unique<httplib::Server>()) {
    // Long polls and idle kept-alive connections hold a thread each; enough threads that they never starve the calls.
    http_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The library counts this wait from the accept, for the first request too, so a client stalled by a busy
    // machine between connecting and sending must still be answered. stop() ends idle connections itself.
    http_->set_keep_alive_timeout(10);
    // Headers and body leave in separate writes; without this every answer waits for a delayed ACK.
    http_->set_tcp_nodelay(true);
}

Server::~Server() { stop(); }

Result<int> Server::bind(int port) {
    int bound = port == 0 ? http_->bind_to_any_port("127.0.0.1") : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    port_ = bound;
    origin_ = "http://127.0.0.1:" + std::to_string(bound);
    policy_ = context_.contentSecurityPolicy + " " + origin_;
    routes();
    return bound;
}

void Server::start() {
    thread_ = std::thread([this] { http_->listen_after_bind(); });
}

void Server::stop() {
    if (stopping_.exchange(true)) return;
    host_.release_polls();
    http_->stop();
    end_idle_connections();
    if (thread_.joinable()) thread_.join();
}

// The library keeps no list of its connections, and each idle one would hold the exit for the whole
// keep-alive wait; the process's own sockets on the served port are exactly those connections. Shutting a
// socket's reading side ends its wait for a request, but also fails the library's writes on it, so the
// connections whose answer is still on its way are left to finish.
void Server::end_idle_connections() {
    std::lock_guard lock(answeringMutex_);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) continue;
        if (ntohs(local.sin_port) != port_ || local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
        sockaddr_in peer{};
        size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
        if (answering_.contains(ntohs(peer.sin_port))) continue;
        ::shutdown(fd, SHUT_RD);
    }
}

std::optional<json> Server::on_main(std::function<json()> work) {
    auto promise = std::make_shared<std::promise<json>>();
    auto future = promise->get_future();
    loop_.post([promise, work = std::move(work)] { promise->set_value(work()); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // dropped by a stopped loop
    }
}

void Server::routes() {
    httplib::Server& s = *http_;

    // From the routing of a request to the end of its answer's write (the logger runs last).
    s.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        std::lock_guard lock(answeringMutex_);
        if (auto at = answering_.find(req.remote_port); at != answering_.end()) answering_.erase(at);
    });
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        {
            std::lock_guard lock(answeringMutex_);
            answering_.insert(req.remote_port);
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin_) {
            refuse(res, 403, "foreign origin");
            return R::Handled;
        }
        bool guarded = req.path.starts_with("/ipc/") || req.path == "/events" || req.path.starts_with("/control/");
        if (guarded && !same_secret(req.get_header_value(kSecretHeader), secret_)) {
            refuse(res, 401, "missing or wrong secret");
            return R::Handled;
        }
        return R::Unhandled;
    });

    s.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1];
        auto args = body_object(req);
        if (!args) return refuse(res, 400, args.error());
        auto outcome = std::make_shared<std::promise<shell::Outcome>>();
        auto answered = outcome->get_future();
        // The call's only copy goes to the main thread: should it be dropped there, dropping it answers.
        shell::Call call{name, std::move(*args),
                         shell::Responder(name, [outcome](shell::Outcome o) { outcome->set_value(std::move(o)); })};
        loop_.post([this, call = std::move(call)]() mutable { router_.handle(std::move(call), {"main", true}); });
        while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (stopping_) return refuse(res, 503, "the host is stopping");
        answer_json(res, answered.get().to_json());
    });

    s.Post("/events", [this](const httplib::Request&, httplib::Response& res) {
        answer_json(res, host_.take_events(kPollLimit));
    });

    auto main_answer = [](httplib::Response& res, std::optional<json> value) {
        value ? answer_json(res, *value) : refuse(res, 503, "the host is stopping");
    };

    s.Post("/control/dialog-answers", [this, main_answer](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        if (!body || !body->contains("answers") || !(*body)["answers"].is_array())
            return refuse(res, 400, "expected {\"answers\": [path or null, ...]}");
        std::vector<std::optional<std::string>> answers;
        for (const auto& a : (*body)["answers"]) {
            if (!a.is_string() && !a.is_null()) return refuse(res, 400, "an answer is a path or null");
            answers.push_back(a.is_string() ? std::optional(a.get<std::string>()) : std::nullopt);
        }
        main_answer(res, on_main([this, answers = std::move(answers)]() mutable {
            host_.add_dialog_answers(std::move(answers));
            return json::object();
        }));
    });

    s.Get("/control/dialogs", [this, main_answer](const httplib::Request&, httplib::Response& res) {
        main_answer(res, on_main([this] { return host_.dialogs(); }));
    });

    s.Get("/control/opened", [this, main_answer](const httplib::Request&, httplib::Response& res) {
        main_answer(res, on_main([this] { return host_.opened(); }));
    });

    s.Get("/control/state", [this, main_answer](const httplib::Request&, httplib::Response& res) {
        main_answer(res, on_main([this] { return host_.state(); }));
    });

    // What the process's C locale is, category by category, for the tests of the window's locale set-up.
    s.Get("/control/locale", [](const httplib::Request&, httplib::Response& res) {
        const auto name = [](int category) {
            const char* value = std::setlocale(category, nullptr);
            return std::string(value ? value : "");
        };
        answer_json(res, json{{"numeric", name(LC_NUMERIC)}, {"ctype", name(LC_CTYPE)}, {"messages", name(LC_MESSAGES)},
                              {"time", name(LC_TIME)}, {"collate", name(LC_COLLATE)}, {"monetary", name(LC_MONETARY)}});
    });

    s.Post("/control/close-request", [this, main_answer](const httplib::Request&, httplib::Response& res) {
        main_answer(res, on_main([this] {
            // The window's close button: a page that listens decides, otherwise the window goes.
            bool forwarded = router_.listening(shell::kCloseRequestedEvent);
            if (forwarded)
                host_.emit(shell::kCloseRequestedEvent, nullptr);
            else
                host_.close_window();
            return json{{"forwarded", forwarded}};
        }));
    });

    // A sending as the send operation would run it: the open campaign's flag and the progress record.
    s.Post("/control/sending", [this](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        if (!body || !body->value("running", json()).is_boolean()) return refuse(res, 400, "expected {\"running\": boolean}");
        const bool running = (*body)["running"].get<bool>();
        auto doc = app_.docState.lock();
        if (!doc) return refuse(res, 409, doc.error());
        if (**doc) (**doc)->sending = running;
        api::update_send_progress([running](std::optional<SendProgress>& progress) {
            if (running)
                progress = SendProgress{.phase = "send", .test = false, .scheduled = false, .done = 0, .total = 1000,
                                        .ok = 0, .batch = 1, .batches = 1};
            else
                progress.reset();
        });
        answer_json(res, json::object());
    });

    s.Post("/control/second-launch", [this, main_answer](const httplib::Request& req, httplib::Response& res) {
        auto body = body_object(req);
        const char* usage = "expected {\"args\": [text, ...], \"cwd\": text}";
        if (!body || !body->value("args", json()).is_array() || !body->value("cwd", json()).is_string())
            return refuse(res, 400, usage);
        std::vector<std::string> arguments{"tolvix"};
        for (const auto& a : (*body)["args"]) {
            if (!a.is_string()) return refuse(res, 400, usage);
            arguments.push_back(a.get<std::string>());
        }
        std::string cwd = (*body)["cwd"].get<std::string>();
        main_answer(res, on_main([this, arguments = std::move(arguments), cwd = std::move(cwd)] {
            lib::on_second_instance(app_, arguments, cwd);
            return json::object();
        }));
    });

    s.Get("/control/bridge.js", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(shell::page_bridge_script(transport_script(origin_, secret_)), "text/javascript; charset=utf-8");
    });

    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.path == "/" ? "/index.html" : req.path;
        auto body = context_.assets.read(path);
        if (!body) return refuse(res, 404, "not found");
        // A new page starts with no listener and no pending event, as in the window when a load commits.
        if (path == "/index.html")
            loop_.post([this] {
                router_.forget_listeners();
                host_.drop_events();
            });
        res.set_header("Content-Security-Policy", policy_);
        res.set_content(std::move(*body), std::string(shell::content_type(path)));
    });
}

}  // namespace tolvix::testhost
