// One of the account's own contact lists, read page by page through the service's web API and staged as rows.
#pragma once
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "store/import_staged/staged_rows.h"
#include "tolapi/api.h"

namespace tolvix::connectors {

struct AccountListLimits {
    std::size_t pageSize = 5000;
    std::size_t maxContacts = 2'000'000;
};

Result<import::StagedRows> import_account_list(const tolapi::ApiContext& context, std::int64_t list_id,
                                               AccountListLimits limits = {});

// The columns from the list's description (BaseFields, the standard columns, ExtraFields) and one row per
// contact; the label is the caller's.
import::StagedRows account_list_rows(const nlohmann::json& list, const nlohmann::json& contacts);

}  // namespace tolvix::connectors
