// The campaign's linked list source, kept in the setting "listSource", and the two row reads and writes its
// refresh needs: the mapped cells of every recipient, and the new cell texts written back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/import.h"
#include "store/campaign_doc.h"

namespace tolvix::list_source {

// None when the setting is absent or cannot be read as a source.
Result<std::optional<ListSource>> get(store::CampaignDoc& doc);
// None removes the setting.
Result<void> set(store::CampaignDoc& doc, const std::optional<ListSource>& source);

struct MappedRow {
    std::int64_t id = 0;
    std::string phone;
    std::string msisdn;
    std::vector<std::string> cells;  // one per asked column, in the order asked; NULL reads as ""
};
// Every recipient in id order. A column id the campaign does not have is refused before any SQL is made.
Result<std::vector<MappedRow>> mapped_rows(store::CampaignDoc& doc, const std::vector<std::int64_t>& columns);

struct CellUpdate {
    std::int64_t row = 0;
    std::int64_t column = 0;
    std::string text;  // "" is stored as NULL
};
// In one transaction (a savepoint inside the caller's); updated_at stays as it was.
Result<void> update_cells(store::CampaignDoc& doc, const std::vector<CellUpdate>& updates);

}  // namespace tolvix::list_source
