// What the connectors of services with a fixed address share: that address (tests point it at their fakes),
// one request with its reply read as JSON, and the small text rules their records need.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolapi/http.h"

namespace tolvix::connectors {

enum class FixedService { helloasso, weezevent, axonaut };

// The service's https base address, ending in "/".
std::string fixed_base_url(FixedService service);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// `base` + `path`, then "?" and the pairs form-encoded in their order when there are any.
std::string join_address(std::string_view base, std::string_view path, const QueryPairs& query);

// One exchange. `json` is the body read as JSON, null when it is not JSON.
struct ApiReply {
    tolapi::HttpOutcome outcome;
    nlohmann::json json;
    bool readable = false;  // the body was JSON
};
// The body may hold a connector's page (tolapi::kConnectorPageBytes).
ApiReply api_exchange(const tolapi::ClientSettings& client, tolapi::HttpRequest request);


namespace testing {
// The address of a fake in place of the service's; none puts the real one back. The application never calls it.
void set_fixed_base_url(FixedService service, std::optional<std::string> url);
}  // namespace testing

}  // namespace tolvix::connectors
