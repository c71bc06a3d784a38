#include "demo_account.h"

#include <chrono>
#include <ctime>

#ifndef TOLVIX_SHORT_LINK_HOST
#error "TOLVIX_SHORT_LINK_HOST comes from the build (SHORT_LINK_HOST)"
#endif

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
                                 {"Rates", json::array({{{"CountryCode", "33"}, {"Country", "France"}, {"Cost", 0.045}},
                                                        {{"CountryCode", 32}, {"Country", "Belgique"}, {"Cost", "0,072"}},
                                                        {{"CountryCode", "+41"}, {"Country", "Suisse"}, {"Cost", 0.081}}})}}));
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
    // Every valid number is accepted but for a few the service's own lists refuse, so that a send shows all
    // three outcomes.
    SendScript send;
    send.filtered = {{"+33600000013", "Blacklisted"}, {"+33600000042", "Blacklisted"}, {"+33700000001", "Landline"}};
    service.serve_send(std::move(send));
    // The writing help: one fixed proposal per action, and short links on the build's short-link host.
    static FakeAssistant assistant(TOLVIX_SHORT_LINK_HOST);
    assistant.attach(service);
    service.on("GET", "/ai/message",
               Reply::json(200, {{"Result", "Ce week-end, -20 % sur toute la boutique pour nos clients fidèles ! "
                                            "Rendez-vous en magasin samedi et dimanche."}}));
    service.on("GET", "/ai/tone",
               Reply::json(200, {{"Result", "Chère cliente, cher client, profitez de -20 % sur toute la boutique "
                                            "ce week-end. Au plaisir de vous accueillir !"}}));
    service.on("GET", "/ai/translate",
               Reply::json(200, {{"Result", "This weekend only: 20% off everything in store for our loyal "
                                            "customers!"}}));
    // The service's own cost calculation: every number at the French price, against the account's credits.
    CostScript cost;
    cost.credits = 1250.5;
    service.serve_cost(std::move(cost));
}

}  // namespace tolvix::fakes
