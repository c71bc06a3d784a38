// The campaign data the check list reads, gathered from the open campaign in one go so that the rules run on a
// plain value, without the document lock. Callers of the loaders hold the lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "message/functions_merge/functions.h"
#include "records/document.h"
#include "records/message.h"
#include "records/sending.h"
#include "sending/cost.h"
#include "sending/selection.h"
#include "store/campaign_doc.h"

namespace tolvix::checklist {

struct EmptyField {
    std::string label;
    std::int64_t count = 0;
    bool operator==(const EmptyField&) const = default;
};

struct LinkedSource {
    std::string label;
    std::string date;  // the last refresh when there was one, else the time of linking
    bool operator==(const LinkedSource&) const = default;
};

struct CheckContext {
    Filters filters;
    Message message;
    std::vector<std::string> unknown_fields;
    std::vector<std::string> function_problems;
    std::vector<sending::RecipientCount> parts;  // one per selected recipient, as the cost estimate reads them; none
                                                 // in a step context
    std::vector<EmptyField> empty_fields;         // in the order the text first names each column; counts above 0
    std::optional<std::string> last_test_text;
    std::optional<LinkedSource> list_source;
    Batches batches;
    RecipientCounts state_counts;
    tolvix::Selection selection;
};

// Recipients the cost request carries; a larger selection sets the service's answer aside.
inline constexpr std::size_t kCostRecipients = 5000;

// The service's cost request, written while the context is read: its body carries the first selected rows
// whole, at most kCostRecipients of them in selection order, as a send request named "Checklist" would.
struct CostBody {
    std::optional<std::string> scheduled;  // the sending's time, as the body gives it
    // None when nothing is selected, when the message has a blocker, or when the body cannot be written (a cell
    // that is not UTF-8): the service is then not asked the cost.
    std::optional<std::string> text;
};

// The first failing read is the error; the last test's text alone is never one (a failed read gives none).
// The selection is counted once with no cell read while the cells of the columns the message names are read
// once per row, in ranges of ids, on snapshots of their own (on the document's connection within a
// transaction). The cost body's rows are read whole, on a snapshot of their own, once the count has found
// them, and the body is written there, beside the rest of the reading.
Result<CheckContext> load_context(store::CampaignDoc& doc, CostBody* cost = nullptr);
// What the offline points read, for the step badges asked after every change and the check list run offline:
// the same context without the recipients' parts, which only the cost reads, and with every selected row read
// once and kept by none.
Result<CheckContext> load_step_context(store::CampaignDoc& doc);

}  // namespace tolvix::checklist
