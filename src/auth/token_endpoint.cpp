/*
 * Talks to the account server: token_request posts a form and sorts the answer into tokens, a
 * refusal or another failure, and verify_id_token fetches the published keys and checks an ID
 * token against them. The refused flag is what callers act on, since it makes refresh_tokens
 * delete the stored session. Both requests use the sign-in limits and build their address from
 * issuer_base. unix_now supplies the time for token checks and expiry, and its replaceable clock
 * is the only shared state, guarded by gClockMutex.
 */
#include "auth/token_endpoint.h"

#include <chrono>
#include <mutex>

#include "auth/jwt.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "tolapi/reply_json.h"
#include "tolapi/http_settings.h"

namespace tolvix::auth {

using nlohmann::json;

namespace {

std::mutex gClockMutex;
std::function<std::int64_t()> gClock;

std::string status_text(long status) { return std::to_string(status) + " " + std::string(tolapi::reason_phrase(status)); }

// Counts characters by the lead byte of each UTF-8 sequence, so the cut never splits one in valid
// text. For "é€a" and a count of 2, i advances by 2 and then 3, and the first 5 bytes are
// returned. The final min covers a sequence cut short at the end of the text.
std::string first_chars(const std::string& text, size_t count) {
    size_t i = 0;
    size_t seen = 0;
    while (i < text.size() && seen < count) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++seen;
    }
    return text.substr(0, std::min(i, text.size()));
}

}  // namespace

std::int64_t unix_now() {
    {
        std::lock_guard lock(gClockMutex);
        // The clock runs while gClockMutex is held, so it must not call unix_now or set_clock
        // itself.
        if (gClock) return gClock();
    }
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system time before 1970 becomes 0; now_u casts the result to unsigned, where a negative
    // value would turn into a huge one.
    return s < 0 ? 0 : s;
}

namespace testing {
void set_clock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(gClockMutex);
    // An empty function brings the system clock back, because unix_now tests gClock before calling
    // it.
    gClock = std::move(clock);
}
}  // namespace testing

std::string lossy_utf8(std::string_view bytes) { return base::utf8_lossy(bytes, base::Cut::Run); }

std::string unreachable(const tolapi::HttpFailure& error) {
    return i18n::say("Serveur de connexion injoignable : vérifiez votre connexion à Internet, puis réessayez. ({e})",
               {{"e", error.text}});
}

std::expected<TokenResponse, TokenError> token_request(const OAuthConfig& config, const Form& form) {
    tolapi::HttpRequest request;
    request.method = "POST";
    request.url = issuer_base(config.issuerUrl) + "/token";
    request.body = tolapi::form_pairs(form);
    request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    auto outcome = tolapi::exchange(tolapi::client_builder(tolapi::limits().signIn), request);
    if (outcome.failure) return std::unexpected(TokenError{unreachable(*outcome.failure), false});
    std::string text = lossy_utf8(outcome.body);
    if (outcome.status >= 200 && outcome.status <= 299) {
        auto reply = read_token_response(text);
        if (!reply) return std::unexpected(TokenError{i18n::say("Réponse /token illisible : {e}", {{"e", reply.error()}}), false});
        return *reply;
    }
    // These two statuses alone set refused. Others outside 2xx, such as 403 or 503, fall through
    // to the last return with refused false, so a server fault does not cost the user the stored
    // session.
    if (outcome.status == 400 || outcome.status == 401) {
        std::optional<std::string> detail;
        json body = tolapi::read_reply_json(text).value_or(json(nullptr));
        if (body.is_object()) {
            // For {"error":"invalid_grant"} the detail is "invalid_grant". A description that is
            // present but not a string does not fall back to "error"; the detail then comes from
            // the start of the raw text, as it does for a body that is not a JSON object.
            auto member = body.contains("error_description") ? body.find("error_description") : body.find("error");
            if (member != body.end() && member->is_string()) detail = member->get<std::string>();
        }
        if (!detail) detail = first_chars(text, 200);
        return std::unexpected(TokenError{
            i18n::say("Connexion refusée par account (HTTP {status}) : {detail}",
                {{"status", status_text(outcome.status)}, {"detail", *detail}}),
            true});
    }
    return std::unexpected(TokenError{
        i18n::say("Le serveur de connexion ne répond pas correctement (HTTP {status}), réessayez dans un instant.",
            {{"status", status_text(outcome.status)}}),
        false});
}

Result<UserProfile> verify_id_token(const OAuthConfig& config, const std::string& idToken) {
    auto header = read_token_header(idToken);
    if (!header) return fail(i18n::say("id_token illisible : {e}", {{"e", header.error()}}));

    tolapi::HttpRequest request;
    request.url = issuer_base(config.issuerUrl) + "/.well-known/jwks.json";
    auto outcome = tolapi::exchange(tolapi::client_builder(tolapi::limits().signIn), request);
    // The order of the next three tests decides the message. No headers means the server was not
    // reached; an error status is reported even if the body then broke off; a body failure after
    // any other status means unreadable keys.
    if (outcome.failure && !outcome.headersDone)
        return fail(i18n::say("JWKS injoignable : {e}", {{"e", outcome.failure->text}}));
    if (outcome.status >= 400 && outcome.status <= 599)
        return fail("JWKS : HTTP status " + status_text(outcome.status) + " for url (" + request.url + ")");
    if (outcome.failure) return fail(i18n::say("JWKS illisible : {e}", {{"e", outcome.failure->text}}));
    auto parsed = tolapi::read_reply_json(outcome.body);
    json set = parsed ? std::move(*parsed) : json(nullptr);
    std::string shape;
    // The whole set is checked before a key is chosen, so one entry without a string "kty" rejects
    // it even if the token names another key. Later code relies on "keys" being an array of
    // objects.
    if (!parsed)
        shape = "error decoding response body: not JSON";
    else if (!set.is_object() || !set.contains("keys") || !set["keys"].is_array())
        shape = "error decoding response body: missing field `keys`";
    else
        for (const auto& k : set["keys"])
            if (!k.is_object() || !k.contains("kty") || !k["kty"].is_string())
                shape = "error decoding response body: a key has no `kty`";
    if (!shape.empty()) return fail(i18n::say("JWKS illisible : {e}", {{"e", shape}}));

    // The pointers refer into set, which must stay alive and unchanged until the loop over
    // candidates ends.
    std::vector<const json*> candidates;
    for (const auto& k : set["keys"]) {
        // The header is not yet verified at this point, so its key id serves only to narrow the
        // choice. Without one, every published key is a candidate.
        if (!header->kid) {
            candidates.push_back(&k);
        } else if (auto kid = k.find("kid"); kid != k.end() && kid->is_string() && *kid == *header->kid) {
            candidates.push_back(&k);
        }
    }
    if (candidates.empty()) return fail(i18n::say("id_token : aucune clé de signature correspondante publiée par account."));

    Expectations expect{issuer_base(config.issuerUrl), config.clientId, unix_now(), 300};
    std::string lastError;
    for (const json* key : candidates) {
        auto claims = verify_token(idToken, *key, expect);
        if (claims) return profile_from_claims(*claims);
        // Expiry ends the search at once with its own message instead of trying further keys.
        // After other refusals the next candidate is tried, and the last error is the one
        // reported.
        if (claims.error().kind == Refusal::expired)
            return fail(i18n::say("L'horloge de cet ordinateur n'est pas à l'heure (écart de plus de 5 minutes) : la "
                            "connexion est refusée. Activez la mise à l'heure automatique dans les réglages de date "
                            "et d'heure, puis reconnectez-vous."));
        lastError = claims.error().text;
    }
    return fail(i18n::say("id_token refusé : {last_err}", {{"last_err", lastError}}));
}

}  // namespace tolvix::auth
