// Recipient states, computed by SQL each time and never stored: the SQL texts other queries embed, the counts
// per state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// For a write that counts inside its own transaction and commits it (the import, for its report): the same
// counts, and the noting starts with them inside the transaction. keep_held_counts, called once that transaction
// has committed, makes them the cached counts, so that the summary after the write reads no row again; a
// transaction that rolls back takes the noting with it, and nothing is kept.
Result<RecipientCounts> count_states_held(CampaignDoc& doc);
void keep_held_counts(CampaignDoc& doc);

// What the counts need of the rows written into a list that was empty, gathered as they are written, in id
// order (store::RowWriter), and the blocks set on them since: no row's state then depends on a row written
// before, nor on any other mark.
class AppendedNumbers {
public:
    void add(bool valid, std::string_view msisdn);
    // The row added `row`-th (from 0) has since been given a block reason.
    void block(std::size_t row, std::string_view reason);

private:
    friend Result<std::optional<RecipientCounts>> hold_appended_counts(CampaignDoc&, AppendedNumbers);
    std::vector<std::uint64_t> valid_;
    std::vector<bool> is_valid_;  // per row added
    std::int64_t invalid_ = 0;
    bool keyed_ = true;  // every valid number has its key
    std::vector<std::pair<std::size_t, std::string>> blocks_;
};
// The counts of a list that was empty before the rows gathered in `appended`, and holds nothing else: inside
// the transaction that wrote them, held as count_states_held holds its counts; outside any, the cached counts
// at once, as count_states would leave them; either way without reading a row. None when they need the rows
// read (filtered tokens recorded, a number without its key): count_states_held or count_states then.
Result<std::optional<RecipientCounts>> hold_appended_counts(CampaignDoc& doc, AppendedNumbers appended);

// For a write of many rows (a bulk insertion, an undo replay, a sending's results, a deletion of most rows),
// called before it or inside its transaction: the noting stops, so no row of it pays for a trigger, and the
// next count reads the whole list once and starts noting again.
void recount_later(CampaignDoc& doc);
// Past this many rows a write is a bulk write for recount_later.
inline constexpr std::size_t kBulkRows = 4096;

// The recipients table as the search conditions need to know it.
results::RecipientSql recipient_sql();

}  // namespace tolvix::store
