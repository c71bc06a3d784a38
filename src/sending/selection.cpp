#include "sending/selection.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "i18n/time_zone.h"
#include "store/columns.h"
#include "store/selection.h"
#include "store/view.h"

namespace tolvix::sending {

namespace {

// One pass for every reader; `each` sees the selected rows, and with no columns no cell is read.
Result<tolvix::Selection> classify(store::CampaignDoc& doc, const Filters& filters, const std::vector<ColumnRec>& columns,
                                   const std::function<void(const store::SelectionRow&)>& each) {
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

    tolvix::Selection n;
    // Selected rows by country, looked up without a copy of the code; the territories are taken from it last.
    std::map<std::string, std::int64_t, std::less<>> by_country;
    auto scanned = store::scan_selection(doc, columns, [&](const store::SelectionRow& row) {
        if (!row.number_ok) ++n.invalid;
        else if (row.repeats_valid && !filters.allowDuplicates) ++n.duplicate;
        else if (row.blocked) ++n.blocked;
        else if (row.filtered) ++n.filtered;
        else if (row.already_sent) ++n.alreadySent;
        else if (by_color && !color_kept(row.highlight)) ++n.byColor;
        else if (by_rules && !rule_ids.contains(row.id)) ++n.byRules;
        else if (limit > 0 && n.selected >= limit) ++n.byLimit;
        else {
            ++n.selected;
            if (!row.mobile && row.country == "FR") ++n.landlines;
            if (auto at = by_country.find(row.country); at != by_country.end()) ++at->second;
            else by_country.emplace(std::string(row.country), 1);
            if (each) each(row);
        }
    });
    if (!scanned) return Error(scanned.error());
    for (const auto& [country, count] : by_country)
        if (i18n::territory_zone(country)) n.territories.emplace(country, count);
    return n;
}

}  // namespace

Result<Selection> select_recipients(store::CampaignDoc& doc, const Filters& filters) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    Selection out;
    auto counts = classify(doc, filters, *columns, [&](const store::SelectionRow& row) {
        out.selected.push_back(
            {row.id, std::string(row.token), std::string(row.msisdn), std::string(row.country), row.cells()});
    });
    if (!counts) return Error(counts.error());
    out.counts = std::move(*counts);
    return out;
}

Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters) {
    return classify(doc, filters, {}, {});
}

Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters,
                                           const std::vector<ColumnRec>& columns,
                                           const std::function<void(const store::SelectionRow&)>& each) {
    return classify(doc, filters, columns, each);
}

}  // namespace tolvix::sending
