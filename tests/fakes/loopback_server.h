// The server under every fake: cpp-httplib on a free port of 127.0.0.1, HTTPS with the test authority's
// certificate or plain HTTP, listening on its own thread from `start` until `stop`.
#pragma once
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tolvix::fakes {

class LoopbackServer {
public:
    explicit LoopbackServer(bool https = true);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Where the owner adds its handlers, before `start`.
    httplib::Server& routes() { return *server_; }
    // Returns once the server accepts connections.
    void start();
    // The owner calls it first in its own destructor: a handler still running would reach members already gone.
    void stop();

    int port() const { return port_; }
    // "https://127.0.0.1:PORT" (or "http://"), no trailing "/"; another `host` names the same server as another
    // origin.
    std::string origin(const std::string& host = "127.0.0.1") const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_;
};

}  // namespace tolvix::fakes
