// The campaign data the check list reads, gathered from the open campaign in one go so that the rules run on a
// plain value, without the document lock. Callers of load_context hold the lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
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
    std::vector<sending::RecipientCount> parts;  // one per selected recipient, as the cost estimate reads them
    std::vector<EmptyField> empty_fields;         // in the order the text first names each column; counts above 0
    std::optional<std::string> last_test_text;
    std::optional<LinkedSource> list_source;
    Batches batches;
    RecipientCounts state_counts;
    tolvix::Selection selection;
};

// The first failing read is the error; the last test's text alone is never one (a failed read gives none).
Result<CheckContext> load_context(store::CampaignDoc& doc);

// For each column the text names as a merge field, once: its label and how many of the rows leave it blank.
std::vector<EmptyField> count_empty_fields(std::string_view text, const std::vector<ColumnRec>& columns,
                                           const std::vector<sending::SelectedRecipient>& rows);

}  // namespace tolvix::checklist
