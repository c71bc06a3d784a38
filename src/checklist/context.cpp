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

std::vector<EmptyField> count_empty_fields(std::string_view text, const std::vector<ColumnRec>& columns,
                                           const std::vector<sending::SelectedRecipient>& rows) {
    std::vector<EmptyField> out;
    std::vector<std::string_view> seen;  // labels already counted, including those with no blank cell
    for (const auto& field : functions::find_fields(text)) {
        const std::string key = smstext::fold(field.text);
        auto column = std::ranges::find(columns, key, &ColumnRec::mergeKey);
        if (column == columns.end()) continue;
        if (std::ranges::find(seen, column->label) != seen.end()) continue;
        seen.push_back(column->label);
        const auto index = static_cast<std::size_t>(column - columns.begin());
        std::int64_t blank = 0;
        for (const auto& row : rows)
            if (index >= row.cells.size() || i18n::trim_white_space(row.cells[index]).empty()) ++blank;
        if (blank > 0) out.push_back({column->label, blank});
    }
    return out;
}

Result<CheckContext> load_context(store::CampaignDoc& doc) {
    CheckContext ctx;
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    ctx.filters = std::move(*filters);
    auto selection = sending::select_recipients(doc, ctx.filters);
    if (!selection) return fail(selection.error());
    ctx.selection = std::move(selection->counts);
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    ctx.message = std::move(*message);
    // A snapshot that is not JSON, like any other failure here, only means there is no test to compare with.
    if (auto test = store::last_test_text(doc)) ctx.last_test_text = std::move(*test);
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    ctx.empty_fields = count_empty_fields(ctx.message.text, *columns, selection->selected);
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
    auto parts = sending::message_parts(doc, selection->selected);
    if (!parts) return fail(parts.error());
    ctx.parts = std::move(*parts);
    return ctx;
}

}  // namespace tolvix::checklist
