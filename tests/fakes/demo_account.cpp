/*
 * Fills the fakes with a small bakery's account. seed_demo gives one service its routes, with
 * seed_account_records supplying the account's own records; seed_demo_helloasso stands apart and
 * fills another fake. demo_rates supplies the price list of the profile, the sends and the cost
 * replies alike, so that they agree. Dates of the account records are counted from today, while
 * those of the blocklists are fixed.
 */
#include "demo_account.h"

#include <chrono>
#include <ctime>
#include <initializer_list>
#include <tuple>

#ifndef TOLVIX_SHORT_LINK_HOST
#error "TOLVIX_SHORT_LINK_HOST comes from the build (SHORT_LINK_HOST)"
#endif

namespace tolvix::fakes {

using nlohmann::json;

namespace {

// A UTC time `days` from now, as the service writes its dates.
std::string in_days(int days) {
    // The day comes from the clock, but the hour is always 09:30, so two calls with the same
    // number on one UTC day give the same text. A negative number gives a past day.
    std::time_t t = std::time(nullptr) + days * 86400;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT09:30:00Z", std::gmtime(&t));
    return text;
}

}  // namespace

json demo_rates() {
    json rates = json::array();
    for (const auto& [country, code, cost] : std::initializer_list<std::tuple<const char*, int, double>>{
             {"France", 33, 0.045}, {"Belgique", 32, 0.072}, {"Suisse", 41, 0.081}, {"Allemagne", 49, 0.075},
             {"Espagne", 34, 0.068}, {"Italie", 39, 0.07}, {"Luxembourg", 352, 0.095}, {"La Réunion", 262, 0.09},
             {"Guadeloupe", 590, 0.09}, {"Martinique", 596, 0.09}, {"Canada", 1, 0.05}, {"Royaume-Uni", 44, 0.062}})
        rates.push_back({{"Country", country}, {"CountryCode", code}, {"Cost", cost}});
    return rates;
}

void seed_account_records(FakeAccountRecords& records) {
    const json rates = demo_rates();
    records.set_user({{"Email", "claire.martin@example.fr"},
                      {"AccountName", "Boulangerie Martin (démo)"},
                      {"CompanyName", "Boulangerie Martin"},
                      {"TechnicalId", "TOL-20931"},
                      {"Credits", 1250.5},
                      {"CreditsValidBefore", in_days(365)},
                      {"Rates", rates}});
    records.add_sender("OK", "BOULANGERIE");
    records.add_sender("OK", "MARTIN");
    records.add_sender("PENDING", "MARTINPRO");
    records.add_sender("BLOCKED", "PROMO");
    records.refuse_sender("INFO", "Nom trop générique : choisissez un nom propre à votre activité.");
    // The costs of these three sendings follow the price for France: 412 * 0.045 = 18.54, 3 *
    // 0.045 = 0.135 and 1280 * 0.045 = 57.6. Keep them in step with demo_rates.
    records.add_scheduled({{"SendingId", 90211},
                           {"ScheduledDateTime", in_days(3)},
                           {"Campaign", "Galette des rois"},
                           {"Message", "La galette frangipane est de retour ! -10 % ce week-end avec ce SMS. STOP 36111"},
                           {"NbSMS", 412},
                           {"Cost", 18.54}});
    records.add_scheduled({{"SendingId", 90212},
                           {"ScheduledDateTime", in_days(1)},
                           {"Campaign", ""},
                           {"Message", "Votre commande est prête, à retirer en boutique dès 7 h."},
                           {"NbSMS", 3},
                           {"Cost", 0.135}});
    records.add_scheduled({{"SendingId", 90213},
                           {"ScheduledDateTime", in_days(12)},
                           {"Campaign", "Fête des mères"},
                           {"Message", "Pour la fête des mères, réservez votre entremets avant samedi. STOP 36111"},
                           {"NbSMS", 1280},
                           {"Cost", 57.6}});
    // Must match a scheduled id: this one stays in the list, so that cancelling it shows the 404.
    records.already_left(90212);
    // Four months of sendings from the three origins, each with its statuses and a few replies.
    static const char* const kSources[] = {"SOFTWARE", "APP", "API"};
    static const char* const kCampaigns[] = {"Offre de la semaine", "Galette des rois", "Nouveaux horaires", ""};
    static const char* const kFirst[] = {"Éloïse", "Hugo", "Léa", "Marc", "Nina", "Jules", "Inès", "Tom", "Zoé"};
    // Sending 1 went out 9 days ago and sending 12 went out 119 days ago. The remainders of i
    // spread the variants, with 5 to 8 recipients each.
    for (int i = 1; i <= 12; ++i) {
        const int recipients = 5 + i % 4;
        const std::string sentOn = in_days(-10 * i + 1);
        const char* campaign = kCampaigns[i % 4];
        // Index 3 of kCampaigns is the empty name, so sendings 3, 7 and 11 have no campaign and
        // get the order message, without a STOP notice.
        const std::string message = i % 4 == 3 ? "Votre commande est prête, à retirer en boutique dès 7 h."
                                               : "Cette semaine : baguette tradition offerte dès 15 € d'achat. STOP 36111";
        // Only sendings 5 and 10 have a ScheduledDate, one day before SentOn. A remainder of 2 by
        // 3 is the source "API", and those records have no sender.
        records.add_history({{"SendingId", 90100 + i},
                             {"SentOn", sentOn},
                             {"ScheduledDate", i % 5 == 0 ? json(in_days(-10 * i)) : json(nullptr)},
                             {"Source", kSources[i % 3]},
                             {"Campaign", *campaign ? std::string(campaign) + " " + std::to_string(i) : ""},
                             {"SampleMessage", message},
                             {"Sender", i % 3 == 2 ? json(nullptr) : json("BOULANGERIE")},
                             {"TotalRecipients", recipients},
                             {"TotalCost", recipients * 0.045}});
        for (int k = 0; k < recipients; ++k) {
            // In sending 7, recipients 0 and 7 fail and recipient 4 waits. The sum stays below 77,
            // so no recipient is both.
            const bool failed = (i + k) % 7 == 0, waiting = (i + k) % 11 == 0;
            // k stays below 10, so no two statuses share a number: i = 7 and k = 4 give
            // +33612345074.
            const std::string number = "+3361234" + std::to_string(5000 + i * 10 + k);
            const std::string token = "d" + std::to_string(i) + "-" + std::to_string(k);
            records.add_status({{"SendingId", 90100 + i},
                                {"Recipient", number},
                                {"Token", token},
                                {"Message", message},
                                {"StatusDesc", failed ? "Not delivered" : waiting ? "Waiting for delivery" : "Delivered"},
                                {"StatusDescFr", failed ? "Non remis" : waiting ? "En attente de remise" : "Remis"},
                                {"StatusUpdatedOn", sentOn},
                                {"SentOn", sentOn}});
            // Only the first two recipients of even sendings answer, the first with thanks and the
            // second with STOP. The token is that of the recipient's status, which ties the two
            // together; From is the number without its "+".
            if (k < 2 && i % 2 == 0)
                records.add_reply({{"SendingId", 90100 + i},
                                   {"Token", token},
                                   {"From", number.substr(1)},
                                   {"Message", k == 0 ? "Merci, je passe samedi. " + std::string(kFirst[i % 9])
                                                      : "STOP"},
                                   {"ReceivedOn", sentOn}});
        }
    }
}

void seed_demo(FakeService& service) {
    static FakeAccountRecords records;  // outlives the service, whose threads may still ask it
    // The comma expression makes the static's initialiser do the seeding, so it runs once per
    // process. Another call attaches the same records, with whatever changes earlier requests made
    // to them.
    static const bool seeded = (seed_account_records(records), true);
    (void)seeded;
    records.attach(service);
    service.on("GET", "/lists", Reply::json(200, json::array()));
    // A few hundred blocked numbers, for the blocklist screen and the row marking.
    static FakeBlocklists lists;
    for (int i = 0; i < 300; ++i) {
        // The remainder applies before the sum, and the result has eight digits: i = 1 gives
        // 10007919, hence 33610007919. Numbers do not repeat, as i * 7919 stays far below
        // 90000000.
        const std::string tail = std::to_string(10000000 + i * 7919 % 90000000);
        // Every fifth number goes to the bounce list, 60 of the 300. i = 12 is dated 2025-04-12;
        // the days run from 10 to 19, so every month has them.
        lists.add(i % 5 == 4 ? "/bouncelist" : "/blacklist", "336" + tail.substr(tail.size() - 8),
                  "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10) + " 09:30:00",
                  i % 5 == 4 ? "detected" : i % 3 ? "sms" : "manual");
    }
    lists.attach(service);
    // Two contact lists of the account, with their descriptions and contacts (in place of none).
    service.on("GET", "/lists",
               Reply::json(200, json::array({{{"ListId", 501}, {"ListName", "Clients fidèles"}, {"NbContacts", 3}},
                                             {{"ListId", 502}, {"ListName", "Prospects salon 2025"}, {"NbContacts", 2}}})));
    // These replies are written by hand and must agree: NbContacts is 3 for the three contacts
    // below, and "ville" stands in ExtraFields as well as in each contact.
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
    // Every number the price list covers is accepted but for a few the service's own lists refuse, so that a send
    // shows all three outcomes; each costs what "/cost" said it would.
    SendScript send;
    send.rates = demo_rates();
    send.filtered = {{"+33600000013", "Blacklisted"}, {"+33600000042", "Blacklisted"}, {"+33700000001", "Landline"}};
    // records is static, so the lambda needs no capture and stays valid after this function
    // returns. A send scheduled through the service then appears in GET "/scheduled".
    send.onScheduled = [](json sending) { records.add_scheduled(std::move(sending)); };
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
    // The service's own cost calculation, by the account's price list, against the account's credits.
    CostScript cost;
    // The same credit as in the profile of seed_account_records; change both together.
    cost.credits = 1250.5;
    cost.rates = demo_rates();
    service.serve_cost(std::move(cost));
    // Most of a send is delivered, a few SMS still wait or fail, and two recipients answer.
    service.serve_results({.pendingEvery = 7,
                           .failedEvery = 11,
                           .replies = {"Merci, je passe samedi matin.", "Est-ce que vous livrez le dimanche ?"}});
}

// The organisation's slug links the calls below: forms and items are filed under it, and items
// also under a form's type and slug. The form "soutien" gets no items.
void seed_demo_helloasso(FakeHelloasso& helloasso) {
    helloasso.add_client("demo-client", "demo-secret");
    helloasso.set_organizations(json::array({{{"organizationSlug", "club-des-voiles"}, {"name", "Club des voiles"}}}));
    helloasso.set_forms("club-des-voiles",
                        {{{"formSlug", "adhesion-2025"}, {"formType", "Membership"}, {"title", "Adhésion 2025"}},
                         {{"formSlug", "regate-de-printemps"}, {"formType", "Event"}, {"title", "Régate de printemps"}},
                         {{"formSlug", "soutien"}, {"formType", "Donation"}, {"title", "Soutenir le club"}}});
    static const char* const first[] = {"Éloïse", "Hugo", "Léa", "Nathan", "Inès", "Jules", "Chloé", "Louis", "Manon"};
    static const char* const last[] = {"Martin", "Bernard", "Petit", "Durand", "Leroy", "Moreau"};
    static const char* const sizes[] = {"S", "M", "L", "XL"};
    std::vector<json> items;
    for (int i = 0; i < 36; ++i) {
        // i = 0 gives 06 10 34 56 10 and i = 5 gives 06 15 34 56 45. Both varying groups stay at
        // two digits.
        std::string phone = "06 " + std::to_string(10 + i) + " 34 56 " + std::to_string(10 + (i * 7) % 90);
        if (i == 11) phone = "";
        if (i == 23) phone = "n/a";
        json fields = json::array({{{"name", "Taille du t-shirt"}, {"type", "ChoiceList"}, {"answer", sizes[i % 4]}}});
        // Every third registration repeats its phone in a custom field. 11 and 23 are not
        // multiples of 3, so the blank and the "n/a" do not get there.
        if (i % 3 == 0) fields.push_back({{"name", "Portable"}, {"type", "Phone"}, {"answer", phone}});
        // Registration 31 repeats the number of registration 0 in international form, so the
        // duplicate shows only once the two notations are brought together. Full names repeat too,
        // after 18 registrations.
        items.push_back(helloasso_item(first[i % 9], last[i % 6], i == 31 ? "+33 6 10 34 56 10" : phone, fields));
    }
    helloasso.set_items("club-des-voiles", "Membership", "adhesion-2025", items);
    helloasso.set_items("club-des-voiles", "Event", "regate-de-printemps",
                        {helloasso_item("Hugo", "Bernard", "06 98 76 54 32"), helloasso_item("Léa", "Petit", "07 81 22 33 44")});
}

}  // namespace tolvix::fakes
