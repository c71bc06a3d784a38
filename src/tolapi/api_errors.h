// The one mapping from a service API reply (or its failure) to a JSON value or one message for the user.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tolapi/http.h"

namespace tolvix::tolapi {

// The session marker: the service refused the access token. Compared byte for byte, never shown.
inline constexpr std::string_view AUTH_RETRY = "\x01" "auth-retry";

Result<nlohmann::json> map_api_error(const HttpOutcome& outcome, std::string_view path);
// The message of a successful reply whose body is not JSON, for a caller that reads a streamed body itself.
std::string not_json_reply();

// "{{Field}}" for each element of a Details array that is an object with a text Field.
std::vector<std::string> collect_error_fields(const nlohmann::json& details);

}  // namespace tolvix::tolapi
