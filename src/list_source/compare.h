// The refresh comparison: the rows just read from a linked list's source against the campaign's recipients,
// matched by number, and, when asked, the changes written as one savepoint (new cells, recipients the source
// no longer gives, new numbers, the list's lastSync), so that a failure leaves the list as it was.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "import/cell_rows.h"
#include "records/import.h"
#include "store/campaign_doc.h"

namespace tolvix::list_source {

// Two numbers are one recipient when their keys are equal: the msisdn, or the digits of what does not parse.
std::string number_key(std::string_view phone);

struct ResolvedMapping {
    std::size_t phone = 0;                                     // index into the headers
    std::vector<std::pair<std::size_t, std::int64_t>> columns;  // source index, user column id
};
Result<ResolvedMapping> resolve_mapping(const std::vector<std::string>& headers,
                                        const std::vector<std::pair<std::string, import::Target>>& mapping,
                                        const std::vector<std::int64_t>& column_ids);

struct SourceData {
    std::string label;
    std::vector<std::string> headers;
    import::CellRows rows;
};

// The caller holds the document lock; with apply false nothing is written. `now` becomes the list's lastSync.
Result<RefreshSummary> refresh_apply(store::CampaignDoc& doc, const ListSource& source, const SourceData& data,
                                     bool apply, const std::string& now);

}  // namespace tolvix::list_source
