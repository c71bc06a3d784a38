// The results of the campaign's real sendings: the refresh from the service, then the groups, the statuses of
// one group page by page, the replies and the latest state of the grid's rows, each read under the lock.
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "ops/send_state.h"
#include "records/codecs/export.h"
#include "records/codecs/results.h"
#include "results/refresh/refresh.h"
#include "store/results.h"

namespace tolvix::api {

namespace {

// Keeps the order of the vector and gives an empty array, not null, for an empty one. The first
// value that fails to convert ends the loop and its error is the whole answer, so a caller never
// receives a shortened list.
template <class T>
OpResult array_json(const std::vector<T>& values) {
    OrderedJson out = OrderedJson::array();
    for (const auto& value : values) {
        auto one = value_json(value);
        if (!one) return one;
        out.push_back(std::move(*one));
    }
    return out;
}

// Takes a campaign the caller has already opened, so the refresh and the plain groups question
// build the same list without opening it again.
OpResult groups_json(store::CampaignDoc& doc) {
    auto groups = store::result_groups(doc);
    if (!groups) return fail(groups.error());
    return array_json(*groups);
}

}  // namespace

// The service context is checked before the refresh, so an unconfigured call stops before the
// refresh starts. This handler holds no opened document while the refresh runs; it gets one
// afterwards through the work copy the refresh reports, and builds the summary, the send state and
// the groups from that one document.
OpResult op_results_refresh(DocCall& call, Json& args) {
    auto group = parse_args<GroupOpt>(args);
    if (!group) return fail(group.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto counts = results::refresh(call, **context, group->group);
    if (!counts) return fail(counts.error());
    // What was stored stays stored whatever happens below; the answer describes the campaign that was read.
    auto doc = results::same_campaign(call, counts->workCopy);
    if (!doc) return fail(doc.error());
    auto info = summary_json(**doc);
    if (!info) return info;
    auto send = send_state(**doc);
    if (!send) return send;
    auto groups = groups_json(**doc);
    if (!groups) return groups;
    OrderedJson out = OrderedJson::object();
    out["batches"] = counts->batches;
    out["groups"] = std::move(*groups);
    out["info"] = std::move(*info);
    out["replies"] = counts->replies;
    out["send"] = std::move(*send);
    out["statuses"] = counts->statuses;
    return records::sorted_keys(std::move(out));
}

OpResult op_results_groups(DocCall& call, Json&) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return groups_json(**doc);
}

// Answers one page of a group's statuses, narrowed by the state given in the arguments.
OpResult op_results_details(DocCall& call, Json& args) {
    auto a = parse_args<ResultsDetailsArgs>(args);
    if (!a) return fail(a.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    // Out-of-range paging is corrected, not refused: an offset of -20 with a limit of 5000 reads
    // from 0 with a limit of 1000, and a limit of 0 becomes 1.
    const std::int64_t offset = std::max<std::int64_t>(a->offset, 0);
    const std::int64_t limit = std::clamp<std::int64_t>(a->limit, 1, 1000);
    auto page = store::status_rows(**doc, a->group, a->state, offset, limit);
    if (!page) return fail(page.error());
    auto rows = array_json(page->rows);
    if (!rows) return rows;
    OrderedJson out = OrderedJson::object();
    out["rows"] = std::move(*rows);
    // The total comes from the store's page and not from the length of the rows, which the limit
    // cuts.
    out["total"] = page->total;
    return records::sorted_keys(std::move(out));
}

OpResult op_results_replies(DocCall& call, Json& args) {
    auto a = parse_args<GroupOpt>(args);
    if (!a) return fail(a.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto replies = store::reply_rows(**doc, a->group);
    if (!replies) return fail(replies.error());
    return array_json(*replies);
}

// Answers an object keyed by row id, not an array. An id for which the store returns no state has
// no key, so the reader must accept absent ids.
OpResult op_rows_statuses(DocCall& call, Json& args) {
    auto a = parse_args<RowsStatusesArgs>(args);
    if (!a) return fail(a.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto states = store::latest_states(**doc, a->ids);
    if (!states) return fail(states.error());
    OrderedJson out = OrderedJson::object();
    // JSON keys are text, so row 42 is found under "42".
    for (auto& [id, state] : *states) out[std::to_string(id)] = std::move(state);
    return records::sorted_keys(std::move(out));
}

}  // namespace tolvix::api
