// A PrestaShop shop's customers read through its webservice (Basic authentication with the webservice key):
// every page of customers, then every page of addresses, joined by customer id; one row per customer whose
// first address with a number gives one that no earlier customer took.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "connectors/services.h"
#include "records/connectors.h"
#include "store/import_staged/staged_rows.h"

namespace tolvix::connectors {

struct PrestashopLimits {
    std::size_t pageSize = 1000;
    std::size_t maxPages = 5000;  // per resource
    std::chrono::seconds timeout = kConnectorTimeout;
};

Result<import::StagedRows> prestashop_import(std::string_view shop, std::string_view key,
                                             const PrestashopOptions& options, const PrestashopLimits& limits = {});

// The shop's address ending with "/": "https://" added when no scheme is typed, a sub-folder kept.
Result<std::string> prestashop_base_url(std::string_view shop);
// The further webservice parameters "k=v&k2=v2", in order; a piece without a key is refused.
Result<std::vector<std::pair<std::string, std::string>>> prestashop_filters(std::string_view advanced);
// "Oui" when the field reads exactly "true" or "1", else "Non".
std::string yes_no(const nlohmann::json& record, std::string_view field_name);

// What `import_stage_prestashop` stores with `save`: the texts trimmed, the options flattened.
nlohmann::json prestashop_saved_json(const ImportStagePrestashopArgs& args);

}  // namespace tolvix::connectors
