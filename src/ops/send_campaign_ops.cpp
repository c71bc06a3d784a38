// The send of the open campaign: the blocklists of the account refreshed before a real send, then the send
// with the real selection, planner, records and send state, posting to the call's service.
#include "core/options/options.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/lists.h"
#include "ops/send_campaign.h"
#include "ops/router.h"
#include "ops/send_state.h"
#include "records/codecs/message.h"
#include "sending/plan.h"
#include "sending/records.h"
#include "sending/selection.h"
#include "sending/send.h"
#include "store/message.h"

namespace tolvix::api {

// Gathers the steps of a send as functions. Those that work on the campaign receive it as a
// parameter when they run, so the result holds no reference to a document and can be built before
// one is opened.
sending::Preparation send_preparation(const Clock& now) {
    sending::Preparation p;
    p.select = [](store::CampaignDoc& doc, const Filters& filters, const std::vector<ColumnRec>& columns) {
        return sending::select_spilled(doc, filters, columns, true);
    };
    p.batches = sending::read_batches;
    p.plan = [](const Batches& batches, std::uint64_t count, const std::optional<std::string>& at,
                std::chrono::system_clock::time_point at_now) {
        // The view points into the string owned by the caller's optional, which lives through this
        // call. No start time stays nullopt and does not become an empty text.
        return sending::plan_batches(batches, count, at ? std::optional<std::string_view>(*at) : std::nullopt,
                                     sending::zoned_now(at_now));
    };
    p.test_numbers = sending::list_test_numbers;
    // The clock is copied into the function because the reference parameter is gone by the time it
    // runs. It is read at each call, so the name follows the time of the send and not that of the
    // preparation.
    p.campaign_name = [now](store::CampaignDoc& doc, std::string_view base) {
        return sending::campaign_name(doc, base, now());
    };
    p.dated_name = sending::dated_name;
    // Message and filters are read from the campaign when the snapshot is taken; if either read
    // fails, no snapshot is made.
    p.snapshot = [](store::CampaignDoc& doc, const Batches& batches, std::size_t count) -> Result<std::string> {
        auto message = store::get_message(doc);
        if (!message) return fail(message.error());
        auto filters = store::get_filters(doc);
        if (!filters) return fail(filters.error());
        return sending::snapshot(*message, *filters, batches, count);
    };
    p.state = [](store::CampaignDoc& doc) -> OpResult {
        auto info = summary_json(doc);
        if (!info) return info;
        auto state = send_state(doc);
        if (!state) return state;
        return Json{{"info", std::move(*info)}, {"send", std::move(*state)}};
    };
    return p;
}

OpResult op_send_campaign(DocCall& call, Json& args) {
    auto arg = parse_args<SendArg>(args);
    if (!arg) return fail(arg.error());
    // Only mode "real" with an account refreshes the blocklists; any other mode goes straight on.
    // A failed refresh ends the operation before the send starts.
    if (arg->mode == "real" && arg->account) {
        if (auto refreshed = refresh_blocklists_before_send(call, *arg->account); !refreshed)
            return fail(refreshed.error());
    }
    sending::SendWorld world;  // without the service, the send answers that the API is not configured
    if (call.api) world = sending::service_world(*call.api, options::current().autoSaveOnSend);
    // Set after the service world is assigned, since that assignment replaces the whole object and
    // would overwrite the clock.
    world.now = call.now;
    return sending::send_campaign(call.doc, world, send_preparation(call.now), arg->mode, arg->scheduledAt);
}

}  // namespace tolvix::api
