#include "fake_peer.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "test_ca.h"

namespace tolvix::fakes {

namespace {

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void write_reply(const Reply& reply, httplib::Response& res) {
    if (reply.hold) reply.hold->wait();
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    for (const auto& [n, v] : reply.headers) res.set_header(n, v);
    if (reply.bodyFault == Reply::BodyFault::drop || reply.bodyFault == Reply::BodyFault::cut) {
        auto body = std::make_shared<std::string>(reply.body.empty() ? std::string(64, ' ') : reply.body);
        res.set_content_provider(body->size(), reply.contentType, [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (!reply.body.empty()) res.set_content(reply.body, reply.contentType);
}

}  // namespace

std::string PeerRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequal(n, name)) return v;
    return {};
}

std::optional<std::string> PeerRequest::param(std::string_view name) const {
    for (const auto& [n, v] : query)
        if (n == name) return v;
    return std::nullopt;
}

FakePeer::FakePeer(bool https) : https_(https) {
    if (https) {
        const TestCa& ca = test_ca();
        auto s = std::make_unique<httplib::SSLServer>(ca.serverCert.c_str(), ca.serverKey.c_str());
        if (!s->is_valid()) throw std::runtime_error("the test certificate does not load");
        server_ = std::move(s);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake peer cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

FakePeer::~FakePeer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string FakePeer::base_url(const std::string& host) const {
    return std::string(https_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

void FakePeer::on(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    always_[path] = std::move(reply);
}

void FakePeer::on_call(const std::string& path, int call, Reply reply) {
    std::lock_guard lock(mutex_);
    once_[{path, call}] = std::move(reply);
}

void FakePeer::serve(std::function<Reply(const PeerRequest&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<PeerRequest> FakePeer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int FakePeer::calls(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

void FakePeer::handle(const void* request, void* response) {
    const auto& req = *static_cast<const httplib::Request*>(request);
    auto& res = *static_cast<httplib::Response*>(response);
    PeerRequest logged;
    logged.method = req.method;
    logged.path = req.path;
    // httplib keeps the target as sent; its query is the raw text after "?".
    if (auto q = req.target.find('?'); q != std::string::npos) logged.rawQuery = req.target.substr(q + 1);
    logged.query = decode_query(logged.rawQuery);
    for (const auto& [n, v] : req.headers) logged.headers.emplace_back(n, v);
    logged.body = req.body;
    std::optional<Reply> reply;
    std::function<Reply(const PeerRequest&)> responder;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(logged);
        const int call = ++counts_[logged.path];
        if (auto it = once_.find({logged.path, call}); it != once_.end()) reply = it->second;
        else if (auto a = always_.find(logged.path); a != always_.end()) reply = a->second;
        responder = responder_;
    }
    if (!reply && responder) reply = responder(logged);
    write_reply(reply.value_or(Reply::json(404, {{"error", "not found"}})), res);
}

std::string basic_credentials(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        reinterpret_cast<const unsigned char*>(plain.data()),
                                                        static_cast<int>(plain.size()))));
    return "Basic " + out;
}

Reply redirect_to(const std::string& location) {
    Reply r = Reply::text(302, "moved", "text/html");
    r.headers.emplace_back("Location", location);
    return r;
}

}  // namespace tolvix::fakes
