/*
 * Wraps a cpp-httplib server, plain or TLS, whose listening loop runs on its own thread. The owner
 * registers its routes, then calls start, which picks the port that origin reports.
 */
#include "loopback_server.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>

#include "test_ca.h"

namespace tolvix::fakes {

namespace {

std::unique_ptr<httplib::Server> make_server(bool https) {
    if (!https) return std::make_unique<httplib::Server>();
    const TestCa& ca = test_ca();
    auto s = std::make_unique<httplib::SSLServer>(ca.serverCert.c_str(), ca.serverKey.c_str());
    if (!s->is_valid()) throw std::runtime_error("the test certificate does not load");
    return s;
}

}  // namespace

LoopbackServer::LoopbackServer(bool https) : server_(make_server(https)), https_(https) {
    // Without it a reply's head and body wait for the client's delayed acknowledgement: 40 ms a request.
    server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake cannot bind 127.0.0.1");
    // The port is already bound, so the thread only listens; the wait below keeps an early stop
    // from coming before the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void LoopbackServer::stop() {
    server_->stop();
    // Without a thread to join this does nothing, so the destructor may call stop again after the
    // owner did.
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::origin(const std::string& host) const {
    return std::string(https_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

}  // namespace tolvix::fakes
