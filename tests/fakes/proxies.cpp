/*
 * Runs real proxy programs as child processes. Each proxy's constructor makes a temporary folder,
 * takes a free port and calls start, which spawns the program and polls the port until a
 * connection succeeds. The base destructor ends the child and removes the folder.
 */
#include "proxies.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tolvix::fakes {

namespace fs = std::filesystem;

namespace {

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// mkdtemp writes the unique name over the XXXXXX in place, hence the mutable string.
fs::path temp_folder() {
    std::string pattern = (fs::temp_directory_path() / "tolvix-proxy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

// Port 0 lets the kernel choose; getsockname reads the choice back, and closing the socket frees
// the port for the proxy.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void ProxyProcess::start(const std::vector<std::string>& argv, int port) {
    port_ = port;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (folder_ / "output.log").string();
    // The actions run in order: stdout opens the log, then stderr becomes a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    // 200 tries, 25 ms apart, allow about five seconds.
    for (int i = 0; i < 200; ++i) {
        if (accepts(port)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error(argv[0] + " does not listen on its port");
}

ProxyProcess::~ProxyProcess() {
    // kill with -1 would signal every process the user may signal, so an unset pid_ is skipped.
    // This also runs when start throws in a derived constructor, as the base is already built.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
}

HttpProxy::HttpProxy(const std::string& user, const std::string& password) {
    folder_ = temp_folder();
    int port = free_port();
    fs::path conf = folder_ / "tinyproxy.conf";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // proxy starts.
    std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                        << "BasicAuth " << user << " " << password << "\nLogLevel Connect\n";
    // -d keeps tinyproxy in the foreground, so pid_ stays the proxy's own.
    start({"tinyproxy", "-d", "-c", conf.string()}, port);
}

Socks5Proxy::Socks5Proxy(const std::string& user, const std::string& password) {
    folder_ = temp_folder();
    int port = free_port();
    start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", user, "-P", password}, port);
}

}  // namespace tolvix::fakes
