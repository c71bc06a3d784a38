// tolvix-fakes: the fake SMS service and the fake account server on 127.0.0.1, for the browser tests and
// as a local stand-in of the real ones.
//
//   tolvix-fakes [--plain] [--demo] [--client-id ID]
//
// HTTPS with a test authority made at start (its certificate file is printed), or plain HTTP with
// --plain (the application accepts http only for 127.0.0.1). --demo seeds the demo account and lets the
// service accept every token the account server issues. Once ready it prints one JSON line
//   {"service": URL, "issuer": URL, "clientId": ID, "caFile": PATH or null}
// and runs until SIGTERM or SIGINT, or until its standard input closes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "demo_account.h"
#include "fake_account.h"
#include "fake_service.h"
#include "test_ca.h"

using namespace tolvix;

int main(int argc, char** argv) {
    bool plain = false, demo = false;
    std::string clientId = "tolvix-desktop";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--plain") {
            plain = true;
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--client-id" && i + 1 < argc) {
            clientId = argv[++i];
        } else {
            std::fprintf(stderr, "usage: tolvix-fakes [--plain] [--demo] [--client-id ID]\n");
            return 2;
        }
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    fakes::FakeService service(!plain);
    fakes::FakeAccount account(clientId, !plain);
    if (demo) fakes::seed_demo(service, account);
    nlohmann::json ready = {{"service", service.base_url()},
                            {"issuer", account.issuer()},
                            {"clientId", clientId},
                            {"caFile", plain ? nlohmann::json(nullptr) : nlohmann::json(fakes::test_ca().caFile.string())}};
    std::printf("%s\n", ready.dump().c_str());
    std::fflush(stdout);

    std::thread([] {
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        kill(getpid(), SIGTERM);
    }).detach();
    int signal = 0;
    sigwait(&stop, &signal);
    std::fflush(nullptr);
    return 0;
}
