// The sign-in records: the configuration, the token endpoint's reply, the account profile and the stored
// session, with their JSON forms, and the rule that turns ID-token claims into the profile.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvix::auth {

struct OAuthConfig {
    std::string issuerUrl;
    std::string clientId;
    std::uint16_t redirectPort = 0;
    bool operator==(const OAuthConfig&) const = default;
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::uint64_t> expires_in;
};

struct UserProfile {
    std::string userUuid;
    std::string email;
    std::string technicalId;
    std::optional<std::string> onBehalfOf;
    std::optional<std::string> accountName;
    bool isAdmin = false;
    std::optional<std::string> timezone;
    std::optional<std::string> locale;
    bool operator==(const UserProfile&) const = default;
};

struct StoredSession {
    std::optional<std::string> refreshToken;
    std::optional<UserProfile> profile;
    // The issuer that granted the refresh token; the token is never sent anywhere else.
    std::optional<std::string> issuer;
};

// The readers' errors are technical descriptions, for the framework's invalid-argument text.
Result<OAuthConfig> read_config(const nlohmann::json& value);
// Parses the text whole; a key given twice in an object is an error.
Result<TokenResponse> read_token_response(std::string_view text);
Result<UserProfile> read_profile(const nlohmann::json& value);
Result<StoredSession> read_stored_session(std::string_view text);

// Compact JSON, keys in declaration order, none as null.
nlohmann::ordered_json to_json(const UserProfile& profile);
std::string to_text(const StoredSession& session);

// The profile from verified claims, or one of the three incomplete-identity messages.
Result<UserProfile> profile_from_claims(const nlohmann::json& claims);

// Parses a whole text; an object that names a key twice is refused.
Result<nlohmann::json> parse_strict(std::string_view text);

// The issuer address with every trailing "/" removed.
std::string issuer_base(std::string_view issuerUrl);

}  // namespace tolvix::auth
