// Real proxies on loopback for the proxy tests: Debian's tinyproxy (HTTP, basic authentication) and
// microsocks (SOCKS5, user name and password), each started by the test and stopped with it.
#pragma once
#include <filesystem>
#include <string>
#include <sys/types.h>

#include <vector>

namespace tolvix::fakes {

class ProxyProcess {
public:
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;
    int port() const { return port_; }

protected:
    ProxyProcess() = default;
    // Starts the program and waits until it accepts connections on the port.
    void start(const std::vector<std::string>& argv, int port);
    pid_t pid_ = -1;
    int port_ = 0;
    std::filesystem::path folder_;
};

class HttpProxy : public ProxyProcess {
public:
    HttpProxy(const std::string& user, const std::string& password);
};

class Socks5Proxy : public ProxyProcess {
public:
    Socks5Proxy(const std::string& user, const std::string& password);
};

// A loopback port that was free a moment ago.
int free_port();

}  // namespace tolvix::fakes
