// A loopback HTTPS peer for the connectors' fakes: replies scripted per method, path and call number (status,
// headers, body, delay) over the service's own behaviour, and a log of every request with its method, path,
// raw query (order kept), headers and body.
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

struct ServiceRequest {
    std::string method;
    std::string path;
    std::string rawQuery;
    std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
    std::vector<std::pair<std::string, std::string>> headers;  // as received
    std::string body;

    // The first header of that name (any case), or none.
    std::optional<std::string> header(const std::string& name) const;
    // The first query value of that name, or none.
    std::optional<std::string> param(const std::string& name) const;
};

class ServicePeer {
public:
    explicit ServicePeer(bool https = true);
    ~ServicePeer();
    ServicePeer(const ServicePeer&) = delete;
    ServicePeer& operator=(const ServicePeer&) = delete;

    // "https://127.0.0.1:PORT/"
    std::string base_url() const;

    // Every call of that method and path, or only its n-th (1 = the first; it wins over `on`). Scripted
    // replies win over the service's behaviour.
    void on(const std::string& method, const std::string& path, Reply reply);
    void on_call(const std::string& method, const std::string& path, int call, Reply reply);
    // The service's behaviour; none answers 404.
    void serve(std::function<std::optional<Reply>(const ServiceRequest&)> responder);

    std::vector<ServiceRequest> requests() const;
    int calls(const std::string& method, const std::string& path) const;
    void clear_log();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Reply> always_;
    std::map<std::tuple<std::string, std::string, int>, Reply> once_;
    std::map<std::pair<std::string, std::string>, int> counts_;
    std::vector<ServiceRequest> log_;
    std::function<std::optional<Reply>(const ServiceRequest&)> responder_;
};

}  // namespace tolvix::fakes
