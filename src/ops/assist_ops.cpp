// The writing help of the message editor: one proposal of the service's text assistant, and the message's
// links replaced by the service's short links. The campaign is locked only to read and to write the message,
// never during a service call.
#include "i18n/white_space.h"
#include "message/sending_message/links.h"
#include "ops/core/summary.h"
#include "ops/handlers.h"
#include "ops/router.h"
#include "records/codecs/document.h"
#include "store/message.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::api {

namespace {

bool blank(std::string_view text) { return i18n::trim_white_space(text).empty(); }

std::string target_language(const ApiAiArgs& arg) {
    if (!blank(arg.lng)) return arg.lng;
    return i18n::english() ? "en" : "fr";
}

// The path and query of an action, or the refusal of its arguments.
Result<std::pair<std::string_view, tolapi::Query>> ai_request(const ApiAiArgs& arg) {
    if (arg.action == "translate") return std::pair{"/ai/translate", tolapi::Query{{"text", arg.text}, {"lng", target_language(arg)}}};
    if (arg.action == "tone") return std::pair{"/ai/tone", tolapi::Query{{"text", arg.text}, {"tone", arg.tone}}};
    if (arg.action == "message") {
        if (blank(arg.description)) return fail(i18n::say("Décrivez le SMS à rédiger."));
        return std::pair{"/ai/message", tolapi::Query{{"description", arg.description},
                                                      {"lng", target_language(arg)},
                                                      {"emojis", arg.emojis ? "1" : "0"}}};
    }
    return fail(i18n::say("Action inconnue : {other}", {{"other", arg.action}}));
}

Result<std::string> message_text(const DocCall& call) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto message = store::get_message(**doc);
    if (!message) return fail(message.error());
    return std::move(message->text);
}

// The short link of one address: "ShortenedUrlSMS" when it is a text, even an empty one, else "ShortenedUrl".
Result<std::string> short_link(const tolapi::ApiContext& api, std::string_view link) {
    auto reply = tolapi::get(api, "/shortenurl", {{"url", sending::shortener_address(link)}});
    if (!reply) return fail(reply.error());
    std::string out;
    if (reply->is_object()) {
        for (const char* key : {"ShortenedUrlSMS", "ShortenedUrl"})
            if (auto at = reply->find(key); at != reply->end() && at->is_string()) {
                out = at->get<std::string>();
                break;
            }
    }
    if (out.empty()) return fail(i18n::say("Le raccourcisseur n'a pas répondu."));
    return out;
}

// Replaces the links in the message as it is stored now, which may have changed during the service calls.
OpResult apply_short_links(const DocCall& call, const sending::LinkPairs& pairs,
                           const std::vector<std::string>& skipped) {
    auto doc = open_doc(call);
    if (!doc) return fail(doc.error());
    auto message = store::get_message(**doc);
    if (!message) return fail(message.error());
    message->text = sending::replace_links(message->text, pairs);
    if (auto done = store::set_message(**doc, *message); !done) return fail(done.error());
    auto info = summary_json(**doc);
    if (!info) return info;
    Json shortened = Json::array();
    for (const auto& [link, shortLink] : pairs) shortened.push_back(Json::array({link, shortLink}));
    return Json{{"info", std::move(*info)}, {"shortened", std::move(shortened)}, {"skipped", skipped}};
}

}  // namespace

OpResult op_api_ai(DocCall& call, Json& args) {
    auto arg = parse_args<ApiAiArgs>(args);
    if (!arg) return fail(arg.error());
    auto api = api_context(call);
    if (!api) return fail(api.error());
    auto request = ai_request(*arg);
    if (!request) return fail(request.error());
    auto reply = tolapi::get(**api, request->first, request->second);
    if (!reply) return fail(reply.error());
    const Json* proposal = nullptr;
    if (reply->is_object())
        if (auto at = reply->find("Result"); at != reply->end() && at->is_string()) proposal = &*at;
    if (!proposal || blank(proposal->get_ref<const std::string&>()))
        return fail(i18n::say("L'IA n'a rien proposé : reformulez la demande."));
    return Json(smstext::normalize_newlines(i18n::trim_white_space(proposal->get_ref<const std::string&>())));
}

OpResult op_message_shorten_links(DocCall& call, Json&) {
    auto text = message_text(call);
    if (!text) return fail(text.error());
    auto plan = sending::plan_shortening(*text);
    if (!plan) return fail(plan.error());
    auto api = api_context(call);
    if (!api) return fail(api.error());
    sending::LinkPairs pairs;
    for (const std::string& link : plan->toShorten) {
        auto shortLink = short_link(**api, link);
        if (!shortLink) return fail(shortLink.error());
        pairs.emplace_back(link, std::move(*shortLink));
    }
    return apply_short_links(call, pairs, plan->withFields);
}

}  // namespace tolvix::api
