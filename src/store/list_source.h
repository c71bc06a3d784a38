// The campaign's linked list source, kept in the setting "listSource".
#pragma once
#include <optional>

#include "base/result.h"
#include "records/import.h"
#include "store/campaign_doc.h"

namespace tolvix::list_source {

// None when the setting is absent or cannot be read as a source.
Result<std::optional<ListSource>> get(store::CampaignDoc& doc);
// None removes the setting.
Result<void> set(store::CampaignDoc& doc, const std::optional<ListSource>& source);

}  // namespace tolvix::list_source
