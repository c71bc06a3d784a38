#include "sending/selection.h"

#include <algorithm>
#include <unordered_set>

#include "i18n/time_zone.h"
#include "store/columns.h"
#include "store/selection.h"
#include "store/view.h"

namespace tolvix::sending {

Result<Selection> select_recipients(store::CampaignDoc& doc, const Filters& filters) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    std::unordered_set<std::int64_t> rule_ids;
    const bool by_rules = !filters.rules.empty();
    if (by_rules) {
        auto ids = store::select_ids(doc, filters.rules, filters.any, std::nullopt);
        if (!ids) return Error(ids.error());
        rule_ids.reserve(ids->size());
        rule_ids.insert(ids->begin(), ids->end());
    }
    const std::int64_t limit = filters.limit.value_or(0);
    const bool by_color = !filters.colors.empty();
    auto color_kept = [&](const std::optional<std::int64_t>& code) {
        if (!code) return filters.colorNone;
        return std::find(filters.colors.begin(), filters.colors.end(), *code) != filters.colors.end();
    };

    Selection out;
    auto& n = out.counts;
    auto scanned = store::scan_selection(doc, *columns, [&](const store::SelectionRow& row) {
        if (!row.number_ok) ++n.invalid;
        else if (row.repeats_valid && !filters.allowDuplicates) ++n.duplicate;
        else if (row.blocked) ++n.blocked;
        else if (row.filtered) ++n.filtered;
        else if (row.already_sent) ++n.alreadySent;
        else if (by_color && !color_kept(row.highlight)) ++n.byColor;
        else if (by_rules && !rule_ids.contains(row.id)) ++n.byRules;
        else if (limit > 0 && static_cast<std::int64_t>(out.selected.size()) >= limit) ++n.byLimit;
        else {
            if (!row.mobile && row.country == "FR") ++n.landlines;
            if (i18n::territory_zone(row.country)) ++n.territories[std::string(row.country)];
            out.selected.push_back({row.id, std::string(row.token), std::string(row.msisdn), std::string(row.country),
                                    row.cells()});
        }
    });
    if (!scanned) return Error(scanned.error());
    n.selected = static_cast<std::int64_t>(out.selected.size());
    return out;
}

}  // namespace tolvix::sending
