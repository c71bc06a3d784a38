// The message editor's operations: the message, a campaign setting, the personalisation functions, the count
// of the rows a function selects, the preview for one row, and the SMS count of a text while it is typed.
#include "message/sending_message/render.h"
#include "message/smstext_length/smstext.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/message_json.h"
#include "ops/router.h"
#include "records/codecs/document.h"
#include "store/functions_stored/functions.h"
#include "store/message.h"
#include "store/view.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::api {

OpResult serialize_sms_analysis(const smstext::SmsAnalysis& analysis) { return value_json(analysis); }

OpResult serialize_function_rules(const MergeFunction& function) { return value_json(function); }

OpResult op_message_set(DocCall& call, Json& args) {
    auto arg = parse_args<MessageArg>(args);
    if (!arg) return fail(arg.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    if (auto done = store::set_message(**doc, arg->message); !done) return fail(done.error());
    return summary_json(**doc);
}

OpResult op_setting_set(DocCall& call, Json& args) {
    auto setting = parse_args<Setting>(args);
    if (!setting) return fail(setting.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    // Stored as given: each reader falls back to its defaults on a value of another form.
    if (auto done = store::set_setting(**doc, setting->key, setting->value); !done) return fail(done.error());
    return summary_json(**doc);
}

OpResult op_functions_get(DocCall& call, Json&) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto list = functions::load(**doc);
    if (!list) return fail(list.error());
    OrderedJson out = OrderedJson::array();
    for (const auto& function : *list) {
        auto json = serialize_function_rules(function);
        if (!json) return json;
        out.push_back(std::move(*json));
    }
    return out;
}

OpResult op_functions_set(DocCall& call, Json& args) {
    auto arg = parse_args<FunctionsSetArgs>(args);
    if (!arg) return fail(arg.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    if (auto done = functions::set(**doc, std::move(arg->functions)); !done) return fail(done.error());
    return summary_json(**doc);
}

OpResult op_functions_count(DocCall& call, Json& args) {
    auto arg = parse_args<FunctionsCountArgs>(args);
    if (!arg) return fail(arg.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto ids = store::select_ids(**doc, arg->rules, arg->any, std::nullopt);
    if (!ids) return fail(ids.error());
    return Json(ids->size());
}

OpResult op_message_preview(DocCall& call, Json& args) {
    auto arg = parse_args<MessagePreviewArgs>(args);
    if (!arg) return fail(arg.error());
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto shown = sending::preview(**doc, arg->index, sending::local_send_time(call.now()));
    if (!shown) return fail(shown.error());
    if (!*shown) return Json(nullptr);
    return value_json(**shown);
}

// Reads nothing of the campaign and takes no lock, so that it answers while a handler or a sending holds it.
OpResult op_sms_analyze(DocCall&, Json& args) {
    auto arg = parse_args<SmsAnalyzeArgs>(args);
    if (!arg) return fail(arg.error());
    const std::string text = smstext::normalize_newlines(arg->text);
    auto analysis = serialize_sms_analysis(smstext::analyze(text, smstext::mode_of(arg->encoding)));
    if (!analysis) return analysis;
    return Json{{"analysis", std::move(*analysis)}, {"gsm", smstext::to_gsm(text)}};
}

}  // namespace tolvix::api
