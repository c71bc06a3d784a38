// The export of the open campaign's recipients: the rows a target designates, in its order, with the phone,
// every user column and the optional columns the user ticked, read and written a slice at a time.
#pragma once
#include "base/result.h"
#include "records/export.h"
#include "records/rows.h"
#include "store/campaign_doc.h"

namespace tolvix::export_ {

// `rows` counts the rows written: a designated id whose row is gone meanwhile is not counted.
Result<ExportResult> export_rows(store::CampaignDoc& doc, const Target& target, const ExportSpec& spec);

}  // namespace tolvix::export_
