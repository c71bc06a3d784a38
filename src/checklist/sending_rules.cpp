/*
 * Writes the check list's points about the sending. add_sending_items goes through the test, the
 * commercial hours and the splitting of large sendings, then leaves coverage, credit and cost to
 * add_credits. The current time comes from the caller, so the same input gives the same points.
 * Costs and balance are compared as decimals, and the estimate's floating-point amounts are
 * converted first. The cost given by the service takes precedence over the local estimate whenever
 * it can be read.
 */
#include "checklist/sending_rules.h"

#include <date/tz.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "checklist/item.h"
#include "i18n/i18n.h"
#include "i18n/time_zone.h"
#include "message/functions_merge/fields.h"
#include "sending/cost.h"
#include "store/files/summary.h"

namespace tolvix::checklist {

namespace {

// The bound is included: 20000 selected recipients bring up the advice to split, 19999 do not.
constexpr std::int64_t kLargeSending = 20000;

CheckItem send_item(std::string id, std::string label, std::string status, std::string summary,
                    std::optional<std::string> fix = std::nullopt, std::optional<std::string> show = std::nullopt,
                    std::vector<std::string> details = {}) {
    return make_item(std::move(id), i18n::tr_string("Envoi"), std::move(label), std::move(status), std::move(summary),
                     std::move(fix), std::move(show), std::move(details));
}

// The time at which the hours are judged. A scheduled text that does not parse is treated like
// none at all and gives the current time. The parsed instant is cut down to whole seconds.
std::chrono::sys_seconds send_time(const std::optional<std::string>& scheduled, std::chrono::sys_seconds now) {
    if (scheduled)
        if (auto at = files::parse_rfc3339(*scheduled)) return std::chrono::floor<std::chrono::seconds>(at->instant);
    return now;
}

// The service writes the balance as a number or as a text, with either decimal mark; anything else is 0.
base::Decimal balance_of(const nlohmann::json& user) {
    if (!user.is_object()) return {};
    auto it = user.find("Credits");
    if (it == user.end()) return {};
    return base::Decimal::from_json(*it).value_or(base::Decimal());
}

// None unless the answer is an object whose "TotalCost" is a JSON number; a number written as text
// is not accepted here, unlike for the balance. A request that was skipped, that failed or whose
// reply was left unread thus leads the caller back to the estimate.
std::optional<base::Decimal> service_cost(const Answer& cost) {
    const auto* reply = std::get_if<nlohmann::json>(&cost);
    if (!reply || !reply->is_object()) return std::nullopt;
    auto it = reply->find("TotalCost");
    if (it == reply->end() || !it->is_number()) return std::nullopt;
    return base::Decimal::from_json(*it);
}

// Both the balance and the rates come from the user answer, so without it the function leaves one
// "unknown" credit point and writes nothing on coverage or cost.
void add_credits(std::vector<CheckItem>& out, const CheckContext& ctx, const ServiceChecks& checks) {
    const auto label = i18n::tr_string("Crédit");
    if (std::holds_alternative<NotChecked>(checks.user)) {
        out.push_back(send_item("credits", label, "unknown", i18n::say("Non vérifié (hors connexion).")));
        return;
    }
    if (const auto* failed = std::get_if<Failed>(&checks.user)) {
        out.push_back(send_item("credits", label, "unknown",
                                i18n::say("Vérification impossible : {e}", {{"e", failed->message}})));
        return;
    }
    const auto& user = std::get<nlohmann::json>(checks.user);
    const base::Decimal balance = balance_of(user);
    const auto estimate = sending::estimate(ctx.parts, sending::parse_rates(user));
    // Built with make_item because this point belongs to the recipients' group, not to the
    // sending's. It does not depend on the service's cost.
    if (const auto n = estimate.notCovered; n >= 1)
        out.push_back(make_item(
            "coverage", i18n::tr_string("Destinataires"), i18n::tr_string("Destinations"), "warn",
            i18n::say(n == 1 ? "{n} numéro vers des destinations non couvertes par votre compte : il sera écarté."
                             : "{n} numéros vers des destinations non couvertes par votre compte : ils seront écartés.",
                      {{"n", i18n::format_count(n)}}),
            std::nullopt, std::nullopt, estimate.notCoveredCountries));
    const auto by_service = service_cost(checks.cost);
    // The estimate's amounts are exact thousandths, which their shortest decimal text gives back.
    const auto exact = [](double shown) { return base::Decimal::from_double(shown).value_or(base::Decimal()); };
    const base::Decimal cost = by_service.value_or(exact(estimate.cost));
    // With nobody selected there is no credit point, though a failed cost request is still
    // reported below.
    if (ctx.selection.selected >= 1) {
        const std::string amounts[] = {credits_text(cost), credits_text(balance)};
        std::string summary = by_service ? i18n::say("Coût calculé par l'API : {cost} ; solde : {balance}.",
                                                     {{"cost", amounts[0]}, {"balance", amounts[1]}})
                                         : i18n::say("Coût estimé : {cost} ; solde : {balance}.",
                                                     {{"cost", amounts[0]}, {"balance", amounts[1]}});
        std::vector<std::string> details;
        for (const auto& d : estimate.byDestination)
            details.push_back(i18n::say("{country} : {sms} SMS, {cost}", {{"country", d.country},
                                                                         {"sms", i18n::format_count(d.sms)},
                                                                         {"cost", credits_text(exact(d.cost))}}));
        // A balance equal to the cost is enough. The exact amounts are compared, not the rounded
        // ones shown: 9.996 against 10.001 is an error although both read as 10.
        const bool short_of = balance < cost;
        out.push_back(send_item("credits", label, short_of ? "error" : "ok", std::move(summary),
                                short_of ? std::optional<std::string>("credits") : std::nullopt, std::nullopt,
                                std::move(details)));
    }
    // A failure of the cost request gets a point of its own, next to the credit point that then
    // shows the estimate. A request that was not made gets none.
    if (const auto* failed = std::get_if<Failed>(&checks.cost))
        out.push_back(send_item("cost", i18n::tr_string("Calcul du coût par l'API"), "unknown", failed->message));
}

}  // namespace

// Passes over a territory with no recipients, with no known time zone, or where the hour is
// allowed, and joins the others with commas. The map's ordering gives the order of codes.
std::optional<std::string> commercial_hours(const std::map<std::string, std::int64_t>& territories,
                                            std::chrono::sys_seconds at) {
    std::string who;
    for (const auto& [code, count] : territories) {
        if (count < 1) continue;
        const auto territory = i18n::territory_zone(code);
        if (!territory) continue;
        const date::time_zone* zone = nullptr;
        try {
            zone = date::locate_zone(territory->zone);
        } catch (const std::exception&) {
            continue;  // a system without that zone's data cannot tell the local time there
        }
        // A value means that the instant falls outside the allowed hours there, and carries the
        // local time to show.
        auto outside = functions::weekday_time_text({code, count, zone}, at);
        if (!outside) continue;
        const std::string phrase = i18n::tr_string(territory->phrase);
        std::string one = i18n::say(count == 1 ? "{n} destinataire {label} ({time} chez eux)"
                                               : "{n} destinataires {label} ({time} chez eux)",
                                    {{"n", i18n::format_count(count)}, {"label", phrase}, {"time", outside->text}});
        who += (who.empty() ? "" : ", ") + one;
    }
    if (who.empty()) return std::nullopt;
    return i18n::say("Envoi commercial hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) pour "
                     "{who} : la plateforme différera leur envoi au prochain créneau autorisé.",
                     {{"who", who}});
}

// Works in whole hundredths, so that no floating-point error reaches the text. 1.5 becomes 150,
// split into 1 and 50, and reads "1,50" in French or "1.50" in English; 3 becomes 300 and reads
// "3", without decimals.
std::string credits_text(base::Decimal amount) {
    const long long hundredths = amount.rounded(2).units() / (base::Decimal::kScale / 100);
    const long long whole = std::llabs(hundredths) / 100;
    const long long cents = std::llabs(hundredths) % 100;
    std::string number;
    if (cents == 0) {
        number = i18n::format_count(hundredths / 100);
    } else {
        // The sign is written apart, because the whole part of -0.50 is 0 and could not carry it.
        // The two digits are added one by one so that 5 hundredths read "05".
        number = (hundredths < 0 ? "-" : "") + i18n::format_count(whole) + (i18n::english() ? "." : ",") +
                 static_cast<char>('0' + cents / 10) + static_cast<char>('0' + cents % 10);
    }
    const long long shown = std::llabs(hundredths);
    // French keeps the singular below 2, so 1.99 is singular; English uses it for exactly 1. The
    // sign plays no part.
    const bool one = i18n::english() ? shown == 100 : shown < 200;
    return i18n::say(one ? "{amount} crédit" : "{amount} crédits", {{"amount", number}});
}

// One "test" point is always written. The last test's text must equal the current text byte for
// byte, so even an added space asks for a new test; a change of sender or strategy does not.
void add_sending_items(std::vector<CheckItem>& out, const CheckContext& ctx, const ServiceChecks& checks,
                       const std::optional<std::string>& scheduled, std::chrono::sys_seconds now) {
    const auto test_label = i18n::tr_string("SMS de test");
    if (!ctx.last_test_text)
        out.push_back(send_item("test", test_label, "warn",
                                i18n::say("Aucun SMS de test envoyé : envoyez-vous la campagne avant de la diffuser "
                                          "(Filtres & envoi, « Envoyer le test »)."),
                                "test", "testSend"));
    else if (*ctx.last_test_text == ctx.message.text)
        out.push_back(send_item("test", test_label, "ok", i18n::say("Un test a été envoyé avec ce message.")));
    else
        out.push_back(send_item("test", test_label, "warn",
                                i18n::say("Le message a changé depuis le dernier test : envoyez-vous un nouveau test "
                                          "(Filtres & envoi, « Envoyer le test »)."),
                                "test", "testSend"));

    // Hours matter only to the commercial strategy, and are judged at the planned time of sending,
    // not at the time of the check.
    if (ctx.message.strategy == "commercial")
        if (auto warning = commercial_hours(ctx.selection.territories, send_time(scheduled, now)))
            out.push_back(send_item("hours", i18n::tr_string("Horaires"), "warn", std::move(*warning)));

    if (const auto n = ctx.selection.selected; n >= kLargeSending && !ctx.batches.enabled)
        out.push_back(send_item("batches", i18n::tr_string("Envoi important"), "info",
                                i18n::say("{n} destinataires : un envoi de cette taille gagne à être découpé (Filtres & "
                                          "envoi, « Envoyer par tranches »).",
                                          {{"n", i18n::format_count(n)}}),
                                "send", "batches"));
    add_credits(out, ctx, checks);
}

}  // namespace tolvix::checklist
