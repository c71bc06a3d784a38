// Recipient states, computed by SQL each time and never stored: the SQL texts other queries embed, the counts
// per state.
#pragma once
#include <cstddef>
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

// Exactly what grouping the state query by state gives. After the first count, temporary triggers note the rows
// whose counted values change and the sendings that may change the filtered results; the next count looks up
// only those rows and their numbers' other rows. Writes that change no row leave the counts as they are.
Result<RecipientCounts> count_states(CampaignDoc& doc);

// For a write of many rows (a bulk insertion, an undo replay, a sending's results, a deletion of most rows),
// called before it or inside its transaction: the noting stops, so no row of it pays for a trigger, and the
// next count reads the whole list once and starts noting again.
void recount_later(CampaignDoc& doc);
// Past this many rows a write is a bulk write for recount_later.
inline constexpr std::size_t kBulkRows = 4096;

// The recipients table as the search conditions need to know it.
results::RecipientSql recipient_sql();

}  // namespace tolvix::store
