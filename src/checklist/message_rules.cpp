/*
 * Turns the campaign as read, plus the service's answer about senders, into the check list's
 * points about the message. add_message_items is the way in: it hands one output list to helpers
 * that each append their points, so the order of the calls is the order shown. The helpers share
 * nothing but that list and none reads what another has written. Nothing here asks the service:
 * the senders answer arrives already settled, as not checked, failed or JSON, and sender_status
 * reads the JSON. The length and sender helpers write a point on every path, the others only when
 * they have something to tell.
 */
#include "checklist/message_rules.h"

#include <algorithm>

#include "checklist/item.h"
#include "checklist/shorteners.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "message/functions_merge/fields.h"
#include "message/sending_message/links.h"
#include "message/sending_message/sending.h"
#include "message/smstext_length/smstext.h"

namespace tolvix::checklist {

namespace {

// The STOP mention a French recipient gets, so that the length counts it.
constexpr std::string_view kSampleNumber = "33600000000";

std::string digits(std::uint64_t n) { return std::to_string(n); }

// Copies the stretches between the fields and skips the fields themselves. The ranges are
// half-open and must come in text order without overlap, since field.begin - copied is unsigned
// and would wrap otherwise. With one field over bytes 8 to 16 of a 20-byte text, bytes 0 to 7 and
// 16 to 19 are kept.
std::string without_fields(std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (const auto& field : functions::find_fields(text)) {
        out.append(text.substr(copied, field.begin - copied));
        copied = field.end;
    }
    // The tail after the last field, or the whole text when there is no field.
    out.append(text.substr(copied));
    return out;
}

// Every point of these rules is built here, so that all of them fall under the same translated
// group. The statuses used are "ok", "info", "warn", "error" and "unknown".
CheckItem message_item(std::string id, std::string label, std::string status, std::string summary,
                       std::optional<std::string> fix = std::nullopt, std::optional<std::string> show = std::nullopt,
                       std::vector<std::string> details = {}) {
    return make_item(std::move(id), i18n::tr_string("Message"), std::move(label), std::move(status),
                     std::move(summary), std::move(fix), std::move(show), std::move(details));
}

// Measures the text with its merge fields taken out, as their values differ from one recipient to
// the next; the summary then says that fields are not counted. The STOP mention is appended before
// the analysis, because it takes up characters of the SMS too. The caller has already ruled out a
// blank text. Writes one "length" point, then at most one "encoding" point.
void add_length_and_encoding(std::vector<CheckItem>& out, const Message& message) {
    const auto mode = smstext::mode_of(message.encoding);
    const bool has_fields = !functions::find_fields(message.text).empty();
    const auto a = smstext::analyze(sending::append_stop(message, without_fields(message.text), kSampleNumber), mode);

    // The wording follows the character count alone: "SMS" reads the same for one or several, so
    // {parts} needs no form of its own.
    const bool one = i18n::singular(a.chars);
    const std::string chars = i18n::format_count(a.chars), parts = digits(a.parts);
    const std::string_view encoding = a.encoding == "gsm" ? "GSM" : "Unicode";
    const i18n::Placeholder values[] = {{"n", chars}, {"parts", parts}, {"encoding", encoding}};
    const std::string base =
        has_fields ? i18n::say(one ? "{n} caractère, {parts} SMS par destinataire en {encoding} (hors champs de fusion)."
                                   : "{n} caractères, {parts} SMS par destinataire en {encoding} (hors champs de fusion).",
                               values)
                   : i18n::say(one ? "{n} caractère, {parts} SMS par destinataire en {encoding}."
                                   : "{n} caractères, {parts} SMS par destinataire en {encoding}.",
                               values);
    std::string status = "ok";
    std::string summary = base;
    // The higher bound is tested first, since 9 parts would also pass the test for 4. So 3 parts
    // stay "ok", 4 to 8 give "warn" and 9 or more give "error". The "8" in the text is this bound
    // less one, and the two must change together.
    if (a.parts >= 9) {
        status = "error";
        summary = i18n::say("{summary} Au-delà de {max} SMS, il ne peut pas partir : raccourcissez le texte.",
                            {{"summary", base}, {"max", "8"}});
    } else if (a.parts >= 4) {
        status = "warn";
        summary = i18n::say("{summary} Chaque SMS est facturé : raccourcissez le texte pour réduire le coût.",
                            {{"summary", base}});
    }
    out.push_back(message_item("length", i18n::tr_string("Longueur"), status, std::move(summary), "message", "text"));

    const auto label = i18n::tr_string("Encodage");
    // Only in automatic mode is Unicode the result of particular characters, which can then be
    // named. With the encoding set by the user there is nothing to explain here.
    if (mode == smstext::Mode::automatic && a.encoding == "unicode") {
        // Characters that have a replacement come first, then those that have none; both kinds
        // push the message to Unicode.
        std::vector<std::string> listed;
        for (const auto& [c, replacement] : a.substitutions) listed.push_back(c);
        for (const auto& c : a.nonGsm) listed.push_back(c);
        // This is the list of characters, joined by spaces; it hides the outer chars, which is the
        // character count as text.
        std::string chars;
        for (const auto& c : listed) chars += (chars.empty() ? "" : " ") + c;
        // Without a GSM figure the current number of parts stands in, so the comparison below
        // fails and the point stays an "info". With 3 parts against 2 in GSM the point is a "warn"
        // saying 3 SMS instead of 2; with 1 against 1 it is an "info".
        const auto gsm = a.gsmParts.value_or(a.parts);
        if (gsm < a.parts) {
            const std::string cost =
                i18n::say(listed.size() == 1 ? "« {chars} » fait passer le message à {parts} SMS au lieu de {gsm} par "
                                               "destinataire."
                                             : "« {chars} » font passer le message à {parts} SMS au lieu de {gsm} par "
                                               "destinataire.",
                          {{"chars", chars}, {"parts", digits(a.parts)}, {"gsm", digits(gsm)}});
            // The replace button is named only when at least one character has a replacement;
            // otherwise removing the characters is the only way back to GSM.
            std::string summary =
                a.substitutions.empty()
                    ? i18n::say("{cost} Retirez ces caractères du texte pour revenir à {gsm} SMS.",
                                {{"cost", cost}, {"gsm", digits(gsm)}})
                    : i18n::say("{cost} Sous le texte, « Remplacer automatiquement » corrige ceux qui peuvent l'être.",
                                {{"cost", cost}});
            out.push_back(message_item("encoding", label, "warn", std::move(summary), "message", "text"));
        } else {
            out.push_back(message_item("encoding", label, "info",
                                       i18n::say("Message en Unicode à cause de « {chars} », sans SMS de plus.",
                                                 {{"chars", chars}}),
                                       "message", "text"));
        }
        // Leaving here keeps the list to a single "encoding" point.
        return;
    }
    // Reads the analysis of the text as it will be counted, which append_stop has already put in its GSM form for
    // a forced-GSM message: no character is then left to replace or remove, and this never fires.
    if (a.recommendAuto) {
        std::vector<std::string> details;
        for (const auto& c : a.nonGsm) details.push_back(i18n::say("« {c} » retiré", {{"c", c}}));
        for (const auto& [k, v] : a.substitutions) details.push_back(i18n::say("« {k} » → « {v} »", {{"k", k}, {"v", v}}));
        out.push_back(message_item("encoding", label, "warn",
                                   i18n::say("Encodage GSM imposé : des caractères seront remplacés ou retirés. Sous le "
                                             "texte, « Repasser en automatique » garde le message intact."),
                                   "message", "encoding", std::move(details)));
    }
}

// Writes at most one "fields" point. Fields without a column come first and end the function, so
// columns with empty cells are reported only once every field has its column.
void add_fields(std::vector<CheckItem>& out, const CheckContext& ctx) {
    const auto label = i18n::tr_string("Champs de fusion");
    if (!ctx.unknown_fields.empty()) {
        std::string fields;
        // The separator carries the opening braces, so that each name ends up in its own pair: Nom
        // and Ville give "{{Nom}}, {{Ville}}".
        for (const auto& f : ctx.unknown_fields) fields += (fields.empty() ? "{{" : ", {{") + f + "}}";
        out.push_back(message_item(
            "fields", label, "error",
            i18n::say("Champs sans colonne correspondante, ils partiraient tels quels : {fields}. Corrigez-les dans le "
                      "texte, ou ajoutez ces colonnes à la liste (Destinataires, « Colonnes »).",
                      {{"fields", fields}}),
            "message", "text"));
        return;
    }
    if (ctx.empty_fields.empty()) return;
    std::vector<std::string> details;
    // The counts are above 0 by the context's own rule, so testing for 1 is enough to choose the
    // singular. The details keep the order in which the text names the columns.
    for (const auto& [field, n] : ctx.empty_fields)
        details.push_back(i18n::say(n == 1 ? "{field} : vide pour {n} destinataire" : "{field} : vide pour {n} destinataires",
                                    {{"field", field}, {"n", i18n::format_count(n)}}));
    out.push_back(message_item("fields", label, "warn",
                               i18n::say("Des champs du message sont vides pour une partie des destinataires : "
                                         "complétez la liste (page Destinataires), ou prévoyez un texte de remplacement "
                                         "avec une fonction (Message, « Fonctions »)."),
                               "recipients", std::nullopt, std::move(details)));
}

// Sorts the links into two lists and reports one of them at most. A shortener's link usually lands
// in both, which does no harm: the second list is read only when the first is empty, so the error
// replaces the advice to shorten.
void add_links(std::vector<CheckItem>& out, const Message& message) {
    const auto links = sending::find_links(message.text);
    std::vector<std::string> shorteners, others;
    for (const auto& link : links) {
        if (is_shortener(link)) shorteners.push_back(link);
        // A link to the host of the STOP mention is left out, so that it alone never brings up the
        // advice to shorten links.
        if (sending::link_host(link) != sending::stop_link_host()) others.push_back(link);
    }
    const auto label = i18n::tr_string("Liens");
    if (!shorteners.empty())
        out.push_back(message_item("links", label, "error",
                                   i18n::say("Liens raccourcis par un service tiers : les opérateurs les bloquent et "
                                             "l'API refuse le message. Remettez l'adresse complète, puis utilisez "
                                             "« Raccourcir les liens » (Message)."),
                                   "message", "shorten", std::move(shorteners)));
    else if (!others.empty())
        out.push_back(message_item("links", label, "info",
                                   i18n::say("Raccourcir les liens fait gagner des caractères et permet de compter les "
                                             "clics : bouton « Raccourcir les liens » (Message)."),
                                   "message", "shorten", std::move(others)));
}

// A sender made only of white space counts as none. The sender and STOP points both rely on this
// test, so that they agree, and add_sender reads the optional's value only after it has passed.
bool has_custom_sender(const Message& message) {
    return message.sender && !i18n::trim_white_space(*message.sender).empty();
}

// Writes exactly one "sender" point, leaving at the first case that applies. The checks that need
// no connection come first, so a sender of the wrong form is an error even offline.
void add_sender(std::vector<CheckItem>& out, const Message& message, const Answer& senders) {
    const auto label = i18n::tr_string("Expéditeur");
    if (!has_custom_sender(message)) {
        out.push_back(message_item("sender", label, "info",
                                   message.allowReply
                                       ? i18n::say("Numéro court : vos destinataires pourront répondre (page Résultats, "
                                                   "Réponses).")
                                       : i18n::say("Numéro court, sans expéditeur personnalisé.")));
        return;
    }
    // The sender is checked and shown as entered; the trimmed copy served only to tell whether
    // there is one.
    const std::string& sender = *message.sender;
    if (auto problem = sending::check_sender(sender)) {
        out.push_back(message_item("sender", label, "error",
                                   i18n::say("{problem} Choisissez un autre expéditeur.", {{"problem", *problem}}),
                                   "message", "sender"));
        return;
    }
    // Not checked and failed both give "unknown" rather than "error": without an answer, nothing
    // is known against the sender. They must be handled before the std::get below, which throws
    // when the variant holds something else than JSON.
    if (std::holds_alternative<NotChecked>(senders)) {
        out.push_back(message_item("sender", label, "unknown", i18n::say("Non vérifié (hors connexion).")));
        return;
    }
    if (const auto* failed = std::get_if<Failed>(&senders)) {
        out.push_back(message_item("sender", label, "unknown",
                                   i18n::say("Vérification impossible : {e}", {{"e", failed->message}})));
        return;
    }
    // The status is optional, and an empty one equals none of the three texts, so a sender found
    // in no list falls through to the last branch, as not declared.
    const auto status = sender_status(std::get<nlohmann::json>(senders), sender);
    if (status == "ok") {
        out.push_back(message_item("sender", label, "ok", i18n::say("« {sender} » est validé.", {{"sender", sender}})));
    } else if (status == "pending") {
        // From here on the fix leads to the senders' page instead of the message, since the
        // account's declared senders are what matters.
        out.push_back(message_item(
            "sender", label, "error",
            i18n::say("« {sender} » attend la validation d'Dravem : il ne peut pas encore servir. Choisissez un "
                      "expéditeur validé, ou décochez « Personnaliser l'expéditeur » pour envoyer depuis le numéro "
                      "court.",
                      {{"sender", sender}}),
            "senders", "sender"));
    } else if (status == "blocked") {
        out.push_back(message_item("sender", label, "error",
                                   i18n::say("« {sender} » a été refusé (motif dans « Gérer mes expéditeurs ») : "
                                             "choisissez un autre expéditeur, ou décochez « Personnaliser "
                                             "l'expéditeur ».",
                                             {{"sender", sender}}),
                                   "senders", "sender"));
    } else {
        out.push_back(message_item("sender", label, "error",
                                   i18n::say("« {sender} » n'est pas déclaré sur votre compte : ajoutez-le (« Gérer mes "
                                             "expéditeurs »), ou choisissez-en un autre.",
                                             {{"sender", sender}}),
                                   "senders", "sender"));
    }
}

// The two strategies exclude each other, so one point at most comes out. A commercial message
// without a custom sender gets none.
void add_stop_or_strategy(std::vector<CheckItem>& out, const Message& message) {
    if (has_custom_sender(message) && message.strategy == "commercial") {
        out.push_back(message_item("stop", i18n::tr_string("Mention STOP"), "info",
                                   i18n::say("Ajoutée à chaque SMS : « STOP au {number} » (France), « STOP: {host} » "
                                             "ailleurs.",
                                             {{"number", sending::stop_short_number()},
                                              {"host", sending::stop_link_host()}})));
    } else if (message.strategy == "notification") {
        out.push_back(message_item("strategy", i18n::tr_string("Stratégie"), "info",
                                   i18n::say("Notification : réservée aux alertes et messages de service. Un usage "
                                             "commercial entraîne la suspension du compte : pour un message commercial, "
                                             "choisissez la stratégie « Commerciale »."),
                                   std::nullopt, "strategy"));
    }
}

// Touches ASCII letters only and ignores the locale, so the bytes of an accented UTF-8 letter pass
// through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The host must equal a listed one in full; a longer host that merely contains a listed one does
// not match.
bool is_shortener(std::string_view link) {
    return std::ranges::find(kShortenerHosts, sending::link_host(link)) != kShortenerHosts.end();
}

// An entry of another kind, or an object with neither key as text, leaves the name empty, which
// then matches only an empty sender.
bool sender_field(const nlohmann::json& entry, std::string_view sender) {
    std::string_view name;
    if (entry.is_string())
        name = entry.get_ref<const std::string&>();
    else if (entry.is_object()) {
        // "Sender" is read only when "Name" is missing or is not text, because the loop stops at
        // the first usable key.
        for (const char* key : {"Name", "Sender"})
            if (auto it = entry.find(key); it != entry.end() && it->is_string()) {
                // get_ref gives the string held by the entry itself, so the view stays valid; a
                // view on a copy would outlive it.
                name = it->get_ref<const std::string&>();
                break;
            }
    }
    // The sizes are compared first because std::equal, given only the start of the second range,
    // would read past the end of a shorter sender.
    return name.size() == sender.size() &&
           std::equal(name.begin(), name.end(), sender.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

// The order of the pairs decides when a sender stands in several lists: one in both OK and BLOCKED
// gives "ok". With only {"PENDING": [{"Name": "Boutique"}]}, the sender "BOUTIQUE" gives
// "pending".
std::optional<std::string> sender_status(const nlohmann::json& senders, std::string_view sender) {
    if (!senders.is_object()) return std::nullopt;
    for (const auto& [key, status] : {std::pair{"OK", "ok"}, {"PENDING", "pending"}, {"BLOCKED", "blocked"}}) {
        auto list = senders.find(key);
        // A missing list, or one that is not an array, is passed over and the remaining ones are
        // still read.
        if (list == senders.end() || !list->is_array()) continue;
        for (const auto& entry : *list)
            if (sender_field(entry, sender)) return std::string(status);
    }
    return std::nullopt;
}

// Appends to whatever the list already holds and clears nothing, so other rules can write to the
// same list before or after.
void add_message_items(std::vector<CheckItem>& out, const CheckContext& ctx, const ServiceChecks& checks) {
    const Message& message = ctx.message;
    // A text of white space alone counts as empty. Its single error takes the place of the length
    // and encoding points, while the rules below run all the same.
    if (i18n::trim_white_space(message.text).empty())
        out.push_back(message_item("text", i18n::tr_string("Texte du message"), "error",
                                   i18n::say("Le message est vide : saisissez le texte du SMS (page Message)."),
                                   "message", "text"));
    else
        add_length_and_encoding(out, message);
    add_fields(out, ctx);
    // One point per problem, so the id "functions" can occur several times in the list. The
    // problem texts were already worded when the context was read.
    for (const auto& problem : ctx.function_problems)
        out.push_back(message_item("functions", i18n::tr_string("Fonctions"), "error", problem, "message", "functions"));
    add_links(out, message);
    add_sender(out, message, checks.senders);
    add_stop_or_strategy(out, message);
}

}  // namespace tolvix::checklist
