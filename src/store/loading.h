// Turning a database file into the store half of an open campaign: an existing work copy, or a new campaign.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/campaign_doc.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::store {

inline constexpr std::string_view kCreatedBy = "Tolvix Desktop 8.0.1";

// An existing work copy, with the sendings rows that a send ended by its process left pending finished.
Result<CampaignDoc> open_document(const std::filesystem::path& path);
// Replaces whatever file is at the path; the new campaign has the default columns and counts as saved.
Result<CampaignDoc> create_document(const std::filesystem::path& path, const std::vector<std::string>& default_columns);
// On a connection with the campaign pragmas set; refuses a recipients table with a column of its own.
Result<CampaignDoc> load_document(sqlite::Connection conn);

}  // namespace tolvix::store
