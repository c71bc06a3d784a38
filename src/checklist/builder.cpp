/*
 * Turns the counts and settings of a campaign into the list of checks shown before sending.
 * `build` appends recipient, message and sending items, in that order, to one vector; the
 * recipient items are made here, the others by their own rule files. `run` goes through the same
 * `build` and keeps only errors and warnings, each tied to the step where it is dealt with. The
 * functions keep no state between calls, and their texts go through `i18n`, so they come out in
 * the language in force.
 */
#include "checklist/builder.h"

#include <sstream>

#include <date/date.h>

#include "checklist/item.h"
#include "checklist/message_rules.h"
#include "checklist/sending_rules.h"
#include "core/timefmt/timefmt.h"
#include "i18n/i18n.h"

namespace tolvix::checklist {

namespace {

std::string count_text(std::int64_t n) { return i18n::format_count(n); }

// The reasons a row is left out, in the order the summary and the details give them.
std::vector<std::string> reasons(const tolvix::Selection& s, bool with_sent_and_filters) {
    std::vector<std::string> out;
    if (s.invalid > 0)
        out.push_back(i18n::say(s.invalid == 1 ? "{n} numéro invalide" : "{n} numéros invalides",
                                {{"n", count_text(s.invalid)}}));
    if (s.duplicate > 0)
        out.push_back(i18n::say(s.duplicate == 1 ? "{n} doublon" : "{n} doublons", {{"n", count_text(s.duplicate)}}));
    if (s.blocked > 0) out.push_back(i18n::say("{n} désabonnés (STOP) ou NPAI", {{"n", count_text(s.blocked)}}));
    if (s.filtered > 0)
        out.push_back(i18n::say(s.filtered == 1 ? "{n} filtré par le serveur au dernier envoi"
                                                : "{n} filtrés par le serveur au dernier envoi",
                                {{"n", count_text(s.filtered)}}));
    // Without the flag, the list stops at what makes a row unable to receive the message; rows
    // already sent or filtered out are a matter of this campaign only.
    if (!with_sent_and_filters) return out;
    if (s.alreadySent > 0)
        out.push_back(i18n::say(s.alreadySent == 1 ? "{n} déjà envoyé" : "{n} déjà envoyés",
                                {{"n", count_text(s.alreadySent)}}));
    // The three filters are reported as one figure: 2 by colour, 3 by rules and 0 by limit give "5
    // écartés par les filtres".
    if (const auto left = s.byColor + s.byRules + s.byLimit; left > 0)
        out.push_back(i18n::say(left == 1 ? "{n} écarté par les filtres" : "{n} écartés par les filtres",
                                {{"n", count_text(left)}}));
    return out;
}

// The separator goes before each part except the first, so an empty list gives an empty text and a
// single part stands alone.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Returns exactly one item, from the first case that matches, so the order of the tests matters:
// each later one relies on the earlier ones having been ruled out.
CheckItem recipients_item(const CheckContext& ctx) {
    const auto& s = ctx.selection;
    const auto total = ctx.state_counts.total;
    // Fixes the identifier, group and title shared by the cases below, which supply only status,
    // summary, where to fix it, what to show there and details.
    auto item = [&](std::string status, std::string summary, std::optional<std::string> fix = std::nullopt,
                    std::optional<std::string> show = std::nullopt, std::vector<std::string> details = {}) {
        return make_item("recipients", i18n::tr_string("Destinataires"), i18n::tr_string("Destinataires retenus"),
                         std::move(status), std::move(summary), std::move(fix), std::move(show), std::move(details));
    };
    // Tested first so that a finished campaign is information and not an error. With 40 already
    // sent, 5 removed by rules and none selected, the answer is still "Rien de plus à envoyer".
    if (s.alreadySent > 0 && s.selected == 0)
        return item("info", i18n::say(s.alreadySent == 1
                                          ? "Rien de plus à envoyer : {n} destinataire a déjà reçu la campagne."
                                          : "Rien de plus à envoyer : {n} destinataires ont déjà reçu la campagne.",
                                      {{"n", count_text(s.alreadySent)}}));
    // Must precede the test of `invalid == total`: with an empty list both are 0, and the user
    // would be told to correct numbers that do not exist.
    if (s.selected == 0 && total == 0)
        return item("error",
                    i18n::say("La liste est vide : importez vos destinataires (page Destinataires, « Importer »)."),
                    "recipients", "import");
    if (s.selected == 0 && s.byColor + s.byRules + s.byLimit > 0)
        return item("error",
                    i18n::say("Aucun destinataire n'est retenu par les filtres actuels : assouplissez-les dans "
                              "Filtres & envoi."),
                    "send", "filters");
    // Reached only with a list that has rows, so equality means that every one of them is invalid.
    // The wording for a total of 1 speaks of the single number being typed.
    if (s.selected == 0 && s.invalid == total)
        return item("error",
                    total == 1 ? i18n::say("Pas encore de numéro valide : saisissez ou corrigez le numéro de "
                                           "téléphone (page Destinataires).")
                               : i18n::say("Aucun numéro valide dans la liste : saisissez ou corrigez les numéros de "
                                           "téléphone (page Destinataires)."),
                    "recipients");
    if (s.selected == 0) {
        // Rows already sent and rows removed by filters have returned above, so leaving them out
        // of the reasons loses nothing here.
        auto why = reasons(s, false);
        auto summary = i18n::say("Aucun destinataire de la liste ne peut recevoir le message : {reasons}.",
                                 {{"reasons", joined(why)}});
        // `why` may be moved only now, since the summary above was built from it.
        return item("error", std::move(summary), "recipients", std::nullopt, std::move(why));
    }
    // Even when all is well, the details list the rows left out, this time with those already sent
    // and filtered.
    return item("ok",
                i18n::say(s.selected == 1 ? "{n} destinataire" : "{n} destinataires", {{"n", count_text(s.selected)}}),
                "send", std::nullopt, reasons(s, true));
}

// The first 10 bytes of an ISO 8601 time stamp, its date; a shorter text, or one cut inside a character, whole.
std::string date_part(const std::string& text) {
    if (text.size() < 10) return text;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split
    // that character. In nine ASCII letters followed by "é", byte 10 is the second half of "é",
    // and the text comes back whole. The cast avoids a negative value where `char` is signed.
    if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return text;
    return text.substr(0, 10);
}

// The day of a stored time stamp as the page writes dates, in the account's zone; a text of another form keeps
// its date part as it stands.
std::string shown_date(const std::string& text) {
    // Two forms are tried in turn: an offset such as `+02:00`, then a final `Z`. The offset is
    // applied while parsing, so `instant` is in UTC either way.
    std::istringstream in(text);
    std::chrono::sys_time<std::chrono::milliseconds> instant;
    in >> date::parse("%FT%T%Ez", instant);
    if (in.fail()) {
        // The failed state has to be cleared or the second parse would read nothing; `str` then
        // puts the reading position back at the start of the text.
        in.clear();
        in.str(text);
        in >> date::parse("%FT%TZ", instant);
    }
    // The day can differ from the one written in the text: 2024-05-17T23:30:00Z shows as
    // 18/05/2024 in a zone two hours ahead of UTC. The pattern itself is translatable.
    if (!in.fail()) return timefmt::format_in_zone(instant, i18n::tr_ctx("jour", "%d/%m/%Y"));
    return date_part(text);
}

// Puts the general verdict on recipients first, then one item for each particular that applies.
// Several may appear together, unlike the cases of `recipients_item`.
void add_recipient_items(std::vector<CheckItem>& out, const CheckContext& ctx) {
    const auto& s = ctx.selection;
    const auto group = i18n::tr_string("Destinataires");
    out.push_back(recipients_item(ctx));
    // When nobody is selected and all rows are invalid, `recipients_item` has its own error for
    // it, and a warning would say the same twice. So 3 invalid of 3 with none selected adds
    // nothing here, while 3 of 10 adds the warning.
    if (s.invalid >= 1 && (s.selected != 0 || s.invalid != ctx.state_counts.total))
        out.push_back(make_item(
            "invalid", group, i18n::tr_string("Numéros invalides"), "warn",
            i18n::say(s.invalid == 1 ? "{n} numéro invalide : il ne recevra rien. Pour le corriger ou le retirer : "
                                       "Destinataires, « Vérifier / nettoyer »."
                                     : "{n} numéros invalides : ils ne recevront rien. Pour les corriger ou les "
                                       "retirer : Destinataires, « Vérifier / nettoyer ».",
                      {{"n", count_text(s.invalid)}}),
            "invalid", "clean"));
    // Counted over the list's states rather than the selection, and left out when the user allows
    // duplicates, since none is then set aside.
    if (const auto d = ctx.state_counts.duplicate; d >= 1 && !ctx.filters.allowDuplicates)
        out.push_back(make_item("duplicates", group, i18n::tr_string("Doublons"), "info",
                                i18n::say(d == 1 ? "{n} doublon écarté : un seul SMS par numéro."
                                                 : "{n} doublons écartés : un seul SMS par numéro.",
                                          {{"n", count_text(d)}}),
                                "recipients"));
    // The voice option changes both the wording and the severity: with it, landlines are reached
    // by a call and the item only informs; without it, they receive nothing and the item warns.
    // Both versions lead to the same option.
    if (const auto n = s.landlines; n >= 1) {
        const bool voice = ctx.message.vocalization;
        std::string summary =
            voice ? i18n::say(n == 1 ? "{n} numéro de fixe en France métropolitaine : il recevra le message en appel "
                                       "vocal."
                                     : "{n} numéros de fixes en France métropolitaine : ils recevront le message en "
                                       "appel vocal.",
                              {{"n", count_text(n)}})
                  : i18n::say(n == 1 ? "{n} numéro de fixe en France métropolitaine : il ne recevra rien. Pour le "
                                       "joindre en appel vocal, cochez « Appel vocal pour les numéros fixes français » "
                                       "(page Message)."
                                     : "{n} numéros de fixes en France métropolitaine : ils ne recevront rien. Pour "
                                       "les joindre en appel vocal, cochez « Appel vocal pour les numéros fixes "
                                       "français » (page Message).",
                              {{"n", count_text(n)}});
        out.push_back(make_item("landlines", group, i18n::tr_string("Numéros de fixes"), voice ? "info" : "warn",
                                std::move(summary), "message", "vocalization"));
    }
    if (ctx.list_source) {
        const std::string date = shown_date(ctx.list_source->date);
        out.push_back(make_item(
            "source", group, i18n::tr_string("Liste reliée"), "info",
            i18n::say("Liste reliée à « {label} » (mise à jour : {date}).",
                      {{"label", ctx.list_source->label}, {"date", date}}),
            "recipients"));
    }
}

}  // namespace

// The order of the three calls is the order of the items in the result. `scheduled` and `now`
// matter only to the sending items, while `checks` serves the message items as well.
std::vector<CheckItem> build(const CheckContext& ctx, const ServiceChecks& checks,
                             const std::optional<std::string>& scheduled, std::chrono::sys_seconds now) {
    std::vector<CheckItem> out;
    add_recipient_items(out, ctx);
    add_message_items(out, ctx, checks);
    add_sending_items(out, ctx, checks, scheduled, now);
    return out;
}

// Takes no service results and no scheduled time: `build` gets an empty `ServiceChecks` and no
// date, so the steps come from the context and `now` alone.
std::vector<CheckStep> run(const CheckContext& ctx, std::chrono::sys_seconds now) {
    const std::string recipients = i18n::tr_string("Destinataires");
    const std::string send = i18n::tr_string("Envoi");
    std::vector<CheckStep> out;
    for (auto& item : build(ctx, ServiceChecks{}, std::nullopt, now)) {
        // Drops "ok" and "info" items, which ask nothing of the user. A new status would be
        // dropped too unless added here.
        if (item.status != "error" && item.status != "warn") continue;
        // Groups are compared by their translated text, so the item makers must use the same
        // source strings, "Destinataires" and "Envoi". An item of any other group falls to the
        // "message" step. This has to come before the moves below, which empty the item's other
        // fields.
        std::string step = item.group == recipients ? "recipients" : item.group == send ? "send" : "message";
        out.push_back(CheckStep{std::move(step), std::move(item.id), std::move(item.status), std::move(item.summary),
                                std::move(item.fix), std::move(item.show)});
    }
    return out;
}

}  // namespace tolvix::checklist
