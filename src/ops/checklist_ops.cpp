// The pre-send check list as the page asks for it: the whole list with the service's answers before a send, and
// the offline points of each step beside the step badges. The context and the cost request are read under one
// short lock, from one reading of the selection. The service is asked only once the whole context is read and
// the lock let go, so that a failed read asks nothing.
// The steps, and the check list offline, read the lighter context without the parts, and evaluate once the
// lock is let go.
#include <algorithm>

#include "checklist/builder.h"
#include "checklist/context.h"
#include "checklist/service.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "ops/core/time_forms.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/message.h"
#include "records/codecs/results.h"
#include "sending/records.h"
#include "store/files/files.h"
#include "store/files/summary.h"

namespace tolvix::api {

namespace {

using std::chrono::sys_seconds;

sys_seconds seconds_now(const DocCall& call) { return std::chrono::floor<std::chrono::seconds>(call.now()); }

template <class T>
OpResult array_json(const std::vector<T>& values) {
    OrderedJson out = OrderedJson::array();
    for (const auto& v : values) {
        auto one = value_json(v);
        if (!one) return one;
        out.push_back(std::move(*one));
    }
    return out;
}

// The live real sendings' times: those still to come and the latest one gone, each written back with its offset.
struct SendTimes {
    std::optional<std::string> next;
    std::int64_t upcoming = 0;
    std::optional<std::string> last;
};

SendTimes send_times(const std::vector<SendingRecord>& sendings, Instant now) {
    std::optional<files::OffsetTime> next, last;
    SendTimes out;
    for (const auto& s : sendings) {  // newest first
        if (s.kind != "real" || s.status == "cancelled" || s.status == "error") continue;
        std::optional<files::OffsetTime> scheduled;
        if (s.scheduledFor) scheduled = files::parse_rfc3339(*s.scheduledFor);
        if (s.status == "scheduled" && scheduled && scheduled->instant > now) {
            ++out.upcoming;
            if (!next || scheduled->instant < next->instant) next = scheduled;
        }
        // A time still to come never falls back to the request time.
        auto when = scheduled ? scheduled : files::parse_rfc3339(s.requestedAt);
        // Of equal instants the older sending, later in the list, is kept.
        if (when && when->instant <= now && (!last || when->instant >= last->instant)) last = when;
    }
    if (next) out.next = form_f(next->instant, next->offset_minutes);
    if (last) out.last = form_f(last->instant, last->offset_minutes);
    return out;
}

}  // namespace

OpResult op_checklist_run(DocCall& call, Json& args) {
    auto arg = parse_args<ChecklistRunArgs>(args);
    if (!arg) return fail(arg.error());
    std::optional<std::string> scheduled;
    if (arg->scheduledAt && !i18n::trim_white_space(*arg->scheduledAt).empty()) scheduled = arg->scheduledAt;
    const bool online = call.api && !call.api->baseUrl.empty() && call.api->accessToken;
    // One reading under one lock: the cost request's body is written from the rows the context counted. Offline neither the
    // recipients' parts nor the cost request has a reader (the credit point is not checked), so neither is made.
    checklist::CheckContext ctx;
    checklist::CostBody cost{scheduled, std::nullopt};
    std::optional<std::string> taken_in;
    {
        auto doc = open_doc(call);
        if (!doc) return fail(doc.error());
        if (auto taken = files::take_in_file_sendings(**doc); !taken) return fail(taken.error());
        taken_in = files::take_in_notice(**doc);
        if (online) {
            auto loaded = checklist::load_context(**doc, &cost);
            if (!loaded) return fail(loaded.error());
            ctx = std::move(*loaded);
        } else {
            auto loaded = checklist::load_step_context(**doc);
            if (!loaded) return fail(loaded.error());
            ctx = std::move(*loaded);
        }
    }
    checklist::ServiceChecks checks;
    if (online) {
        // The request carries only the first recipients: over that, its price is not the sending's.
        const bool priced = ctx.selection.selected <= static_cast<std::int64_t>(checklist::kCostRecipients);
        checks = checklist::ask_service(*call.api, std::move(cost.text), priced);
        if (auto marker = checklist::session_refused(checks)) return fail(*marker);
        if (!priced) checks.cost = checklist::NotChecked{};
    }
    const auto now = seconds_now(call);
    auto items = checklist::build(ctx, checks, scheduled, now);
    // The list counts them already; the user learns why it changed before the send goes on.
    if (taken_in)
        items.insert(items.begin(), CheckItem{"takenIn", i18n::tr_string("Envoi"), i18n::say("Envois d'une autre copie"),
                                              "warn", *taken_in, {}, std::nullopt, std::nullopt});
    auto listed = array_json(items);
    if (!listed) return listed;
    const auto count = [&](std::string_view status) {
        return std::ranges::count(items, status, &CheckItem::status);
    };
    return records::sorted_keys(OrderedJson{{"at", form_u(now)},
                                            {"errors", count("error")},
                                            {"items", std::move(*listed)},
                                            {"online", online},
                                            {"warnings", count("warn")}});
}

OpResult op_steps(DocCall& call, Json&) {
    checklist::CheckContext ctx;
    std::vector<SendingRecord> sendings;
    {
        auto doc = open_doc(call);
        if (!doc) return fail(doc.error());
        if (auto taken = files::take_in_file_sendings(**doc); !taken) return fail(taken.error());
        auto loaded = checklist::load_step_context(**doc);
        if (!loaded) return fail(loaded.error());
        ctx = std::move(*loaded);
        auto listed = sending::list_sendings(**doc);
        if (!listed) return fail(listed.error());
        sendings = std::move(*listed);
    }
    const Instant now = call.now();
    const auto times = send_times(sendings, now);
    auto points = array_json(checklist::run(ctx, std::chrono::floor<std::chrono::seconds>(now)));
    if (!points) return points;
    const auto text_or_null = [](const std::optional<std::string>& t) {
        return t ? OrderedJson(*t) : OrderedJson(nullptr);
    };
    return records::sorted_keys(OrderedJson{{"selected", ctx.selection.selected},
                                            {"total", ctx.state_counts.total},
                                            {"points", std::move(*points)},
                                            {"nextScheduled", text_or_null(times.next)},
                                            {"upcoming", times.upcoming},
                                            {"lastSent", text_or_null(times.last)}});
}

}  // namespace tolvix::api
