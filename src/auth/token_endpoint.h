// The account server's token endpoint and the ID-token check against its published keys.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "auth/records.h"
#include "base/result.h"
#include "tolapi/http.h"

namespace tolvix::auth {

struct TokenError {
    std::string message;
    bool refused = false;  // the endpoint answered 400 or 401
};

using Form = std::vector<std::pair<std::string, std::string>>;

std::expected<TokenResponse, TokenError> token_request(const OAuthConfig& config, const Form& form);
Result<UserProfile> verify_id_token(const OAuthConfig& config, const std::string& idToken);
std::string unreachable(const tolapi::HttpFailure& error);

// Bytes as UTF-8, each invalid sequence replaced by one U+FFFD with the continuation bytes that follow it.
std::string lossy_utf8(std::string_view bytes);

// The clock of the checks, in Unix seconds (0 before 1970); tests move it.
std::int64_t unix_now();
namespace testing {
void set_clock(std::function<std::int64_t()> clock);
}

}  // namespace tolvix::auth
