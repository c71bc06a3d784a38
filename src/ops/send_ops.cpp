// The send page's operations: its state, the sending filters, the test numbers, and the preview of a batch plan.
#include <cstddef>

#include "i18n/white_space.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "ops/send_state.h"
#include "records/codecs/message.h"
#include "records/codecs/sending.h"
#include "sending/plan.h"
#include "sending/records.h"
#include "store/message.h"

namespace tolvix::api {

namespace {

constexpr std::size_t kMaxTestNumbers = 10;

// The summary and the send state, built after the change is stored: a failure here leaves the change in place.
OpResult info_and_state(store::CampaignDoc& doc) {
    auto info = doc_summary(doc);
    if (!info) return fail(info.error());
    auto info_json = doc_info_json(*info);
    if (!info_json) return info_json;
    auto state = send_state(doc);
    if (!state) return state;
    return Json{{"info", std::move(*info_json)}, {"send", std::move(*state)}};
}

}  // namespace

OpResult op_send_state(DocCall& call, Json&) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    return send_state(**doc);
}

OpResult op_filters_set(DocCall& call, Json& args) {
    auto arg = parse_args<FiltersArg>(args);
    if (!arg) return fail(arg.error());
    auto json = value_json(arg->filters);
    if (!json) return json;
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    if (auto stored = store::set_setting(**doc, "filters", *json); !stored) return fail(stored.error());
    return info_and_state(**doc);
}

OpResult op_test_numbers_set(DocCall& call, Json& args) {
    auto arg = parse_args<PhonesArg>(args);
    if (!arg) return fail(arg.error());
    // Counted before the campaign is looked at: the limit is the answer even with no campaign open.
    std::size_t filled = 0;
    for (const auto& phone : arg->phones) filled += !i18n::trim_white_space(phone).empty();
    if (filled > kMaxTestNumbers)
        return fail(i18n::say("{max} numéros de test au plus.", {{"max", std::to_string(kMaxTestNumbers)}}));
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    if (auto stored = sending::set_test_numbers(**doc, arg->phones); !stored) return fail(stored.error());
    return info_and_state(**doc);
}

// Reads nothing of the campaign and takes no lock; a refused plan is an answer, not an error.
OpResult op_batches_plan(DocCall& call, Json& args) {
    auto arg = parse_args<BatchesPlanArgs>(args);
    if (!arg) return fail(arg.error());
    std::optional<std::string_view> start;
    if (arg->scheduledAt && !i18n::trim_white_space(*arg->scheduledAt).empty()) start = *arg->scheduledAt;
    auto plan = sending::plan_batches(arg->batches, arg->total == 0 ? 1 : arg->total, start,
                                      sending::zoned_now(call.now()));
    OrderedJson slots = OrderedJson::array();
    Json error = nullptr;
    if (plan) {
        for (const auto& batch : *plan) {
            auto one = value_json(batch);
            if (!one) return one;
            slots.push_back(std::move(*one));
        }
    } else {
        error = plan.error();
    }
    return records::sorted_keys(OrderedJson{
        {"slots", std::move(slots)}, {"error", std::move(error)}, {"minInterval", sending::kMinIntervalMinutes}});
}

}  // namespace tolvix::api
