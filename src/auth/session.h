// The session's life: establishing it after a sign-in or a restore, refreshing its access token, resuming
// the stored session at start and ending it.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/auth_state.h"
#include "auth/records.h"
#include "auth/token_endpoint.h"
#include "base/result.h"

namespace tolvix::auth {

inline constexpr std::uint64_t kValidityMargin = 60;
inline constexpr std::uint64_t kDefaultLifetime = 300;

Result<void> establish_session(AuthState& state, const OAuthConfig& config, const UserProfile& profile,
                               const TokenResponse& reply);

struct Refreshed {
    TokenResponse reply;
    // The rotated refresh token could not be kept in the credential store: the store's message.
    std::optional<std::string> storeError;
};
// The refresh grant; a refusal (400 or 401) deletes the stored session. A rotated token is stored unless
// the session was deleted meanwhile.
std::expected<Refreshed, TokenError> refresh_tokens(const OAuthConfig& config, const std::string& refreshToken);

// A valid access token for a service call: the held one while it has more than 60 s left (unless
// `force`), none without a session in this process, else a refresh under the session lock.
Result<std::optional<std::string>> access_token(AuthState& state, bool force);
inline Result<std::optional<std::string>> refresh_session(AuthState& state, bool force) {
    return access_token(state, force);
}

// auth_restore: the profile as JSON, null when there is nothing to resume, or a message.
Result<nlohmann::json> restore(AuthState& state, const OAuthConfig& config);
// The technical id of the session established in this process, none after a sign-out.
std::optional<std::string> signed_in_id(AuthState& state);
// auth_logout: forgets the session in memory and in the credential store.
void logout(AuthState& state);

}  // namespace tolvix::auth
