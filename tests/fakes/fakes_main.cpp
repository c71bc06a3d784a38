// tolvix-fakes: the fake SMS service and the fake account server on 127.0.0.1, for the browser tests and
// as a local stand-in of the real ones.
//
//   tolvix-fakes [--plain] [--demo] [--client-id ID] [--blacklist N] [--send [--send-hold N] [--send-fail N]]
//                [--results] [--account [--history-unreadable ID]] [--update] [--shops]
//
// HTTPS with a test authority made at start (its certificate file is printed), or plain HTTP with
// --plain (the application accepts http only for 127.0.0.1). --demo seeds the demo account and lets the
// service accept every token the account server issues. --blacklist N serves the blocklists with N numbers
// 33612000000, 33612000001… on the unsubscribed list, newest last. --send answers "/send" and "/cost" by each
// message's SMS at 0.045 an SMS to France, the only destination it takes (any other number is invalid), and
// "/send" filters +33600000013 as the service's own list would; "/cost" answers against 1,250.5 credits and
// "/user" with those credits and that French price; --send-hold N holds the reply of the N-th "/send" until the
// control is told to release it, --send-fail N answers the N-th "/send" with a 500.
// --results answers "/status" and "/replies" for what "/send" accepted: +33633333333 failed, the others
// delivered, and the first two recipients of each sending reply (the second over two lines).
// --account serves the demo account's records alone (credit and prices, senders, scheduled sendings, history);
// --history-unreadable ID fails the replies of every history period, so that each sending is read on its own,
// and the statuses of sending ID. With --demo, HelloAsso's API is played too, on a port of its own.
// --shops also serves a PrestaShop shop (key WSKEY0123456789), a WooCommerce site (ck_0123456789abcdef /
// cs_fedcba9876543210) and an E-deal API (token edeal-jeton-42) with a few customers each, whose addresses join
// the ready line as "prestashop", "woocommerce" and "edeal".
// Once ready it prints one JSON line
//   {"service": URL, "issuer": URL, "clientId": ID, "caFile": PATH or null, "control": URL,
//    "connectors": {"helloasso": URL} (with --demo)}
// and runs until SIGTERM or SIGINT, or until its standard input closes. The control (plain HTTP, for the
// tests) answers GET /counts with the calls of "/send" and "/cost" and what the service's log keeps ("kept":
// its requests, their bodies' bytes and the accepted recipients), and POST /release by releasing the held reply.
// --update also serves the maker's download server: a manifest offering 9.0.0 whose package does not match its
// signature; the line then carries "update" (the manifest's address) and "updatePubkey" (the key it is signed with).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "demo_account.h"
#include "fake_account.h"
#include "fake_edeal.h"
#include "fake_prestashop.h"
#include "fake_woocommerce.h"
#include "fake_helloasso.h"
#include "fake_service.h"
#include "fake_update.h"
#include "test_ca.h"

using namespace tolvix;

int main(int argc, char** argv) {
    bool plain = false, demo = false;
    int blacklist = -1;
    bool send = false;
    int sendHold = 0, sendFail = 0;
    bool accountRecords = false;
    std::string historyUnreadable;
    bool results = false;
    bool update = false;
    bool shops = false;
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
        } else if (a == "--send-hold" && i + 1 < argc) {
            sendHold = std::atoi(argv[++i]);
        } else if (a == "--send-fail" && i + 1 < argc) {
            sendFail = std::atoi(argv[++i]);
        } else if (a == "--results") {
            results = true;
        } else if (a == "--account") {
            accountRecords = true;
        } else if (a == "--history-unreadable" && i + 1 < argc) {
            historyUnreadable = argv[++i];
        } else if (a == "--update") {
            update = true;
        } else if (a == "--shops") {
            shops = true;
        } else {
            std::fprintf(stderr, "usage: tolvix-fakes [--plain] [--demo] [--client-id ID] [--blacklist N] [--send "
                                 "[--send-hold N] [--send-fail N]] [--results] [--account [--history-unreadable ID]] "
                                 "[--update] [--shops]\n");
            return 2;
        }
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const bool scripted = (blacklist >= 0 || send || accountRecords) && !demo;
    fakes::FakeService service(!plain);
    // A stand-in runs for hours: its log serves no one, and the statuses need the latest sendings only (a
    // million recipients is the largest campaign).
    service.keep_at_most({.requests = 1000, .bodyBytes = std::size_t{32} << 20, .recipients = 1'000'000});
    fakes::FakeAccount account(clientId, !plain, demo || scripted ? fakes::accepted_by(service) : fakes::AccessTokenSink());
    if (demo) fakes::seed_demo(service);
    std::optional<fakes::FakeHelloasso> helloasso;
    if (demo) fakes::seed_demo_helloasso(helloasso.emplace());
    static fakes::FakeBlocklists lists;  // outlives the service, whose threads may still ask it
    static fakes::FakeAccountRecords records;
    if (scripted && accountRecords) {
        fakes::seed_account_records(records);
        records.attach(service);
        if (!historyUnreadable.empty()) {
            const auto failure = fakes::Reply::json(500, {{"Message", "An error has occurred."}});
            records.fail_period("/replies", "", failure);
            records.fail_sending("/status", historyUnreadable, failure);
        }
    }
    if (scripted) {
        static const char* const sources[] = {"sms", "detected", "manual"};
        for (int i = 0; i < std::max(blacklist, 0); ++i)
            lists.add("/blacklist", std::to_string(33612000000LL + i),
                      "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 09:30:00", sources[i % 3]);
        lists.attach(service);
    }
    auto held = std::make_shared<fakes::Gate>();
    if (scripted && send) {
        // One price list for the desktop's estimate ("/user"), the service's calculation ("/cost") and the send.
        const auto rates = nlohmann::json::array({{{"CountryCode", "33"}, {"Country", "France"}, {"Cost", 0.045}}});
        fakes::SendScript script;
        script.rates = rates;
        script.filtered = {{"+33600000013", "Blacklisted"}};
        if (sendHold > 0) script.holdCall[sendHold] = held;
        service.serve_send(std::move(script));
        if (sendFail > 0)
            service.on_call("POST", "/send", sendFail,
                            fakes::Reply::json(500, {{"Message", "An error has occurred."}}));
        fakes::CostScript cost;
        cost.credits = 1250.5;
        cost.rates = rates;
        service.serve_cost(std::move(cost));
        service.on("GET", "/user", fakes::Reply::json(200, {{"Credits", 1250.5}, {"Rates", rates}}));
    }
    if (scripted && send && results)
        service.serve_results({.states = {{"+33633333333", "failed"}},
                               .replies = {"Merci, à samedi !", "Je passerai demain\nvers 10 h"}});
    httplib::Server control;
    control.Get("/counts", [&service](const httplib::Request&, httplib::Response& res) {
        const auto kept = service.kept();
        nlohmann::json counts = {{"send", service.calls("POST", "/send")},
                                 {"cost", service.calls("POST", "/cost")},
                                 {"kept", {{"requests", kept.requests},
                                           {"bodyBytes", kept.bodyBytes},
                                           {"recipients", kept.recipients}}}};
        res.set_content(counts.dump(), "application/json");
    });
    control.Post("/release", [held](const httplib::Request&, httplib::Response& res) {
        held->release();
        res.set_content("{}", "application/json");
    });
    const int controlPort = control.bind_to_any_port("127.0.0.1");
    std::thread controlThread([&control] { control.listen_after_bind(); });
    nlohmann::json ready = {{"service", service.base_url()},
                            {"issuer", account.issuer()},
                            {"clientId", clientId},
                            {"caFile", plain ? nlohmann::json(nullptr) : nlohmann::json(fakes::test_ca().caFile.string())},
                            {"control", "http://127.0.0.1:" + std::to_string(controlPort)}};
    std::unique_ptr<fakes::FakeUpdateServer> updates;
    std::unique_ptr<fakes::MinisignKey> updateKey;
    if (update) {
        updates = std::make_unique<fakes::FakeUpdateServer>();
        updateKey = std::make_unique<fakes::MinisignKey>();
        const std::string signedPackage = "the package as it was signed";
        updates->set("/pkg.zip", fakes::Reply::text(200, "the package as it was changed", "application/zip"));
        updates->set("/desktop/tolvix/latest.json",
                     fakes::Reply::json(200, {{"version", "9.0.0"},
                                              {"notes", "Corrections et nouveautés."},
                                              {"pub_date", "2026-12-16T10:00:00Z"},
                                              {"platforms", {{"linux-x86_64", {{"url", updates->url("/pkg.zip")},
                                                                               {"signature", fakes::base64(updateKey->sign(signedPackage, "version:9.0.0"))}}}}}}));
        ready["update"] = updates->url("/desktop/tolvix/latest.json");
        ready["updatePubkey"] = updateKey->public_key_base64();
    }
    std::unique_ptr<fakes::FakePrestashop> prestashop;
    std::unique_ptr<fakes::FakeWoocommerce> woocommerce;
    std::unique_ptr<fakes::FakeEdeal> edeal;
    if (shops) {
        prestashop = std::make_unique<fakes::FakePrestashop>();
        woocommerce = std::make_unique<fakes::FakeWoocommerce>();
        edeal = std::make_unique<fakes::FakeEdeal>();
        const char* const names[][2] = {{"Durand", "Éloïse"}, {"Martin", "Hugo"}, {"Bernard", "Chloé"}, {"Petit", "Léa"}};
        for (int i = 0; i < 4; ++i) {
            const std::string mobile = "06 12 34 56 7" + std::to_string(i);
            prestashop->customers.push_back({{"id", i + 1}, {"lastname", names[i][0]}, {"firstname", names[i][1]},
                                             {"optin", "1"}, {"newsletter", i < 3 ? "1" : "0"}, {"active", "1"}});
            prestashop->addresses.push_back({{"id", i + 1}, {"id_customer", std::to_string(i + 1)}, {"phone_mobile", mobile}});
            woocommerce->customers.push_back({{"id", i + 1}, {"first_name", names[i][1]}, {"last_name", names[i][0]},
                                              {"billing", {{"phone", mobile}, {"city", "Lyon"}}}});
            edeal->members["P1"].push_back({{"PpePerID:PerMobile", mobile}, {"PpePerID:PerName", names[i][0]}});
        }
        edeal->populations = {{{"PopID", "P1"}, {"PopName", "Clients fidèles"}}, {{"PopID", "P2"}, {"PopName", "Prospects"}}};
        ready["prestashop"] = prestashop->shop_url();
        ready["woocommerce"] = woocommerce->site_url();
        ready["edeal"] = edeal->api_url();
    }
    if (helloasso) ready["connectors"] = {{"helloasso", helloasso->base_url()}};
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
    held->release();  // a reply still held would keep the service from stopping
    control.stop();
    controlThread.join();
    std::fflush(nullptr);
    return 0;
}
