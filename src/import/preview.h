// The import preview: the source read once, the phone column guessed, the other columns matched to the
// campaign's columns by merge key or proposed as new ones, and a sample of the rows. Nothing is written.
#pragma once
#include <string_view>

#include "base/result.h"
#include "import/source.h"
#include "records/import.h"
#include "store/campaign_doc.h"

namespace tolvix::import {

inline constexpr std::size_t kSampleRows = 20;
inline constexpr std::size_t kGuessRows = 200;

// The caller holds the document lock for the whole call; `staged` is read only for a staged source.
Result<ImportPreview> build_preview(store::CampaignDoc& doc, const Source& source, const StagedRows* staged);

// Empty after trimming Unicode white space at both ends.
bool blank(std::string_view cell);
bool blank_row(const CellRows& rows, std::size_t row);

}  // namespace tolvix::import
