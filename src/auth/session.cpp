/*
 * Keeps a session in two places, the AuthState in memory and the credential-store entry, and moves
 * tokens between them and the token endpoint. A sign-in or restore ends in establish_session,
 * which writes the store before the memory; later calls get their token from access_token, which
 * goes through refresh_tokens when the held one is too old. sessionMutex guards the memory side,
 * and the store's generation number lets a logout win over a refresh in progress. refresh_tokens
 * does not take sessionMutex, so access_token can call it while holding that lock.
 */
#include "auth/session.h"

#include "auth/session_store.h"
#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/time_zone.h"
#include "tolapi/http_settings.h"

namespace tolvix::auth {

namespace {

std::string expired() { return i18n::say("Votre session a expiré : reconnectez-vous."); }

std::uint64_t now_u() { return static_cast<std::uint64_t>(unix_now()); }

// At time 1000, a reply without expires_in gives 1000 + 300 = 1300.
std::uint64_t expiry_of(const TokenResponse& reply) { return now_u() + reply.expires_in.value_or(kDefaultLifetime); }

}  // namespace

Result<void> establish_session(AuthState& state, const OAuthConfig& config, const UserProfile& profile,
                               const TokenResponse& reply) {
    i18n::set_time_zone(profile.timezone ? std::optional<std::string_view>(*profile.timezone) : std::nullopt);
    std::optional<std::string> refresh = reply.refresh_token;
    // A reply without a refresh token means the earlier one stays in use, so it is read back;
    // otherwise the write below would replace it with null.
    if (!refresh)
        if (auto stored = load_session()) refresh = stored->refreshToken;
    StoredSession session{refresh, profile, issuer_base(config.issuerUrl)};
    // A failed write returns before state.session is touched, so the tokens held in memory stay as
    // they were.
    if (auto stored = store_session(session); !stored) return std::unexpected(stored.error());
    std::lock_guard lock(state.sessionMutex);
    state.session.access_token = reply.access_token;
    state.session.expires_at = expiry_of(reply);
    state.session.config = config;
    state.session.technical_id = profile.technicalId;
    state.session.unsaved_refresh_token.reset();
    return {};
}

std::expected<Refreshed, TokenError> refresh_tokens(const OAuthConfig& config, const std::string& refreshToken) {
    // Must be read before the request. If it is 4 here and a logout during the request makes it 5,
    // the conditional write below finds the mismatch and stores nothing.
    auto generation = session_generation();
    auto reply = token_request(config, {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken},
                                        {"client_id", config.clientId}});
    if (!reply) {
        if (reply.error().refused) delete_session();
        return std::unexpected(reply.error());
    }
    Refreshed out{std::move(*reply), std::nullopt};
    if (out.reply.refresh_token) {
        // The stored record is read again so that its profile survives the token change. If
        // nothing readable is stored, a new record is started with just the token and the issuer.
        StoredSession session = load_session().value_or(StoredSession{});
        session.refreshToken = out.reply.refresh_token;
        if (!session.issuer) session.issuer = issuer_base(config.issuerUrl);
        // A logout since the request started wins: its deletion stays.
        auto written = store_session_if(session, generation);
        // Only a failed write counts here; a write skipped because of a logout is a success
        // holding false and leaves storeError empty.
        if (!written) out.storeError = written.error();
    }
    return out;
}

Result<std::optional<std::string>> access_token(AuthState& state, bool force) {
    std::lock_guard lock(state.sessionMutex);
    AuthSession& s = state.session;
    // With expires_at at 1300 the held token is returned up to time 1239; at 1240 the test 1300 >
    // 1300 fails and a refresh starts. The lock is held through that refresh, so a waiting caller
    // without `force` then finds the new token.
    if (!force && s.access_token && s.expires_at > now_u() + kValidityMargin) return s.access_token;
    if (!s.config) return std::optional<std::string>{};
    // A rotated token that could not be stored is newer than the one in the store, so it is tried
    // first.
    std::optional<std::string> refresh = s.unsaved_refresh_token;
    if (!refresh) {
        auto stored = load_session();
        if (!stored || !stored->refreshToken) return fail(expired());
        refresh = stored->refreshToken;
    }
    auto refreshed = refresh_tokens(*s.config, *refresh);
    if (!refreshed) {
        if (refreshed.error().refused) {
            s.unsaved_refresh_token.reset();
            return fail(expired());
        }
        return fail(refreshed.error().message);
    }
    s.access_token = refreshed->reply.access_token;
    s.expires_at = expiry_of(refreshed->reply);
    if (refreshed->storeError) {
        s.unsaved_refresh_token = refreshed->reply.refresh_token;
        options::write_diagnostic_log("Session : nouveau jeton de rafraîchissement non enregistré : " + *refreshed->storeError);
    } else if (refreshed->reply.refresh_token) {
        // Runs only when the reply brought a new refresh token. Without one, an unsaved token is
        // still the current one and must be kept.
        s.unsaved_refresh_token.reset();
    }
    return s.access_token;
}

Result<nlohmann::json> restore(AuthState& state, const OAuthConfig& config) {
    auto checked = tolapi::check_https_url(config.issuerUrl, "du serveur de connexion");
    if (!checked) return std::unexpected(checked.error());
    auto stored = load_session();
    if (!stored || !stored->refreshToken) return nlohmann::json(nullptr);
    // The refresh token goes back only to the issuer that granted it.
    if (stored->issuer && *stored->issuer != issuer_base(config.issuerUrl)) return nlohmann::json(nullptr);
    auto refreshed = refresh_tokens(config, *stored->refreshToken);
    if (!refreshed) {
        // A refusal means there is nothing left to resume, so it answers null; other failures give
        // a message and leave the stored session for a later attempt.
        if (refreshed.error().refused) return nlohmann::json(nullptr);
        return std::unexpected(refreshed.error().message);
    }
    std::optional<UserProfile> profile;
    if (refreshed->reply.id_token) {
        auto verified = verify_id_token(config, *refreshed->reply.id_token);
        if (!verified) return std::unexpected(verified.error());
        profile = *verified;
    } else {
        profile = stored->profile;
        if (!profile) return nlohmann::json(nullptr);
    }
    // establish_session stores the reply's rotated token, so a refused write of it surfaces there.
    if (auto ok = establish_session(state, config, *profile, refreshed->reply); !ok) return std::unexpected(ok.error());
    return nlohmann::json(to_json(*profile));
}

std::optional<std::string> signed_in_id(AuthState& state) {
    std::lock_guard lock(state.sessionMutex);
    return state.session.technical_id;
}

void logout(AuthState& state) {
    // Done before taking sessionMutex, which access_token may hold for a whole request. The
    // deletion thus takes effect at once, and that refresh can no longer store its rotated token.
    delete_session();
    std::lock_guard lock(state.sessionMutex);
    state.session = AuthSession{};
}

}  // namespace tolvix::auth
