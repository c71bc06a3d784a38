// Which recipients a sending would reach under the campaign's sending filters, and why each other row is left
// out: one pass over the recipients table, read only. Callers hold the document lock.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/message.h"
#include "records/sending.h"
#include "store/campaign_doc.h"
#include "store/selection.h"

namespace tolvix::sending {

struct SelectedRecipient {
    std::int64_t id = 0;
    std::string token;
    std::string msisdn;   // international, without "+"
    std::string country;  // as stored
    std::vector<std::string> cells;  // one per user column, in column order; an empty cell is ""
    bool operator==(const SelectedRecipient&) const = default;
};

struct Selection {
    std::vector<SelectedRecipient> selected;  // ascending id
    // The page's summary: every row counted in exactly one class; counts.selected is selected.size().
    tolvix::Selection counts;
};

// Each row goes to the first class that holds, in this order: invalid, duplicate (of an earlier valid number,
// selected or not), blocked, filtered, already sent, by colour, by rules, by limit; the rest is selected.
Result<Selection> select_recipients(store::CampaignDoc& doc, const Filters& filters);
// The same classes counted, without the selected rows themselves: what the send page shows.
Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters);
// The same counts, each selected row shown to `each` as the scan passes it, its cells being those of `columns`:
// a reader of a few cells of every selected row that keeps none of them.
Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters,
                                           const std::vector<ColumnRec>& columns,
                                           const std::function<void(const store::SelectionRow&)>& each);

}  // namespace tolvix::sending
