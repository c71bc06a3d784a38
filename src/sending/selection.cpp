#include "sending/selection.h"

#include <algorithm>
#include <cstring>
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

void PackedRecipients::add(std::int64_t id, std::string_view token, std::string_view msisdn, std::string_view country,
                           std::span<const std::string_view> cells) {
    std::size_t bytes = token.size() + msisdn.size() + country.size();
    for (auto c : cells) bytes += c.size();
    // A recipient larger than a block gets one of its own, so its texts stay together.
    if (used_ + bytes > kBlock || blocks_.empty()) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlock, bytes)));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    starts_.push_back(at);
    ids_.push_back(id);
    auto put = [&](std::string_view text) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at += text.size();
        lengths_.push_back(static_cast<std::uint32_t>(text.size()));
    };
    put(token);
    put(msisdn);
    put(country);
    for (std::size_t c = 0; c < cells_; ++c) {
        if (c < cells.size())
            put(cells[c]);
        else
            lengths_.push_back(kAbsent);
    }
    used_ += bytes;
}

void PackedRecipients::add(const SelectedRecipient& r) {
    const std::vector<std::string_view> cells(r.cells.begin(), r.cells.begin() + static_cast<std::ptrdiff_t>(std::min(r.cells.size(), cells_)));
    add(r.id, r.token, r.msisdn, r.country, cells);
}

std::string_view PackedRecipients::field(std::size_t i, std::size_t f) const {
    const std::size_t first = i * (3 + cells_);
    const char* at = starts_[i];
    for (std::size_t k = first; k < first + f; ++k)
        if (lengths_[k] != kAbsent) at += lengths_[k];
    const std::uint32_t n = lengths_[first + f];
    return {at, n == kAbsent ? 0 : n};
}

std::size_t PackedRecipients::cells_of(std::size_t i) const {
    const std::size_t first = i * (3 + cells_) + 3;
    std::size_t n = 0;
    while (n < cells_ && lengths_[first + n] != kAbsent) ++n;
    return n;
}

SelectedRecipient PackedRecipients::at(std::size_t i) const {
    SelectedRecipient r{id(i), std::string(token(i)), std::string(msisdn(i)), std::string(country(i)), {}};
    const std::size_t n = cells_of(i);
    r.cells.reserve(n);
    for (std::size_t c = 0; c < n; ++c) r.cells.emplace_back(cell(i, c));
    return r;
}

Result<tolvix::Selection> select_packed(store::CampaignDoc& doc, const Filters& filters,
                                        const std::vector<ColumnRec>& columns, PackedRecipients& out) {
    out = PackedRecipients(columns.size());
    std::vector<std::string_view> cells(columns.size());
    return classify(doc, filters, columns, [&](const store::SelectionRow& row) {
        for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = row.cell(static_cast<int>(c));
        out.add(row.id, row.token, row.msisdn, row.country, cells);
    });
}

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
