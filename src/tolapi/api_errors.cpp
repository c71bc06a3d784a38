/*
 * Turns the outcome of an exchange into the JSON of a successful reply or into one message for the
 * user. map_api_error returns at the first match, so the order of its tests is part of its
 * behaviour: broken transfers, 2xx replies, the 401, the Reason in the body, then path and status,
 * and last a general text. AUTH_RETRY is a marker instead of a message; post_send compares against
 * it to decide on a repeat.
 */
#include "tolapi/api_errors.h"

#include "i18n/i18n.h"
#include "tolapi/reply_json.h"

namespace tolvix::tolapi {

using nlohmann::json;

namespace {

std::string quota_text() {
    return i18n::say(
        "Vérification des adresses suspendue jusqu'à demain : le plafond quotidien du compte est atteint. Les envois "
        "restent possibles.");
}

bool only_space(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

std::string not_json_reply() {
    return i18n::say("Réponse inattendue de l'API Tolvix (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être.");
}

// Each "Field" string is put back in its merge-field braces, so "ville" gives "{{ville}}". Entries
// of another shape are skipped, and order and duplicates are kept.
std::vector<std::string> collect_error_fields(const json& details) {
    std::vector<std::string> out;
    if (!details.is_array()) return out;
    for (const auto& e : details) {
        if (!e.is_object()) continue;
        auto f = e.find("Field");
        if (f != e.end() && f->is_string()) out.push_back("{{" + f->get<std::string>() + "}}");
    }
    return out;
}

Result<json> map_api_error(const HttpOutcome& o, std::string_view path) {
    if (o.failure && !o.headersDone) {
        if (o.failure->timeout) return fail(i18n::say("L'API Tolvix ne répond pas (délai dépassé)."));
        return fail(i18n::say("API Tolvix injoignable : {e}", {{"e", o.failure->text}}));
    }
    // Tested before the failure, since a 204 has no body that a late break could cut short.
    if (o.status == 204) return json(nullptr);
    if (o.failure) {
        if (o.failure->timeout)
            return fail(i18n::say("L'API Tolvix ne répond plus (délai dépassé pendant la lecture de la réponse)."));
        return fail(i18n::say("Réponse de l'API Tolvix interrompue : {e}", {{"e", o.failure->text}}));
    }
    if (o.status >= 200 && o.status <= 299) {
        // A 2xx reply with a blank body is a success without content, not a reply that fails to be
        // JSON.
        if (only_space(o.body)) return json(nullptr);
        auto value = read_reply_json(o.body);
        if (!value) return fail(not_json_reply());
        return std::move(*value);
    }

    // A refusal whose body is not JSON, such as a proxy's HTML page, becomes null here; reason and
    // message then stay empty and the status and path alone choose the text.
    json body = read_reply_json(o.body).value_or(json(nullptr));
    std::optional<std::string> reason;
    std::string message;
    // Points into body, so body must stay alive and unchanged while it is used.
    const json* details = nullptr;
    if (body.is_object()) {
        if (auto r = body.find("Reason"); r != body.end() && r->is_string()) reason = r->get<std::string>();
        if (auto m = body.find("Message"); m != body.end() && m->is_string()) message = m->get<std::string>();
        if (auto d = body.find("Details"); d != body.end()) details = &*d;
    }
    long status = o.status;
    if (status == 401) {
        // A new token would not help an unknown account, so this case gets a message; AUTH_RETRY
        // would make post_send refresh and repeat for nothing.
        if (reason == "ACCOUNT_NOT_FOUND")
            return fail(i18n::say("Le compte ouvert n'est pas connu de Tolvix. Contactez le support (Assistance, Support)."));
        return fail(std::string(AUTH_RETRY));
    }
    if (reason == "CHECK_QUOTA") return fail(quota_text());
    if (reason == "DATA_QUALITY")
        return fail(i18n::say("L'API refuse cette population : trop d'adresses invalides ou à risque. Nettoyez la liste "
                        "puis réessayez. ({message})",
                        {{"message", message}}));
    if (reason == "NOT_ENOUGH_CREDIT") return fail(i18n::say("Crédit insuffisant pour cet envoi."));
    if (reason == "UNKNOWN_MERGE_FIELDS") {
        std::string fields;
        if (details && details->is_array()) {
            for (const auto& f : collect_error_fields(*details)) fields += (fields.empty() ? "" : ", ") + f;
        }
        // When no field name could be read, the service's own message fills the gap in the
        // sentence.
        if (fields.empty()) fields = message;
        return fail(i18n::say("L'API refuse l'envoi : champs de fusion inconnus {fields}.", {{"fields", fields}}));
    }
    // Applies only without a Reason: a 429 that carries one not matched above goes on to the
    // general text.
    if (!reason && status == 429 && path == "/redlists/check") return fail(quota_text());
    // Here the service's message is shown as it came, up to status 499; a 5xx falls through to the
    // general text with its status.
    if ((path.starts_with("/senders") || path.starts_with("/domains")) && status <= 499 && !message.empty())
        return fail(message);
    // Statuses not listed here, such as a 409, fall through to the tests below.
    if (path.starts_with("/lists")) {
        if (status == 404) return fail(i18n::say("Cette liste n'existe plus dans « Mes listes » (supprimée depuis l'import ?)."));
        if (status == 502 || status == 503)
            return fail(i18n::say("« Mes listes » est momentanément inaccessible. Réessayez dans quelques minutes ; si cela "
                            "dure, contactez le support."));
        if (status == 400) return fail(i18n::say("« Mes listes » n'est pas encore disponible sur le serveur Tolvix."));
    }
    // "Sender" is compared as a code, not shown. On a "/senders" path it has already been returned
    // as a message above.
    if (status == 403 && message == "Sender")
        return fail(i18n::say("L'expéditeur choisi n'est pas validé sur votre compte (voir Compte > Expéditeurs)."));
    std::string statusText = std::to_string(status);
    if (!message.empty())
        return fail(i18n::say("L'API a refusé la demande {path} (HTTP {status}) : {message}",
                        {{"path", path}, {"status", statusText}, {"message", message}}));
    return fail(i18n::say("L'API a refusé la demande {path} (HTTP {status})", {{"path", path}, {"status", statusText}}));
}

}  // namespace tolvix::tolapi
