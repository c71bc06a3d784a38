/*
 * Signs in to Weezevent, lists the account's events and turns one event's participants into rows
 * for staging. Listing and importing both start with weezevent_token, whose session gives
 * weezevent_get the key, token and client for each data request. The import reads its pages to the
 * end before mapping a participant, then passes one PhoneDedupe through map_weezevent_participant,
 * so a number taken by one row is closed to later ones. A failure comes back as a message in
 * Result and ends the operation at once, without partial results.
 */
#include "connectors/weezevent.h"

#include <algorithm>

#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"

namespace tolvix::connectors {

namespace {

using nlohmann::json;

constexpr std::string_view kService = "Weezevent";

std::string trim(std::string_view text) { return std::string(i18n::trim_white_space(text)); }

std::string error_status(long status) {
    return i18n::say("Weezevent a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

// Works on the text field_text makes of the member, so JSON true, the number 1 and the text "1"
// all give "Oui"; anything else, a missing member included, gives "Non".
std::string yes_no(const json& participant, std::string_view key) {
    const std::string text = field_text(participant, key);
    return text == "true" || text == "1" ? "Oui" : "Non";
}

}  // namespace

// Key and user are trimmed before the emptiness test, so blanks alone count as missing. The
// password is tested and sent as typed, its spaces included.
Result<WeezeventSession> weezevent_token(std::string_view api_key, std::string_view user, std::string_view password,
                                         const WeezeventConfig& config) {
    std::string key = trim(api_key);
    const std::string name = trim(user);
    if (password.empty() || key.empty() || name.empty())
        return fail(i18n::say("Indiquez la clé d'API, l'utilisateur et le mot de passe Weezevent."));
    WeezeventSession session{std::move(key), {}, http_client(config.timeout), config};
    tolapi::HttpRequest request;
    request.method = "POST";
    request.url = config.baseUrl + "auth/access_token";
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    // The key was moved into the session above, so it must be read from there: the local `key` no
    // longer holds it.
    request.body =
        tolapi::form_pairs({{"username", name}, {"password", std::string(password)}, {"api_key", session.apiKey}});
    ApiReply reply = api_exchange(session.client, request);
    if (reply.outcome.failure) return fail(unreachable(kService, reply.outcome.failure->text, request.url));
    const long status = reply.outcome.status;
    std::string token = field_text(reply.json, "accessToken");
    // Success takes both a 2xx status and a token. A 200 without "accessToken" also passes by the
    // 4xx branch below and ends as the "HTTP 200" error.
    if (status >= 200 && status <= 299 && !token.empty()) {
        session.token = std::move(token);
        return session;
    }
    if (status >= 400 && status <= 499)
        return fail(i18n::say(
            "Weezevent refuse ces identifiants : vérifiez la clé d'API, l'utilisateur et le mot de passe."));
    return fail(error_status(status));
}

// Puts the session's key and token ahead of the caller's pairs, then sorts the reply into
// transport failure, refusal, unreadable body or parsed JSON.
Result<json> weezevent_get(const WeezeventSession& session, std::string_view path, const QueryPairs& query) {
    QueryPairs pairs{{"api_key", session.apiKey}, {"access_token", session.token}};
    pairs.insert(pairs.end(), query.begin(), query.end());
    tolapi::HttpRequest request;
    request.url = join_address(session.config.baseUrl, path, pairs);
    request.headers = {"Accept: application/json"};
    ApiReply reply = api_exchange(session.client, request);
    // This address carries the key and the token, so the client's text has to pass through
    // unreachable, which cuts them out, before it becomes a message.
    if (reply.outcome.failure) return fail(unreachable(kService, reply.outcome.failure->text, request.url));
    const long status = reply.outcome.status;
    if (status == 401 || status == 403) return fail(i18n::say("Weezevent refuse l'accès à ces données."));
    if (status >= 200 && status <= 299) {
        if (!reply.readable) return fail(i18n::say("Réponse de Weezevent illisible."));
        // A member of a local is not moved implicitly on return; without std::move the whole reply
        // would be copied.
        return std::move(reply.json);
    }
    return fail(error_status(status));
}

std::optional<WeezeventEvent> weezevent_event_fields(const json& event) {
    // The values fill the struct by position, so their order must follow its declaration. A
    // missing "sales_status" or "date" object leaves an empty text; a start of "2024-05-17 20:00"
    // is cut to "2024-05-17".
    WeezeventEvent e{field_text(event, "id"), field_text(event, "name"), field_text(event, "participants"),
                     field_text(field_or_null(event, "sales_status"), "libelle_status"),
                     first_chars(field_text(field_or_null(event, "date"), "start"), 10)};
    if (e.id.empty()) return std::nullopt;
    return e;
}

Result<std::vector<WeezeventEvent>> weezevent_events(std::string_view api_key, std::string_view user,
                                                     std::string_view password, bool with_closed,
                                                     const WeezeventConfig& config) {
    auto session = weezevent_token(api_key, user, password, config);
    if (!session) return fail(session.error());
    auto reply = weezevent_get(*session, "events",
                               {{"include_not_published", "true"},
                                {"include_closed", with_closed ? "true" : "false"},
                                {"include_without_sales", "false"}});
    if (!reply) return fail(reply.error());
    std::vector<WeezeventEvent> events;
    for (const json& e : array_field(*reply, "events"))
        if (auto event = weezevent_event_fields(e)) events.push_back(std::move(*event));
    // Entries without an id were dropped above, so a reply holding only those also lands here. The
    // second message suggests the checkbox because closed events were left out of the request.
    if (events.empty()) {
        if (with_closed) return fail(i18n::say("Aucun événement sur ce compte Weezevent."));
        return fail(i18n::say("Aucun événement en cours : cochez « Afficher aussi les événements terminés »."));
    }
    // Dates compare as text: "2024-05-17" comes before "2024-04-30", and an empty start, smaller
    // than any text, goes last. Names break ties regardless of case, and full ties keep the order
    // of the reply.
    std::stable_sort(events.begin(), events.end(), [](const WeezeventEvent& a, const WeezeventEvent& b) {
        if (a.start != b.start) return a.start > b.start;
        return lower_text(a.name) < lower_text(b.name);
    });
    return events;
}

// Builds one row and, as a side effect, records its number in `seen`; the order of the calls
// therefore decides which participant keeps a shared number.
std::optional<std::vector<std::string>> map_weezevent_participant(PhoneDedupe& seen, const json& participant) {
    const json& owner = field_or_null(participant, "owner");
    const json& answers = array_field(participant, "answers");
    std::vector<std::string> candidates{field_text(owner, "mobile"), field_text(owner, "phone")};
    // Two passes put answers labelled as a mobile before those labelled as a phone, whatever their
    // order in the form. Both follow the owner's own numbers, and best_phone takes the first valid
    // candidate: an owner without numbers and answers "Téléphone" then "Mobile" gives the "Mobile"
    // one if valid.
    for (int kind : {2, 1})
        for (const json& a : answers)
            if (phone_word_kind(field_text(a, "label")) == kind) candidates.push_back(field_text(a, "value"));
    std::string phone = best_phone(candidates);
    if (!seen.first(phone)) return std::nullopt;
    // The ten cells must stay in the order of the headers set in weezevent_import, since nothing
    // else ties a value to its column.
    return std::vector<std::string>{phone,
                                    field_text(owner, "first_name"),
                                    field_text(owner, "last_name"),
                                    field_text(participant, "id_participant"),
                                    field_text(participant, "id_ticket"),
                                    first_chars(field_text(participant, "create_date"), 10),
                                    yes_no(participant, "paid"),
                                    yes_no(participant, "refund"),
                                    field_text(participant, "comment"),
                                    field_text(owner, "email")};
}

Result<import::StagedRows> weezevent_import(std::string_view api_key, std::string_view user, std::string_view password,
                                            std::string_view event_id, std::string_view event_name,
                                            const WeezeventConfig& config) {
    const std::string id = trim(event_id);
    // Only ASCII digits pass, and the test comes before the sign-in, so a bad id costs no request.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fail(i18n::say("Événement Weezevent invalide."));
    auto session = weezevent_token(api_key, user, password, config);
    if (!session) return fail(session.error());

    std::vector<json> participants;
    std::vector<json> previous;
    bool done = false;
    // With 500 per page, 1200 participants end on the third page, which holds 200; exactly 1000
    // need a third, empty page to show the end.
    for (std::size_t page = 1; page <= config.maxPages && !done; ++page) {
        auto reply = weezevent_get(*session, "participant/list",
                                   {{"id_event[]", id},
                                    {"page", std::to_string(page)},
                                    {"max_per_page", std::to_string(config.pageSize)},
                                    {"full", "1"}});
        if (!reply) return fail(reply.error());
        const json& list = array_field(*reply, "participants");
        // Copied out of the reply because the page is needed twice more: appended to the
        // participants, then kept as `previous` for the next comparison.
        std::vector<json> items(list.begin(), list.end());
        // A service that ignores the page number repeats the page: what came before is all there is.
        if (page > 1 && items == previous) break;
        participants.insert(participants.end(), items.begin(), items.end());
        if (items.size() < config.pageSize) done = true;
        previous = std::move(items);
        // Reaching the bound on a full page is an error, so a truncated list is never staged as if
        // it were complete; a short page at the bound is still accepted.
        if (!done && page == config.maxPages)
            return fail(i18n::say("Weezevent renvoie des pages sans fin : lecture arrêtée."));
    }
    options::write_diagnostic_log("Weezevent : " + std::to_string(participants.size()) + " participant(s) lu(s)");

    import::StagedRows staged;
    PhoneDedupe seen;
    for (const json& p : participants) {
        // Skipped before the mapping, so that a deleted participant does not take a number that a
        // remaining one shares.
        if (field_text(p, "deleted") == "1") continue;
        if (auto row = map_weezevent_participant(seen, p)) staged.rows.push_back(std::move(*row));
    }
    if (staged.rows.empty())
        return fail(i18n::say("Aucun participant avec un numéro de téléphone pour cet événement (il vient du détenteur "
                              "du billet ou d'une question « Téléphone » du formulaire d'achat)."));
    staged.label = "Weezevent (" + trim(event_name) + ")";
    staged.headers = {"Téléphone", "Prénom", "Nom", "ID_Participant", "ID_Billet", "Date_inscription", "Payé",
                      "Remboursé", "Commentaire", "E-mail"};
    return staged;
}

// weezevent_token trims key and user again, so signing in with the stored values sends the same
// credentials.
json weezevent_saved_json(const WeezeventEventsArgs& args) {
    return {{"apiKey", trim(args.apiKey)}, {"user", trim(args.user)}, {"password", args.password},
            {"withClosed", args.withClosed}};
}

}  // namespace tolvix::connectors
