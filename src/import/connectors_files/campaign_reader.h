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

// The archives of the previous generation are read by a layer above this one, which hands its reader down at
// start; without one such a file is refused as unreadable. The reader gives headers and rows only.
using LegacyRowsReader = Result<CampaignRows> (*)(const std::filesystem::path& path);
void set_legacy_reader(LegacyRowsReader reader);

}  // namespace tolvix::connectors
