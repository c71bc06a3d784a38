/*
 * Runs an HTTP server that records every GET, POST, PUT and DELETE and then picks a reply. Each
 * request is logged and counted under the mutex, then answered by a reply scripted for that call
 * number, a standing reply for the method and path, the model given to serve(), or a 404, in that
 * order. Tests script and inspect from their own thread while handlers run on the server's.
 */
#include "fake_peer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <strings.h>

namespace tolvix::fakes {

// Header names compare without regard to case, and the first match wins. Sizes are compared first,
// so a name that is merely a prefix of another doesn't match and the read stays within the view.
std::optional<std::string> PeerRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
    return std::nullopt;
}

std::optional<std::string> PeerRequest::param(std::string_view name) const {
    for (const auto& [n, v] : query)
        if (n == name) return v;
    return std::nullopt;
}

FakePeer::FakePeer(bool https) : server_(https) {
    // Requests cross into handle() as void pointers, so its declaration needs no httplib types;
    // handle() casts them back to exactly these two types.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); };
    auto& routes = server_.routes();
    routes.Get(".*", handler);
    routes.Post(".*", handler);
    routes.Put(".*", handler);
    routes.Delete(".*", handler);
    // Started last, once all the routes are in place.
    server_.start();
}

// Stops the server before the members its handlers use are destroyed.
FakePeer::~FakePeer() { server_.stop(); }

std::string FakePeer::base_url(const std::string& host) const { return server_.origin(host); }

void FakePeer::on(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    always_[{method, path}] = std::move(reply);
}

// Calls count from 1 for each method and path, so call 2 scripts the second request. The entry is
// not used up: after clear_log() the count restarts and it applies again.
void FakePeer::on_call(const std::string& method, const std::string& path, int call, Reply reply) {
    std::lock_guard lock(mutex_);
    once_[{method, path, call}] = std::move(reply);
}

void FakePeer::serve(std::function<std::optional<Reply>(const PeerRequest&)> model) {
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
}

std::vector<PeerRequest> FakePeer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

int FakePeer::calls(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find({method, path});
    return it == counts_.end() ? 0 : it->second;
}

void FakePeer::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
    counts_.clear();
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
    std::function<std::optional<Reply>(const PeerRequest&)> model;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(logged);
        // Counting and logging under one lock gives simultaneous requests distinct call numbers. A
        // missing entry starts at 0, so the first call is 1.
        const int call = ++counts_[{logged.method, logged.path}];
        if (auto one = once_.find({logged.method, logged.path, call}); one != once_.end()) reply = one->second;
        else if (auto all = always_.find({logged.method, logged.path}); all != always_.end()) reply = all->second;
        // Copied so that serve() can replace the model while this request is still using the old
        // one.
        model = model_;
    }
    // The model runs unlocked: it may be slow, or take its own lock, while other requests are logged.
    if (!reply && model) reply = model(logged);
    write_reply(reply.value_or(Reply::json(404, {{"message", "not found"}})), res);
}

std::string basic_credentials(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    // Base64 turns every three bytes, or part of three, into four characters, and EVP_EncodeBlock
    // adds a terminating NUL. For "a:b" that is 4 + 1 = 5 bytes; the resize to the returned
    // length, 4, drops the NUL.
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
