// The account at the service: its record, contact lists and senders, its scheduled sendings and their
// cancellation, its sending history and its export. Replies pass on as the service gives them; only the
// cancellations touch the open campaign, and never while a service call is waiting.
#include "account/history.h"
#include "account/history_export.h"
#include "account/scheduled.h"
#include "i18n/white_space.h"
#include "message/sending_message/sending.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "ops/send_state.h"
#include "records/codecs/document.h"
#include "records/codecs/export.h"

namespace tolvix::api {

namespace {

OpResult get_or(const DocCall& call, std::string_view path, Json when_null) {
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto reply = tolapi::get(**context, path);
    if (!reply) return fail(reply.error());
    if (reply->is_null()) return when_null;
    return reply;
}

}  // namespace

OpResult op_api_user(DocCall& call, Json&) { return get_or(call, "/user", nullptr); }

OpResult op_api_lists(DocCall& call, Json&) { return get_or(call, "/lists", nullptr); }

OpResult op_api_senders(DocCall& call, Json&) {
    return get_or(call, "/senders", Json{{"OK", Json::array()}, {"PENDING", Json::array()}, {"BLOCKED", Json::array()}});
}

// The name is checked before the service context is asked for: a bad name never reaches the service.
OpResult op_api_sender_add(DocCall& call, Json& args) {
    auto a = parse_args<SenderArg>(args);
    if (!a) return fail(a.error());
    const std::string name(i18n::trim_white_space(a->sender));
    if (name.empty()) return fail(i18n::say("Saisissez l'expéditeur."));
    if (auto checked = sending::check_sender_name(name); !checked) return fail(checked.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    return tolapi::post(**context, "/senders", {{"sender", name}});
}

// Removed exactly as listed: a name the service holds with a stray space must still be removable.
OpResult op_api_sender_remove(DocCall& call, Json& args) {
    auto a = parse_args<SenderArg>(args);
    if (!a) return fail(a.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    return tolapi::del(**context, "/senders", {{"sender", a->sender}});
}

OpResult op_api_scheduled(DocCall& call, Json&) { return get_or(call, "/scheduled", Json::array()); }

OpResult op_api_scheduled_cancel(DocCall& call, Json& args) {
    auto a = parse_args<ApiScheduledCancelArgs>(args);
    if (!a) return fail(a.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    std::vector<std::string> ids;
    for (const Json& value : a->sendingIds) ids.push_back(account::id_text(value));
    auto outcome = account::cancel_scheduled(**context, ids, account::IdKind::sending);
    if (!outcome) return fail(outcome.error());
    // The sendings may come from any campaign or tool: with none of them open, or a campaign that cannot be
    // written, the cancellations still stand and only the summary is missing.
    Json info = nullptr;
    if (auto guard = lock_doc(call); guard && **guard) {
        store::CampaignDoc& doc = ***guard;
        if (account::mark_cancelled(doc, outcome->cancelled))
            if (auto summary = summary_json(doc)) info = std::move(*summary);
    }
    return Json{{"cancelled", outcome->cancelled}, {"errors", outcome->errors}, {"info", std::move(info)}};
}

// Once the service has cancelled, the answer always reports it: a local failure after that joins the errors
// (the rows it could not mark stay "scheduled" in the file, and the user is told so) instead of hiding what
// the service did.
OpResult op_scheduled_cancel(DocCall& call, Json& args) {
    auto a = parse_args<ScheduledCancelArgs>(args);
    if (!a) return fail(a.error());
    std::vector<std::string> ids;
    {
        auto doc = open_doc(call);
        if (!doc) return fail(doc.error());
        auto batches = account::scheduled_batches(**doc, a->group);
        if (!batches) return fail(batches.error());
        ids = std::move(*batches);
    }
    if (ids.empty()) return fail(i18n::say("Cet envoi n'a plus de lot planifié."));
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto outcome = account::cancel_scheduled(**context, ids, account::IdKind::batch);
    if (!outcome) return fail(outcome.error());

    Json out{{"info", nullptr}, {"send", nullptr}, {"cancelled", outcome->cancelled.size()}};
    auto doc = open_doc(call);
    if (!doc) {
        outcome->errors.push_back(doc.error());
    } else {
        if (auto marked = account::mark_cancelled(**doc, outcome->cancelled); !marked)
            outcome->errors.push_back(marked.error());
        auto info = summary_json(**doc);
        auto send = send_state(**doc);
        if (info && send) {
            out["info"] = std::move(*info);
            out["send"] = std::move(*send);
        } else {
            outcome->errors.push_back(info ? send.error() : info.error());
        }
    }
    out["errors"] = outcome->errors;
    return out;
}

OpResult op_api_history(DocCall& call, Json& args) {
    auto a = parse_args<ApiHistoryArgs>(args);
    if (!a) return fail(a.error());
    auto period = account::history_period(a->days, call.now());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto reply = tolapi::get(**context, "/history", {{"start", period.start}, {"end", period.end}});
    if (!reply) return fail(reply.error());
    if (reply->is_null()) return Json{{"data", Json::array()}};
    return reply;
}

OpResult op_api_history_export(DocCall& call, Json& args) {
    auto a = parse_args<ApiHistoryExportArgs>(args);
    if (!a) return fail(a.error());
    auto context = api_context(call);
    if (!context) return fail(context.error());
    auto result = account::export_history(**context, a->days, a->spec, call.now());
    if (!result) return fail(result.error());
    return value_json(*result);
}

}  // namespace tolvix::api
