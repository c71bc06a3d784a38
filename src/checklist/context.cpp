#include "checklist/context.h"

#include <algorithm>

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
            at_.push_back(static_cast<std::size_t>(column - columns.begin()));
        }
        blank_.assign(named_.size(), 0);
    }

    // The columns named, each once, in the order the text first names them.
    const std::vector<ColumnRec>& named() const { return named_; }

    // `cells` are a row's cells of every column when `all`, else those of named() alone.
    void add(const std::vector<std::string>& cells, bool all) {
        for (std::size_t i = 0; i < named_.size(); ++i) {
            const std::size_t at = all ? at_[i] : i;
            if (at >= cells.size() || i18n::trim_white_space(cells[at]).empty()) ++blank_[i];
        }
    }

    std::vector<EmptyField> fields() const {
        std::vector<EmptyField> out;
        for (std::size_t i = 0; i < named_.size(); ++i)
            if (blank_[i] > 0) out.push_back({named_[i].label, blank_[i]});
        return out;
    }

private:
    std::vector<ColumnRec> named_;
    std::vector<std::size_t> at_;  // each named column's place among all the columns
    std::vector<std::int64_t> blank_;
};

// Everything but the selection, the empty fields and the parts, once the filters and the message are read.
Result<void> load_rest(store::CampaignDoc& doc, CheckContext& ctx) {
    // A snapshot that is not JSON, like any other failure here, only means there is no test to compare with.
    if (auto test = store::last_test_text(doc)) ctx.last_test_text = std::move(*test);
    auto counts = store::count_states(doc);
    if (!counts) return fail(counts.error());
    ctx.state_counts = *counts;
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

Result<void> load_filters_and_message(store::CampaignDoc& doc, CheckContext& ctx) {
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    ctx.filters = std::move(*filters);
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    ctx.message = std::move(*message);
    return {};
}

}  // namespace

Result<CheckContext> load_context(store::CampaignDoc& doc) {
    CheckContext ctx;
    if (auto read = load_filters_and_message(doc, ctx); !read) return fail(read.error());
    auto selection = sending::select_recipients(doc, ctx.filters);
    if (!selection) return fail(selection.error());
    ctx.selection = std::move(selection->counts);
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    BlankCount blanks(ctx.message.text, *columns);
    for (const auto& row : selection->selected) blanks.add(row.cells, true);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    auto parts = sending::message_parts(doc, selection->selected);
    if (!parts) return fail(parts.error());
    ctx.parts = std::move(*parts);
    return ctx;
}

Result<CheckContext> load_step_context(store::CampaignDoc& doc) {
    CheckContext ctx;
    if (auto read = load_filters_and_message(doc, ctx); !read) return fail(read.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    BlankCount blanks(ctx.message.text, *columns);
    auto selection = sending::count_recipients(doc, ctx.filters, blanks.named(),
                                               [&](const store::SelectionRow& row) { blanks.add(row.cells(), false); });
    if (!selection) return fail(selection.error());
    ctx.selection = std::move(*selection);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    return ctx;
}

}  // namespace tolvix::checklist
