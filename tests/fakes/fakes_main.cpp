// tolvix-fakes: the fake SMS service and the fake account server on 127.0.0.1, for the browser tests and
// as a local stand-in of the real ones.
//
//   tolvix-fakes [--plain] [--demo] [--client-id ID] [--blacklist N] [--send] [--results]
//
// HTTPS with a test authority made at start (its certificate file is printed), or plain HTTP with
// --plain (the application accepts http only for 127.0.0.1). --demo seeds the demo account and lets the
// service accept every token the account server issues. --blacklist N serves the blocklists with N numbers
// 33612000000, 33612000001… on the unsubscribed list, newest last. --send answers "/send", accepting every
// valid number but +33600000013, which the service's own list filters. --results answers "/status" and
// "/replies" for what "/send" accepted: +33633333333 failed, the others delivered, and the first two
// recipients of each sending reply (the second over two lines). Once ready it prints one JSON line
//   {"service": URL, "issuer": URL, "clientId": ID, "caFile": PATH or null}
// and runs until SIGTERM or SIGINT, or until its standard input closes.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    int blacklist = -1;
    bool send = false;
    bool results = false;
    std::string clientId = "tolvix-desktop";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--plain") {
            plain = true;
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--client-id" && i + 1 < argc) {
            clientId = argv[++i];
        } else if (a == "--blacklist" && i + 1 < argc) {
            blacklist = std::atoi(argv[++i]);
        } else if (a == "--send") {
            send = true;
        } else if (a == "--results") {
            results = true;
        } else {
            std::fprintf(stderr, "usage: tolvix-fakes [--plain] [--demo] [--client-id ID] [--blacklist N] [--send] [--results]\n");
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
    static fakes::FakeBlocklists lists;  // outlives the service, whose threads may still ask it
    const bool scripted = (blacklist >= 0 || send) && !demo;
    if (scripted) {
        static const char* const sources[] = {"sms", "detected", "manual"};
        for (int i = 0; i < std::max(blacklist, 0); ++i)
            lists.add("/blacklist", std::to_string(33612000000LL + i),
                      "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 09:30:00", sources[i % 3]);
        lists.attach(service);
    }
    if (scripted && send) {
        fakes::SendScript script;
        script.filtered = {{"+33600000013", "Blacklisted"}};
        service.serve_send(std::move(script));
    }
    if (scripted && send && results)
        service.serve_results({.states = {{"+33633333333", "failed"}},
                               .replies = {"Merci, à samedi !", "Je passerai demain\nvers 10 h"}});
    if (scripted) account.onAccessToken = [&service](const std::string& token) { service.accept_token(token); };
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
