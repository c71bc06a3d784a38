// The user columns and the names of the highlight colours, each change answered with the summary.
#include <algorithm>
#include <cstdint>

#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/document.h"
#include "records/codecs/view.h"
#include "store/column_changes.h"
#include "store/message.h"

namespace tolvix::api {

namespace {

// Bounds for a column's width, applied in op_column_width before the store sees the value.
constexpr std::int64_t kMinWidth = 40;
constexpr std::int64_t kMaxWidth = 1200;

// Takes the result of a store change that has already run, since the argument is evaluated before
// this call. Only success or failure matters here, so R can be whatever type the store function
// returns. A failed change gives its own error and no summary is built.
template <class R>
OpResult summary_after(const Result<R>& done, store::CampaignDoc& doc) {
    if (!done) return fail(done.error());
    return summary_json(doc);
}

}  // namespace

// The arguments are parsed before the lock is taken, so a malformed call fails without waiting for
// the campaign. The guard in doc lives until the return value is built, so the summary describes
// this change and not another worker's.
OpResult op_column_add(DocCall& call, Json& args) {
    auto label = parse_args<Label>(args);
    if (!label) return fail(label.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return summary_after(store::add_column(**doc, label->label), **doc);
}

OpResult op_column_rename(DocCall& call, Json& args) {
    auto rename = parse_args<Rename>(args);
    if (!rename) return fail(rename.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return summary_after(store::rename_column(**doc, rename->id, rename->label), **doc);
}

OpResult op_column_delete(DocCall& call, Json& args) {
    auto id = parse_args<IdNum>(args);
    if (!id) return fail(id.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return summary_after(store::delete_column(**doc, id->id), **doc);
}

OpResult op_columns_reorder(DocCall& call, Json& args) {
    auto order = parse_args<Order>(args);
    if (!order) return fail(order.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return summary_after(store::reorder_columns(**doc, order->order), **doc);
}

OpResult op_column_width(DocCall& call, Json& args) {
    auto width = parse_args<Width>(args);
    if (!width) return fail(width.error());
    // A width out of range is brought to the nearest bound, not refused: 10 becomes 40, 5000
    // becomes 1200 and 300 stays 300.
    const std::int64_t clamped = std::clamp(width->width, kMinWidth, kMaxWidth);
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    // An id that names no column changes nothing, and the grid only needs the summary back.
    return summary_after(store::set_column_width(**doc, width->id, clamped), **doc);
}

// The label is stored under its colour code, and the summary returned reads all the highlight
// labels again.
OpResult op_highlight_label_set(DocCall& call, Json& args) {
    auto label = parse_args<HlLabel>(args);
    if (!label) return fail(label.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return summary_after(store::set_highlight_label(**doc, label->code, label->label), **doc);
}

}  // namespace tolvix::api
