// The import commit: the source read again, the confirmed mapping checked, the new columns created and one
// recipient inserted per non-blank source row, all in one savepoint, with the report of what came in.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "import/source.h"
#include "records/import.h"
#include "store/campaign_doc.h"
#include "store/undo/undo.h"

namespace tolvix::import {

struct Committed {
    ImportResult report;
    // One (header, target) per source column, every new column replaced by the column made for it.
    std::vector<std::pair<std::string, Target>> mapping;
    // The new rows' ids.
    undo::IdRuns added;
};

// Called from the committing thread as the rows go in: source rows gone through, of all the source's rows; the
// last call has done == total, before the states are counted.
using CommitProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The caller holds the document lock and has opened the undo step. On failure the campaign is left exactly as
// it was: no column, no row, the same undo history.
Result<Committed> commit_checks(store::CampaignDoc& doc, const Source& source, const StagedRows* staged,
                                const std::vector<Target>& mapping, const CommitProgress& progress = {});

}  // namespace tolvix::import
