// Axonaut: the contacts of the CRM's companies of the chosen kinds (customers, prospects, suppliers), read
// page by page per kind through the API key, merged by company id, and staged one row per contact with a
// phone number. The key travels only in a request header.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "connectors/outside_api.h"
#include "connectors/services.h"
#include "records/connectors.h"
#include "store/import_staged/staged_rows.h"

namespace tolvix::connectors {

struct AxonautConfig {
    std::string baseUrl = fixed_base_url(FixedService::axonaut);
    std::size_t maxPages = 1000;  // per kind
    std::chrono::seconds timeout = kConnectorTimeout;
};

Result<import::StagedRows> axonaut_import(std::string_view key, const Kinds& kinds, const AxonautConfig& config = {});

// The object `import_stage_axonaut` stores with `save`: the key trimmed and the three kinds.
nlohmann::json axonaut_saved_json(const ImportStageAxonautArgs& args);

}  // namespace tolvix::connectors
