#include "demo_account.h"

#include <chrono>
#include <ctime>

namespace tolvix::fakes {

using nlohmann::json;

namespace {

// A UTC time `days` from now, as the service writes its dates.
std::string in_days(int days) {
    std::time_t t = std::time(nullptr) + days * 86400;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT09:30:00Z", std::gmtime(&t));
    return text;
}

}  // namespace

void seed_demo(FakeService& service, FakeAccount& account) {
    account.onAccessToken = [&service](const std::string& token) { service.accept_token(token); };
    service.on("GET", "/user",
               Reply::json(200, {{"Email", "claire.martin@example.fr"},
                                 {"AccountName", "Boulangerie Martin (démo)"},
                                 {"TechnicalId", "TOL-20931"},
                                 {"Credits", 1250.5},
                                 {"CreditsValidBefore", in_days(365)},
                                 {"Rates", json::array({{{"Prefix", "33"}, {"Country", "FR"}, {"Price", 0.045}},
                                                        {{"Prefix", "336"}, {"Country", "FR"}, {"Price", 0.045}},
                                                        {{"Prefix", "32"}, {"Country", "BE"}, {"Price", 0.072}},
                                                        {{"Prefix", "41"}, {"Country", "CH"}, {"Price", 0.081}}})}}));
    service.on("GET", "/senders",
               Reply::json(200, {{"OK", json::array({"BOULANGERIE", {{"Name", "MARTIN"}}})},
                                 {"PENDING", json::array()},
                                 {"BLOCKED", json::array()}}));
    service.on("GET", "/scheduled",
               Reply::json(200, json::array({{{"SendingId", 90211},
                                              {"Campaign", "Galette des rois"},
                                              {"ScheduledDate", in_days(3)},
                                              {"Sender", "BOULANGERIE"},
                                              {"Recipients", 412}},
                                             {{"SendingId", 90212},
                                              {"Campaign", "Fête des mères"},
                                              {"ScheduledDate", in_days(12)},
                                              {"Sender", "MARTIN"},
                                              {"Recipients", 1280}}})));
    service.on("GET", "/history", Reply::json(200, {{"data", json::array()}}));
    service.on("GET", "/lists", Reply::json(200, json::array()));
    // A few hundred blocked numbers, for the blocklist screen and the row marking.
    static FakeBlocklists lists;
    for (int i = 0; i < 300; ++i) {
        const std::string tail = std::to_string(10000000 + i * 7919 % 90000000);
        lists.add(i % 5 == 4 ? "/bouncelist" : "/blacklist", "336" + tail.substr(tail.size() - 8),
                  "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 09:30:00",
                  i % 5 == 4 ? "detected" : i % 3 ? "sms" : "manual");
    }
    lists.attach(service);
    // Two contact lists of the account, with their descriptions and contacts (in place of none).
    service.on("GET", "/lists",
               Reply::json(200, json::array({{{"ListId", 501}, {"ListName", "Clients fidèles"}, {"NbContacts", 3}},
                                             {{"ListId", 502}, {"ListName", "Prospects salon 2025"}, {"NbContacts", 2}}})));
    service.on("GET", "/lists/501",
               Reply::json(200, {{"ListName", "Clients fidèles"},
                                 {"BaseFields", {"firstName", "lastName"}},
                                 {"ExtraFields", json::array({{{"key", "ville"}, {"label", "Ville"}}})}}));
    service.on("GET", "/lists/501/contacts",
               Reply::json(200, json::array({{{"phone", "0612345678"}, {"firstName", "Éloïse"}, {"lastName", "Martin"}, {"ville", "Lyon"}},
                                             {{"phone", "0698765432"}, {"firstName", "Hugo"}, {"lastName", "Bernard"}, {"ville", "Nantes"}},
                                             {{"phone", "0711223344"}, {"firstName", "Léa"}, {"lastName", "Petit"}, {"ville", "Lille"}}})));
    service.on("GET", "/lists/502", Reply::json(200, {{"ListName", "Prospects salon 2025"}, {"BaseFields", {"email"}}}));
    service.on("GET", "/lists/502/contacts",
               Reply::json(200, json::array({{{"phone", "0655443322"}, {"email", "marc@example.fr"}},
                                             {{"phone", "0744556677"}, {"email", "nina@example.fr"}}})));
    // Every valid number is accepted but for a few the service's own lists refuse, so that a send shows all
    // three outcomes.
    SendScript send;
    send.filtered = {{"+33600000013", "Blacklisted"}, {"+33600000042", "Blacklisted"}, {"+33700000001", "Landline"}};
    service.serve_send(std::move(send));
}

}  // namespace tolvix::fakes
