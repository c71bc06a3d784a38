// The recipients of another campaign file: its phone numbers and user columns, nothing else.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "import/cell_rows.h"

namespace tolvix::connectors {

struct CampaignRows {
    std::string label;
    std::vector<std::string> headers;
    import::CellRows rows;
};

// The file is outside input: opened read-only and defensive, with no function of ours on its connection.
Result<CampaignRows> read_campaign(const std::filesystem::path& path);

}  // namespace tolvix::connectors
