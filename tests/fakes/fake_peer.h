// An outside service played on 127.0.0.1 for the connectors' fakes (HTTPS with the test authority, or plain
// HTTP): replies scripted per method, path and call number over the service's own model, and a log of every
// request with its method, path, raw query, headers and body.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

    // The first header of that name (any case), or none: an absent header is not an empty one.
    std::optional<std::string> header(std::string_view name) const;
    // The first query value of that name, or none.
    std::optional<std::string> param(std::string_view name) const;
};

class FakePeer {
public:
    explicit FakePeer(bool https = true);
    ~FakePeer();
    FakePeer(const FakePeer&) = delete;
    FakePeer& operator=(const FakePeer&) = delete;

    // "https://127.0.0.1:PORT", no trailing "/"; `host` "localhost" names the same server as another origin.
    std::string base_url(const std::string& host = "127.0.0.1") const;
    int port() const { return server_.port(); }

    // Every call of that method and path (query left out), or only its n-th (1 = the first; it wins over `on`).
    // Scripted replies win over the model.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on_call(const std::string& method, const std::string& path, int call, Reply reply);
    // The service's model, asked what nothing scripted answers (a later call replaces it); none, or none
    // from it: 404.
    void serve(std::function<std::optional<Reply>(const PeerRequest&)> model);

    std::vector<PeerRequest> requests() const;
    int calls(const std::string& method, const std::string& path) const;
    // Forgets the log and the call counts, so that a second read is counted from 1 again.
    void clear_log();

private:
    void handle(const void* request, void* response);

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Reply> always_;
    std::map<std::tuple<std::string, std::string, int>, Reply> once_;
    std::map<std::pair<std::string, std::string>, int> counts_;
    std::vector<PeerRequest> log_;
    std::function<std::optional<Reply>(const PeerRequest&)> model_;
};

// "Basic " and base64 of "user:password", as an Authorization header carries it.
std::string basic_credentials(const std::string& user, const std::string& password);

// A 302 to `location`: what a service moved elsewhere answers.
Reply redirect_to(const std::string& location);

}  // namespace tolvix::fakes
