// What a sending of the open campaign would cost: the service's own calculation over the requests a real send
// would post, and the desktop's estimate from the account's price list. Neither changes the campaign, and
// neither holds the document lock while the service is asked.
#include "i18n/white_space.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/message.h"
#include "records/codecs/sending.h"
#include "sending/cost.h"
#include "sending/selection.h"
#include "sending/service_cost.h"
#include "store/message.h"

namespace tolvix::api {

namespace {

Json member_or_null(const Json& reply, const char* key) {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find(key);
    return it == reply.end() ? Json(nullptr) : *it;
}

}  // namespace

OpResult op_api_cost(DocCall& call, Json& args) {
    auto arg = parse_args<ApiCostArgs>(args);
    if (!arg) return fail(arg.error());
    std::optional<std::string> scheduled;
    if (arg->scheduledAt && !i18n::trim_white_space(*arg->scheduledAt).empty()) scheduled = arg->scheduledAt;
    // The campaign's own refusals come before the missing service.
    auto requests = sending::cost_requests(call.doc, scheduled);
    if (!requests) return fail(requests.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto replies = sending::post_cost_requests(**context, *requests);
    if (!replies) return fail(replies.error());
    return sending::combine_cost_replies(*replies);
}

OpResult op_cost_estimate(DocCall& call, Json&) {
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto user = tolapi::get(**context, "/user");
    if (!user) return fail(user.error());
    const auto rates = sending::parse_rates(*user);

    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto filters = store::get_filters(**doc);
    if (!filters) return fail(filters.error());
    auto counter = sending::part_counter(**doc);
    if (!counter) return fail(counter.error());
    // One scan, each selected row counted as it passes with the cells its message reads, none of them kept.
    std::vector<sending::RecipientCount> counts;
    std::vector<std::string_view> cells;
    auto selection = sending::count_recipients(**doc, *filters, counter->columns(), [&](const store::SelectionRow& row) {
        cells.clear();
        for (std::size_t c = 0; c < counter->columns().size(); ++c) cells.push_back(row.cell(static_cast<int>(c)));
        counts.push_back(counter->count(row.id, row.msisdn, row.country, cells));
    });
    if (!selection) return fail(selection.error());
    auto json = value_json(sending::estimate(counts, rates));
    if (!json) return json;
    return Json{{"estimate", std::move(*json)},
                {"credits", member_or_null(*user, "Credits")},
                {"creditsValidBefore", member_or_null(*user, "CreditsValidBefore")}};
}

}  // namespace tolvix::api
