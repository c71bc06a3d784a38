// An outside web service played over HTTPS (or plain HTTP) on 127.0.0.1 for the connector fakes: replies
// scripted per route and call number, a model of the service answering the rest, and a log of every request
// with its headers.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "fake_service.h"

namespace tolvix::fakes {

struct PeerRequest {
    std::string method;
    std::string path;
    std::string rawQuery;                                      // as sent, order kept
    std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;

    // The first header of that name (case ignored), or "".
    std::string header(std::string_view name) const;
    // The first query value of that name, or none.
    std::optional<std::string> param(std::string_view name) const;
};

class FakePeer {
public:
    explicit FakePeer(bool https = true);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // "https://127.0.0.1:port"; `host` "localhost" names the same server as another origin.
    std::string base_url(const std::string& host = "127.0.0.1") const;
    int port() const { return port_; }

    // Every GET of that path (query left out), unless a call number has its own reply (1 = the first call).
    void on(const std::string& path, Reply reply);
    void on_call(const std::string& path, int call, Reply reply);
    // Answers what nothing scripted matches; none left: 404.
    void serve(std::function<Reply(const PeerRequest&)> responder);

    std::vector<PeerRequest> requests() const;
    int calls(const std::string& path) const;

private:
    void handle(const void* request, void* response);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> always_;
    std::map<std::pair<std::string, int>, Reply> once_;
    std::map<std::string, int> counts_;
    std::vector<PeerRequest> log_;
    std::function<Reply(const PeerRequest&)> responder_;
};

// "Basic " and base64 of "user:password", as an Authorization header carries it.
std::string basic_credentials(const std::string& user, const std::string& password);

// A 302 to `location`: what a service moved elsewhere answers.
Reply redirect_to(const std::string& location);

}  // namespace tolvix::fakes
