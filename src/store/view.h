// The recipient view: the grid query behind the ordered row ids, the change of view with its saved sort,
// targets, full grid rows by id, and the id and count queries other subsystems use.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/rows.h"
#include "records/view.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

Result<std::vector<std::int64_t>> view_query(CampaignDoc& doc, const ViewSpec& view);
// On error the old ids stay.
Result<void> refresh_view(CampaignDoc& doc);
// Whether the view shows every row in id order, whatever the rows hold: no condition, no search, no sort.
bool shows_every_row(const ViewSpec& view);
// The number of rows of the new view.
Result<std::uint64_t> set_view(CampaignDoc& doc, const ViewSpec& view);
Result<void> save_grid(CampaignDoc& doc);
Result<std::vector<std::int64_t>> resolve_target(CampaignDoc& doc, const Target& target);
// As resolve_target, except that listed ids keep the order they were given in (each id once, at its first place):
// an export writes a selection in the order the user made it.
Result<std::vector<std::int64_t>> target_ids_as_given(CampaignDoc& doc, const Target& target);
// What a reader of rows needs beyond the cells: the state and the sent dates each cost subqueries per row,
// most of a row's reading time, so a reader that shows neither leaves them out.
struct RowParts {
    bool state = true;  // with the problem text of an invalid number
    bool sent = true;
};
// In the order given, each row once; ids without a row are skipped.
Result<std::vector<RecipientRow>> rows_by_ids(CampaignDoc& doc, const std::vector<std::int64_t>& ids,
                                              RowParts parts = {});
// The distinct valid numbers of a target, in target order.
Result<std::vector<std::string>> rows_of_target(CampaignDoc& doc, const Target& target);
Result<std::set<std::int64_t>> select_ids(CampaignDoc& doc, const std::vector<Rule>& rules, bool any,
                                          std::optional<std::int64_t> only);
// The same ids in ascending order, without a tree of them: for a reader of many.
Result<std::vector<std::int64_t>> select_id_list(CampaignDoc& doc, const std::vector<Rule>& rules, bool any,
                                                 std::optional<std::int64_t> only);
// The rows already sent, as ids and as a count.
Result<std::set<std::int64_t>> ids_where(CampaignDoc& doc);
Result<std::int64_t> count_where(CampaignDoc& doc);

}  // namespace tolvix::store
