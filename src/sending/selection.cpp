#include "sending/selection.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "i18n/time_zone.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/selection.h"
#include "store/view.h"

namespace tolvix::sending {

namespace {

// The classes of the filters, row after row in id order: the first class that holds takes the row.
class Classifier {
public:
    static Result<Classifier> make(store::CampaignDoc& doc, const Filters& filters) {
        Classifier out;
        out.filters_ = filters;
        if (!filters.rules.empty()) {
            auto ids = store::select_ids(doc, filters.rules, filters.any, std::nullopt);
            if (!ids) return Error(ids.error());
            auto kept = std::make_shared<std::unordered_set<std::int64_t>>();
            kept->reserve(ids->size());
            kept->insert(ids->begin(), ids->end());
            out.rule_ids_ = std::move(kept);
        }
        return out;
    }

    // Counts the row in its class; whether it is selected.
    bool take(const store::SelectionRow& row) {
        const std::int64_t limit = filters_.limit.value_or(0);
        if (!row.number_ok) ++n_.invalid;
        else if (row.repeats_valid && !filters_.allowDuplicates) ++n_.duplicate;
        else if (row.blocked) ++n_.blocked;
        else if (row.filtered) ++n_.filtered;
        else if (row.already_sent) ++n_.alreadySent;
        else if (!filters_.colors.empty() && !color_kept(row.highlight)) ++n_.byColor;
        else if (rule_ids_ && !rule_ids_->contains(row.id)) ++n_.byRules;
        else if (limit > 0 && n_.selected >= limit) ++n_.byLimit;
        else {
            ++n_.selected;
            if (!row.mobile && row.country == "FR") ++n_.landlines;
            if (auto at = by_country_.find(row.country); at != by_country_.end()) ++at->second;
            else by_country_.emplace(std::string(row.country), 1);
            return true;
        }
        return false;
    }

    // The counts of the rows taken so far.
    tolvix::Selection counts() const {
        tolvix::Selection n = n_;
        for (const auto& [country, count] : by_country_)
            if (i18n::territory_zone(country)) n.territories.emplace(country, count);
        return n;
    }

private:
    bool color_kept(const std::optional<std::int64_t>& code) const {
        if (!code) return filters_.colorNone;
        return std::find(filters_.colors.begin(), filters_.colors.end(), *code) != filters_.colors.end();
    }

    Filters filters_;
    // Shared by the copies of one classifier: a list of a million rows need not be held twice.
    std::shared_ptr<const std::unordered_set<std::int64_t>> rule_ids_;
    tolvix::Selection n_;
    // Selected rows by country, looked up without a copy of the code; the territories are taken from it last.
    std::map<std::string, std::int64_t, std::less<>> by_country_;
};

// One pass for every reader; `each` sees the selected rows, and with no columns no cell is read.
Result<tolvix::Selection> classify(store::CampaignDoc& doc, const Filters& filters, const std::vector<ColumnRec>& columns,
                                   const std::function<void(const store::SelectionRow&)>& each) {
    auto classifier = Classifier::make(doc, filters);
    if (!classifier) return Error(classifier.error());
    auto scanned = store::scan_selection(doc, columns, [&](const store::SelectionRow& row) {
        if (classifier->take(row) && each) each(row);
    });
    if (!scanned) return Error(scanned.error());
    return classifier->counts();
}

void add_row(PackedRecipients& out, std::vector<std::string_view>& cells, const store::SelectionRow& row) {
    for (std::size_t c = 0; c < cells.size(); ++c) cells[c] = row.cell(static_cast<int>(c));
    out.add(row.id, row.token, row.msisdn, row.country, cells);
}

class HeldRecipients final : public RecipientSource {
public:
    explicit HeldRecipients(PackedRecipients all) : all_(std::move(all)) {}
    std::size_t size() const override { return all_.size(); }
    std::size_t cell_count() const override { return all_.cell_count(); }
    Result<PackedRecipients> next(std::size_t n) override {
        PackedRecipients out(all_.cell_count());
        std::vector<std::string_view> cells;
        for (const std::size_t end = std::min(all_.size(), at_ + n); at_ < end; ++at_) {
            cells.clear();
            for (std::size_t c = 0; c < all_.cells_of(at_); ++c) cells.push_back(all_.cell(at_, c));
            out.add(all_.id(at_), all_.token(at_), all_.msisdn(at_), all_.country(at_), cells);
        }
        return out;
    }

private:
    PackedRecipients all_;
    std::size_t at_ = 0;
};

// The classification runs twice in the reader's one transaction: once whole for the count the plan needs,
// then as far as each run asked for takes it, so the rows the two passes select are the same.
class SnapshotSelection final : public RecipientSource {
public:
    static Result<std::unique_ptr<RecipientSource>> open(store::CampaignDoc& doc, const Filters& filters,
                                                         const std::vector<ColumnRec>& columns) {
        auto classifier = Classifier::make(doc, filters);
        if (!classifier) return Error(classifier.error());
        auto reader = store::open_reader(doc);
        if (!reader) return Error(reader.error());
        auto out = std::unique_ptr<SnapshotSelection>(new SnapshotSelection(std::move(*reader), *classifier, columns.size()));
        {
            auto counting = store::SelectionScan::open(out->conn_, {});
            if (!counting) return Error(counting.error());
            Classifier count = *classifier;
            for (;;) {
                auto row = counting->next();
                if (!row) return Error(row.error());
                if (!*row) break;
                count.take(**row);
            }
            out->size_ = static_cast<std::size_t>(count.counts().selected);
        }
        auto scan = store::SelectionScan::open(out->conn_, columns);
        if (!scan) return Error(scan.error());
        out->scan_.emplace(std::move(*scan));
        return out;
    }

    std::size_t size() const override { return size_; }
    std::size_t cell_count() const override { return cells_.size(); }
    Result<PackedRecipients> next(std::size_t n) override {
        PackedRecipients out(cells_.size());
        while (out.size() < n && handed_ < size_) {
            auto row = scan_->next();
            if (!row) return Error(row.error());
            if (!*row) break;
            if (!classifier_.take(**row)) continue;
            add_row(out, cells_, **row);
            ++handed_;
        }
        // Past the last run the snapshot has nothing more to give, and while it stays the log cannot be
        // written back.
        if (handed_ == size_) {
            scan_.reset();
            conn_ = sqlite::Connection();
        }
        return out;
    }

private:
    SnapshotSelection(sqlite::Connection conn, Classifier classifier, std::size_t cells)
        : conn_(std::move(conn)), classifier_(std::move(classifier)), cells_(cells) {}

    sqlite::Connection conn_;  // outlives the scan's statement
    std::optional<store::SelectionScan> scan_;
    Classifier classifier_;
    std::vector<std::string_view> cells_;
    std::size_t size_ = 0;
    std::size_t handed_ = 0;
};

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

std::unique_ptr<RecipientSource> held_recipients(PackedRecipients recipients) {
    return std::make_unique<HeldRecipients>(std::move(recipients));
}

Result<std::unique_ptr<RecipientSource>> open_selection(store::CampaignDoc& doc, const Filters& filters,
                                                        const std::vector<ColumnRec>& columns) {
    return SnapshotSelection::open(doc, filters, columns);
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
