/*
 * Gives the base address of a fixed service, builds request addresses and reads one reply as JSON.
 * The base comes from a table indexed by the service's enum value unless a test has set an
 * override; a mutex shared by reader and setter guards the overrides.
 */
#include "connectors/outside_api.h"

#include "tolapi/reply_json.h"

#include <array>
#include <mutex>


namespace tolvix::connectors {

namespace {

// Kept in the order of FixedService, whose value is the index here and in gOverrides.
constexpr std::array<std::string_view, 3> kBaseUrls = {
    "https://api.helloasso.com/",  // helloasso
    "https://api.weezevent.com/",  // weezevent
    "https://axonaut.com/",        // axonaut
};

std::mutex gOverrideMutex;
std::array<std::optional<std::string>, 3> gOverrides;

}  // namespace

std::string fixed_base_url(FixedService service) {
    const auto i = static_cast<std::size_t>(service);
    std::lock_guard lock(gOverrideMutex);
    return gOverrides[i] ? *gOverrides[i] : std::string(kBaseUrls[i]);
}

std::string join_address(std::string_view base, std::string_view path, const QueryPairs& query) {
    std::string url(base);
    url += path;
    if (!query.empty()) url += "?" + tolapi::form_pairs(query);
    return url;
}

ApiReply api_exchange(const tolapi::ClientSettings& client, tolapi::HttpRequest request) {
    request.maxBody = tolapi::kConnectorPageBytes;
    ApiReply reply{tolapi::exchange(client, request), nullptr, false};
    // The HTTP status is not looked at: an error reply with a JSON body is parsed too. `readable`
    // tells a JSON null from a body that is not JSON.
    if (!reply.outcome.failure) {
        auto json = tolapi::read_reply_json(reply.outcome.body);
        reply.readable = json.has_value();
        if (json) reply.json = std::move(*json);
    }
    return reply;
}

namespace testing {
void set_fixed_base_url(FixedService service, std::optional<std::string> url) {
    std::lock_guard lock(gOverrideMutex);
    gOverrides[static_cast<std::size_t>(service)] = std::move(url);
}
}  // namespace testing

}  // namespace tolvix::connectors
