// The import commit: the source read again, the confirmed mapping checked, the new columns created and one
// recipient inserted per non-blank source row, all in one savepoint, with the report of what came in.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "import/source.h"
#include "records/import.h"
#include "store/campaign_doc.h"

namespace tolvix::import {

struct Committed {
    ImportResult report;
    // One (header, target) per source column, every new column replaced by the column made for it.
    std::vector<std::pair<std::string, Target>> mapping;
};

// The caller holds the document lock and has opened the undo step. On failure the campaign is left exactly as
// it was: no column, no row, the same undo history.
Result<Committed> commit_checks(store::CampaignDoc& doc, const Source& source, const StagedRows* staged,
                                const std::vector<Target>& mapping);

}  // namespace tolvix::import
