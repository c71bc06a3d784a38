// An E-deal CRM account through its REST API (the security token in "X-Authorization"): the populations of
// persons to choose from, and the members of one population staged as rows. Both follow the next-page address
// of each answer, never to another site; member pages are tried again on transient failures.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "connectors/services.h"
#include "records/connectors.h"
#include "store/import_staged/staged_rows.h"

namespace tolvix::connectors {

struct EdealLimits {
    std::size_t maxPages = 10'000;
    std::size_t pageSize = 9000;  // members asked per page
    int attempts = 6;             // per page of members
    std::chrono::milliseconds pause{2000};
    std::chrono::seconds timeout = kConnectorTimeout;
    // Waits between attempts; tests pass one that only counts.
    std::function<void(std::chrono::milliseconds)> sleep;
};

Result<std::vector<EdealPopulation>> edeal_populations(std::string_view url, std::string_view token,
                                                       const EdealLimits& limits = {});
Result<import::StagedRows> edeal_import(std::string_view url, std::string_view token, std::string_view population_id,
                                        std::string_view population_name, const EdealLimits& limits = {});

// The access address ending with "/": https, or http to this computer; no scheme is added.
Result<std::string> edeal_base_url(std::string_view url);
// The next address of an answer, resolved against the access address; none at the end. Refused when it
// does not parse or leaves the access address's origin.
Result<std::optional<std::string>> edeal_next_page(const std::string& base, const nlohmann::json& body);

// What `edeal_populations` stores with `save`: the address and the token, trimmed.
nlohmann::json edeal_saved_json(const EdealPopulationsArgs& args);

}  // namespace tolvix::connectors
