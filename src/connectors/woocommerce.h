// A WooCommerce site's customers read through the WordPress REST API: Basic authentication first and, once
// the site refuses it, the keys in the query for the rest of the read; every page, the meta-data filter, then
// one row per customer whose billing or shipping number no earlier customer took.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "connectors/services.h"
#include "records/connectors.h"
#include "store/import_staged/staged_rows.h"

namespace tolvix::connectors {

struct WooLimits {
    std::size_t perPage = 100;
    std::size_t maxPages = 5000;
    std::chrono::seconds timeout = kConnectorTimeout;
};

Result<import::StagedRows> woocommerce_import(std::string_view site, std::string_view key, std::string_view secret,
                                              const WooOptions& options, const WooLimits& limits = {});

// The site's address ending with "/": "https://" added when no scheme is typed, a sub-folder kept.
Result<std::string> woocommerce_base_url(std::string_view site);
// Whether the customer stays: his meta data (compact JSON, lower case) holds the filter text, compared with
// `metaKeep`; an empty filter keeps everyone.
bool woo_meta_data(const WooOptions& options, const nlohmann::json& customer);

// What `import_stage_woocommerce` stores with `save`: the texts trimmed but the meta filter, the options flattened.
nlohmann::json woocommerce_saved_json(const ImportStageWoocommerceArgs& args);

}  // namespace tolvix::connectors
