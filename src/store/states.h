// Recipient states, computed by SQL each time and never stored: the SQL texts other queries embed, the counts
// per state.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/document.h"
#include "results/conditions.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// The state of one row r. The aliases sf, s3, so, s4, d, sr and s2 are taken inside these texts.
extern const std::string_view kRowStateExpr;
// (id, state) for every row, duplicates numbered in one pass; rows aliased rr.
extern const std::string_view kStateQuery;
// True for a row r that counts as already sent.
extern const std::string_view kAlreadySent;
// The date of row r's last sending, or NULL.
extern const std::string_view kLastSent;

Result<RecipientCounts> count_states(CampaignDoc& doc);

// The recipients table as the search conditions need to know it.
results::RecipientSql recipient_sql();

}  // namespace tolvix::store
