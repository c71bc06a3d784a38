// Weezevent: sign-in with the account's API key, user name and password, the account's events, and the
// participants of one event staged as rows, one per distinct phone number. The key and the token ride in the
// query of every data request, so no address of a request ever reaches a message or a log line.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "connectors/outside_api.h"
#include "connectors/services.h"
#include "records/connectors.h"
#include "store/import_staged/staged_rows.h"
#include "tolapi/http_settings.h"

namespace tolvix::connectors {

struct WeezeventConfig {
    std::string baseUrl = fixed_base_url(FixedService::weezevent);
    std::size_t pageSize = 500;
    std::size_t maxPages = 5000;
    std::chrono::seconds timeout = kConnectorTimeout;
};

struct WeezeventSession {
    std::string apiKey;
    std::string token;
    tolapi::ClientSettings client;
    WeezeventConfig config;
};

Result<WeezeventSession> weezevent_token(std::string_view api_key, std::string_view user, std::string_view password,
                                         const WeezeventConfig& config = {});
Result<nlohmann::json> weezevent_get(const WeezeventSession& session, std::string_view path, const QueryPairs& query);
// Latest first; events without a date last.
Result<std::vector<WeezeventEvent>> weezevent_events(std::string_view api_key, std::string_view user,
                                                     std::string_view password, bool with_closed,
                                                     const WeezeventConfig& config = {});
Result<import::StagedRows> weezevent_import(std::string_view api_key, std::string_view user, std::string_view password,
                                            std::string_view event_id, std::string_view event_name,
                                            const WeezeventConfig& config = {});

// One row of the ten columns, or none for a participant without a usable number or with one already in `seen`.
std::optional<std::vector<std::string>> map_weezevent_participant(PhoneDedupe& seen, const nlohmann::json& participant);
// None when the event's id is empty.
std::optional<WeezeventEvent> weezevent_event_fields(const nlohmann::json& event);

// The object `weezevent_events` stores with `save`: the key and the user trimmed, the password as typed.
nlohmann::json weezevent_saved_json(const WeezeventEventsArgs& args);

}  // namespace tolvix::connectors
