// The recipient view: setting it, paging through it, a row's place in it, and the reads the grid's dialogs make.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/rows.h"
#include "records/codecs/view.h"
#include "store/blocklist_marks.h"
#include "store/columns.h"
#include "store/view.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::api {

namespace {

// Caps one op_view_rows answer without an error: a request for 5000 rows from offset 0 asks the
// store for positions 0 to 999 and no more.
constexpr std::uint64_t kRowsPerCall = 1000;
constexpr std::int64_t kColumnValues = 200;

// A window position beyond the signed maximum cannot name a row; kept as it is, it would turn negative wherever
// it meets a signed value (SQLite reads a negative offset as 0 and a negative limit as "no limit").
std::uint64_t clamp_signed(std::uint64_t value) {
    // A limit of 2^64 - 1 comes out as 2^63 - 1; ordinary values pass unchanged.
    return std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

Json texts_json(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& text : texts) out.push_back(text);
    return out;
}

}  // namespace

// Arguments are parsed before the document is opened, so a malformed request fails without
// reaching it. The summary is taken after the view is set and so describes the new state.
OpResult op_view_set(DocCall& call, Json& args) {
    auto spec = parse_args<Spec>(args);
    if (!spec) return fail(spec.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    if (auto set = store::set_view(**doc, spec->spec); !set) return fail(set.error());
    return summary_json(**doc);
}

// Sets no cap of its own, unlike op_view_rows: a huge limit returns all ids from the offset on. An
// offset at or past the end gives an empty array, not an error.
OpResult op_view_ids(DocCall& call, Json& args) {
    auto window = parse_args<Window>(args);
    if (!window) return fail(window.error());
    const std::uint64_t offset = clamp_signed(window->offset);
    const std::uint64_t limit = clamp_signed(window->limit);
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    // A reference into the open document, not a copy: the document must stay open while it is
    // used.
    const auto& ids = (**doc).view_row_ids;
    OrderedJson out = OrderedJson::array();
    if (offset >= ids.size()) return out;
    // Both halves are at most the signed maximum, so the sum cannot wrap.
    const std::uint64_t end = std::min<std::uint64_t>(offset + limit, ids.size());
    // With 10 ids, offset 8 and limit 5, end is min(13, 10) = 10, so positions 8 and 9 go out.
    for (std::uint64_t i = offset; i < end; ++i) out.push_back(ids[i]);
    return out;
}

OpResult op_view_rows(DocCall& call, Json& args) {
    auto window = parse_args<Window>(args);
    if (!window) return fail(window.error());
    const std::uint64_t offset = clamp_signed(window->offset);
    const std::uint64_t limit = std::min(clamp_signed(window->limit), kRowsPerCall);
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    const auto& ids = (**doc).view_row_ids;
    const std::uint64_t end = std::min<std::uint64_t>(offset + limit, ids.size());
    // Must come before the iterators are formed: with 10 ids and offset 50, end is 10, and
    // ids.begin() + 50 would lie outside the vector. A zero limit ends here too.
    if (end <= offset) return Json::array();
    std::vector<std::int64_t> slice(ids.begin() + static_cast<std::ptrdiff_t>(offset),
                                    ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto rows = store::rows_by_ids(**doc, slice);
    if (!rows) return fail(rows.error());
    // The display text is derived from msisdn after the fetch, so it has to be filled in before
    // the rows are turned into JSON.
    for (auto& row : *rows) row.display = phone::display(row.msisdn);
    auto json = records::write_as<OrderedJson>(records::array_of(records::rec<RecipientRow>), *rows);
    if (!json) return fail(i18n::say("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

// Scans the view from the start, so the cost grows with the position. The result counts from zero,
// as window offsets do, and can be used as one; an id absent from the view gives null, not an
// error.
OpResult op_view_index(DocCall& call, Json& args) {
    auto id = parse_args<IdNum>(args);
    if (!id) return fail(id.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    const auto& ids = (**doc).view_row_ids;
    auto hit = std::find(ids.begin(), ids.end(), id->id);
    if (hit == ids.end()) return Json(nullptr);
    return Json(static_cast<std::uint64_t>(hit - ids.begin()));
}

// Each entry is a two-element array, country then count, and not an object keyed by country.
OpResult op_countries_list(DocCall& call, Json&) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto counts = store::country_counts(**doc);
    if (!counts) return fail(counts.error());
    Json out = Json::array();
    for (const auto& [country, count] : *counts) out.push_back(Json::array({country, count}));
    return out;
}

// The numbers go out in one array with no window or cap applied here, so the answer is as long as
// what the store returns for the target.
OpResult op_rows_numbers(DocCall& call, Json& args) {
    auto target = parse_args<TargetArg>(args);
    if (!target) return fail(target.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto numbers = store::rows_of_target(**doc, target->target);
    if (!numbers) return fail(numbers.error());
    return texts_json(*numbers);
}

OpResult op_column_values(DocCall& call, Json& args) {
    auto column = parse_args<ColumnValuesArgs>(args);
    if (!column) return fail(column.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto values = store::column_values(**doc, column->column, kColumnValues);
    if (!values) return fail(values.error());
    return texts_json(*values);
}

}  // namespace tolvix::api
