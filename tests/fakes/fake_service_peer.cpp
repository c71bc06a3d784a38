/*
 * Runs a loopback HTTP or HTTPS server on its own thread and passes every GET, POST, PUT and
 * DELETE to one handler. The handler logs the request and numbers it per method and path. It then
 * picks a reply in order: the one scripted for that call number, the one for every call, the
 * responder's answer, else a 404. The log, counts, scripts and responder are shared between test
 * and server threads under one mutex.
 */
#include "fake_service_peer.h"

#include <strings.h>

#include <stdexcept>

#include <httplib.h>

#include "test_ca.h"

namespace tolvix::fakes {

// Names compare without regard to case, as HTTP requires; `param` below compares exactly.
std::optional<std::string> ServiceRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

std::optional<std::string> ServiceRequest::param(const std::string& name) const {
    for (const auto& [n, v] : query)
        if (n == name) return v;
    return std::nullopt;
}

ServicePeer::ServicePeer(bool https) : https_(https) {
    if (https) {
        const TestCa& ca = test_ca();
        auto s = std::make_unique<httplib::SSLServer>(ca.serverCert.c_str(), ca.serverKey.c_str());
        if (!s->is_valid()) throw std::runtime_error("the test certificate does not load");
        server_ = std::move(s);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        ServiceRequest entry;
        entry.method = req.method;
        entry.path = req.path;
        // The query is cut from the raw target to keep its order and encoding: "/a?x=1&x=2" gives
        // "x=1&x=2", and `param("x")` then returns "1". Without a '?' it stays empty.
        if (auto q = req.target.find('?'); q != std::string::npos) entry.rawQuery = req.target.substr(q + 1);
        entry.query = decode_query(entry.rawQuery);
        for (const auto& [n, v] : req.headers) entry.headers.emplace_back(n, v);
        entry.body = req.body;
        Reply reply;
        std::function<std::optional<Reply>(const ServiceRequest&)> responder;
        bool scripted = false;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(entry);
            // Counting and lookup share one lock, so that two simultaneous calls cannot take the
            // same number. A new key starts at 0, so the first call is 1.
            const int n = ++counts_[{req.method, req.path}];
            if (auto one = once_.find({req.method, req.path, n}); one != once_.end()) {
                reply = one->second;
                scripted = true;
            } else if (auto all = always_.find({req.method, req.path}); all != always_.end()) {
                reply = all->second;
                scripted = true;
            }
            // Copied here and called after the lock is released, so a responder may itself use
            // this peer's methods without deadlock.
            responder = responder_;
        }
        if (!scripted) {
            auto served = responder ? responder(entry) : std::nullopt;
            reply = served ? *served : Reply::json(404, {{"message", "not found"}});
        }
        // Of the scripted reply, only the delay, status, headers, body and content type are
        // applied here.
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        for (const auto& [n, v] : reply.headers) res.set_header(n, v);
        if (!reply.body.empty()) res.set_content(reply.body, reply.contentType);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    // Binding before the thread starts makes the port known to `base_url` as soon as the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake peer cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

ServicePeer::~ServicePeer() {
    // `stop` ends the listening loop; without it the join would wait forever.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string ServicePeer::base_url() const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

void ServicePeer::on(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    always_[{method, path}] = std::move(reply);
}

void ServicePeer::on_call(const std::string& method, const std::string& path, int call, Reply reply) {
    std::lock_guard lock(mutex_);
    once_[{method, path, call}] = std::move(reply);
}

void ServicePeer::serve(std::function<std::optional<Reply>(const ServiceRequest&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<ServiceRequest> ServicePeer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int ServicePeer::calls(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find({method, path});
    return it == counts_.end() ? 0 : it->second;
}

void ServicePeer::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
    // Call numbers restart at 1, and `once_` is kept, so a reply set by `on_call` can match again.
    counts_.clear();
}

}  // namespace tolvix::fakes
