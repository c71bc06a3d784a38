#include "checklist/context.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "i18n/white_space.h"
#include "message/fields.h"
#include "message/functions.h"
#include "message/render.h"
#include "sending/plan.h"
#include "store/columns.h"
#include "store/list_source.h"
#include "store/message.h"
#include "store/sendings.h"
#include "store/states.h"
#include "text/fold.h"

namespace tolvix::checklist {

namespace {

// The blank cells of the columns a text names as merge fields, counted one selected row at a time.
class BlankCount {
public:
    BlankCount(std::string_view text, const std::vector<ColumnRec>& columns) {
        for (const auto& field : functions::find_fields(text)) {
            const std::string key = smstext::fold(field.text);
            auto column = std::ranges::find(columns, key, &ColumnRec::mergeKey);
            if (column == columns.end()) continue;
            // A column named twice is counted once, and one with no blank cell is still named.
            if (std::ranges::find(named_, column->label, &ColumnRec::label) != named_.end()) continue;
            named_.push_back(*column);
        }
        blank_.assign(named_.size(), 0);
    }

    // The columns named, each once, in the order the text first names them.
    const std::vector<ColumnRec>& named() const { return named_; }

    // `cells` are a row's cells of named(), in that order.
    void add(std::span<const std::string_view> cells) {
        for (std::size_t i = 0; i < named_.size(); ++i)
            if (i >= cells.size() || i18n::trim_white_space(cells[i]).empty()) ++blank_[i];
    }

    std::vector<EmptyField> fields() const {
        std::vector<EmptyField> out;
        for (std::size_t i = 0; i < named_.size(); ++i)
            if (blank_[i] > 0) out.push_back({named_[i].label, blank_[i]});
        return out;
    }

private:
    std::vector<ColumnRec> named_;
    std::vector<std::int64_t> blank_;
};

// Everything but the states, the selection, the empty fields and the parts, once the filters and the message are
// read.
Result<void> load_rest(store::CampaignDoc& doc, CheckContext& ctx) {
    // A snapshot that is not JSON, like any other failure here, only means there is no test to compare with.
    if (auto test = store::last_test_text(doc)) ctx.last_test_text = std::move(*test);
    auto batches = sending::read_batches(doc);
    if (!batches) return fail(batches.error());
    ctx.batches = *batches;
    auto unknown = sending::read_message(doc);
    if (!unknown) return fail(unknown.error());
    ctx.unknown_fields = std::move(*unknown);
    auto problems = functions::check_all(doc, ctx.message.text);
    if (!problems) return fail(problems.error());
    ctx.function_problems = std::move(*problems);
    auto source = list_source::get(doc);
    if (!source) return fail(source.error());
    if (*source) ctx.list_source = LinkedSource{(*source)->label, (*source)->lastSync.value_or((*source)->linkedAt)};
    return {};
}

// The states come before the scan: their total sizes what the scan keeps.
Result<void> load_first(store::CampaignDoc& doc, CheckContext& ctx) {
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    ctx.filters = std::move(*filters);
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    ctx.message = std::move(*message);
    auto counts = store::count_states(doc);
    if (!counts) return fail(counts.error());
    ctx.state_counts = *counts;
    return {};
}

// The columns that either reader needs, each once and in column order, and where each reader's columns are
// among them.
struct ScanColumns {
    std::vector<ColumnRec> columns;
    std::vector<std::size_t> blanks, parts;

    ScanColumns(const std::vector<ColumnRec>& all, const std::vector<ColumnRec>& for_blanks,
                const std::vector<ColumnRec>& for_parts) {
        for (const auto& column : all)
            if (std::ranges::find(for_blanks, column.id, &ColumnRec::id) != for_blanks.end() ||
                std::ranges::find(for_parts, column.id, &ColumnRec::id) != for_parts.end())
                columns.push_back(column);
        const auto place = [&](const ColumnRec& c) {
            return static_cast<std::size_t>(std::ranges::find(columns, c.id, &ColumnRec::id) - columns.begin());
        };
        for (const auto& c : for_blanks) blanks.push_back(place(c));
        for (const auto& c : for_parts) parts.push_back(place(c));
    }
};

}  // namespace

Result<CheckContext> load_context(store::CampaignDoc& doc, CostRows* cost) {
    CheckContext ctx;
    if (auto read = load_first(doc, ctx); !read) return fail(read.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    auto counter = sending::part_counter(doc);
    if (!counter) return fail(counter.error());
    BlankCount blanks(ctx.message.text, *columns);
    const ScanColumns scan(*columns, blanks.named(), counter->columns());

    std::vector<std::string_view> cells, blank_cells, part_cells;
    std::vector<std::int64_t> first_ids;
    ctx.parts.reserve(static_cast<std::size_t>(ctx.state_counts.total));
    const auto gather = [&](std::vector<std::string_view>& out, const std::vector<std::size_t>& at) {
        out.clear();
        for (std::size_t c : at) out.push_back(cells[c]);
    };
    auto selection = sending::count_recipients(doc, ctx.filters, scan.columns, [&](const store::SelectionRow& row) {
        cells.clear();
        for (std::size_t c = 0; c < scan.columns.size(); ++c) cells.push_back(row.cell(static_cast<int>(c)));
        gather(blank_cells, scan.blanks);
        blanks.add(blank_cells);
        gather(part_cells, scan.parts);
        ctx.parts.push_back(counter->count(row.id, row.msisdn, row.country, part_cells));
        if (first_ids.size() < kCostRecipients) first_ids.push_back(row.id);
    });
    if (!selection) return fail(selection.error());
    ctx.selection = std::move(*selection);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    if (cost) *cost = CostRows{std::move(first_ids), std::move(*counter).values()};
    return ctx;
}

Result<CheckContext> load_step_context(store::CampaignDoc& doc) {
    CheckContext ctx;
    if (auto read = load_first(doc, ctx); !read) return fail(read.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    BlankCount blanks(ctx.message.text, *columns);
    std::vector<std::string_view> cells;
    auto selection = sending::count_recipients(doc, ctx.filters, blanks.named(),
                                               [&](const store::SelectionRow& row) {
                                                   cells.clear();
                                                   for (std::size_t c = 0; c < blanks.named().size(); ++c)
                                                       cells.push_back(row.cell(static_cast<int>(c)));
                                                   blanks.add(cells);
                                               });
    if (!selection) return fail(selection.error());
    ctx.selection = std::move(*selection);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    return ctx;
}

}  // namespace tolvix::checklist
