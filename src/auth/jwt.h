// Compact JWS ID tokens: base64url, the header's key id, JSON Web Keys and the RS256 check with its claims.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvix::auth {

std::string base64url_encode(std::string_view bytes);
std::optional<std::string> base64url_decode(std::string_view text);

struct TokenHeader {
    std::optional<std::string> kid;
};
Result<TokenHeader> read_token_header(std::string_view token);

struct Expectations {
    std::string issuer;
    std::string audience;
    std::int64_t now = 0;      // Unix seconds
    std::int64_t leeway = 300;
};

enum class Refusal { expired, other };
struct Refused {
    Refusal kind = Refusal::other;
    std::string text;
};

// Checks the header (RS256, no critical extension), the signature with this key, then exp with the leeway, iss and
// aud; answers the claims.
std::expected<nlohmann::json, Refused> verify_token(std::string_view token, const nlohmann::json& jwk,
                                                    const Expectations& expect);

}  // namespace tolvix::auth
