// Editing the recipient rows: one store call each, answered with the summary, or with the summary beside the
// new ids or the count the store gave. The front opens and closes the undo step around them.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/document.h"
#include "records/codecs/rows.h"
#include "store/replace.h"
#include "store/rows.h"

namespace tolvix::api {

namespace {

// The new rows sit at the end of the view, so the index is the view's length before they came.
OpResult rows_added_result(store::CampaignDoc& doc, std::vector<std::int64_t> ids) {
    // The index keeps its default when no row was added, when the view is empty, or when the first
    // new id is not in the view.
    RowsAdded added;
    const auto& view = doc.view_row_ids;
    if (!ids.empty() && !view.empty()) {
        // The position is searched for, not computed from lengths: in a view of ids 4, 9, 12 with
        // 12 as the first new id, the index is 2. Only the first id is looked up, so the answer
        // gives the start of the added rows.
        auto hit = std::find(view.begin(), view.end(), ids.front());
        if (hit != view.end()) added.index = static_cast<std::uint64_t>(hit - view.begin());
    }
    auto info = doc_summary(doc);
    if (!info) return fail(info.error());
    added.info = std::move(*info);
    // Moved only now, because the search above still reads the first id.
    added.ids = std::move(ids);
    return value_json(added);
}

// The store call is written as the argument, so it has finished before this body starts and the
// summary describes the changed rows. A failed call returns its error and no summary is built.
OpResult summary_after(Result<void> done, store::CampaignDoc& doc) {
    if (!done) return fail(done.error());
    return summary_json(doc);
}

}  // namespace

// Inserts a single default row with no source and reads no arguments. It uses the same store call
// and the same answer as an insert of many rows.
OpResult op_row_add(DocCall& call, Json&) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto ids = store::insert_recipients(**doc, {RowIn{}}, std::nullopt);
    if (!ids) return fail(ids.error());
    return rows_added_result(**doc, std::move(*ids));
}

// The rows and their optional source go to the store as parsed; the handler itself neither filters
// nor completes them.
OpResult op_rows_insert(DocCall& call, Json& args) {
    auto insert = parse_args<Insert>(args);
    if (!insert) return fail(insert.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto ids = store::insert_recipients(**doc, insert->rows, insert->source);
    if (!ids) return fail(ids.error());
    return rows_added_result(**doc, std::move(*ids));
}

// The target says which rows to copy. The ids in the answer are those the store returned for the
// copies, and the index is found from the first of them.
OpResult op_rows_duplicate(DocCall& call, Json& args) {
    auto target = parse_args<TargetArg>(args);
    if (!target) return fail(target.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto ids = store::duplicate_rows(**doc, target->target);
    if (!ids) return fail(ids.error());
    return rows_added_result(**doc, std::move(*ids));
}

// Changes one field of one row, named by its id. The answer is the summary alone.
OpResult op_row_update(DocCall& call, Json& args) {
    auto update = parse_args<Update>(args);
    if (!update) return fail(update.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return summary_after(store::update_row(**doc, update->id, update->field, update->value), **doc);
}

// The store's result is checked for an error only; its value is not part of the answer, unlike in
// the purge below.
OpResult op_rows_delete(DocCall& call, Json& args) {
    auto target = parse_args<TargetArg>(args);
    if (!target) return fail(target.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto deleted = store::delete_rows(**doc, target->target);
    if (!deleted) return fail(deleted.error());
    return summary_json(**doc);
}

// As with the deletion, the store's result serves to detect an error and the answer is the summary
// alone.
OpResult op_rows_highlight(DocCall& call, Json& args) {
    auto highlight = parse_args<Highlight>(args);
    if (!highlight) return fail(highlight.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto marked = store::highlight_rows(**doc, highlight->target, highlight->code);
    if (!marked) return fail(marked.error());
    return summary_json(**doc);
}

// Deletes by state name instead of by target, so the front cannot know beforehand which rows go;
// the number is returned as "removed" beside the summary.
OpResult op_rows_purge(DocCall& call, Json& args) {
    auto purge = parse_args<Purge>(args);
    if (!purge) return fail(purge.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto removed = store::delete_rows_in_state(**doc, purge->stateName);
    if (!removed) return fail(removed.error());
    return info_plus(**doc, {{"removed", *removed}});
}

// Writes one value into one column for the whole target. The count returned as "changed" is the
// store's own and is not derived here from the size of the target.
OpResult op_rows_set_value(DocCall& call, Json& args) {
    auto set = parse_args<RowsSetValueArgs>(args);
    if (!set) return fail(set.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto changed = store::set_cell(**doc, set->target, set->column, set->value);
    if (!changed) return fail(changed.error());
    return info_plus(**doc, {{"changed", *changed}});
}

// Sets or clears the sent marks of the target, according to the flag in the arguments, and answers
// in the same form as the value change above.
OpResult op_rows_set_sent(DocCall& call, Json& args) {
    auto set = parse_args<RowsSetSentArgs>(args);
    if (!set) return fail(set.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto changed = store::set_sent_marks(**doc, set->target, set->sent);
    if (!changed) return fail(changed.error());
    return info_plus(**doc, {{"changed", *changed}});
}

// The apply flag goes straight to the store, and the answer has the same form whichever way it is
// set: the store's report beside the summary.
OpResult op_rows_replace(DocCall& call, Json& args) {
    auto replace = parse_args<RowsReplaceArgs>(args);
    if (!replace) return fail(replace.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto count = store::replace_in_cells(**doc, replace->target, replace->spec, replace->apply);
    if (!count) return fail(count.error());
    // The report is a record, not a plain number, so it is converted first and a failed conversion
    // is returned before the summary is built.
    auto report = value_json(*count);
    if (!report) return report;
    return info_plus(**doc, {{"report", std::move(*report)}});
}

}  // namespace tolvix::api
