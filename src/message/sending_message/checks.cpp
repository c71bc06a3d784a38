/*
 * Gathers the reasons a campaign's message cannot be sent and turns them into a single refusal
 * when asked. Problems of the message pile up so the user sees them together, while a failed read
 * ends the check at once.
 */
#include "message/sending_message/checks.h"

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "message/functions_merge/fields.h"
#include "message/functions_merge/functions.h"
#include "message/sending_message/render.h"
#include "message/sending_message/sending.h"
#include "message/smstext_length/smstext.h"
#include "store/message.h"

namespace tolvix::sending {
namespace {

// The limit is inclusive: 8 parts pass, 9 are refused.
constexpr std::uint32_t kMaxParts = 8;
// A French mobile: the length test counts the French STOP mention.
constexpr std::string_view kSample = "33600000000";

std::string fields_list(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty()) out += ", ";
        out += "{{" + field + "}}";
    }
    return out;
}

}  // namespace

// A failed read discards the problems already gathered, so an error never comes with a partial
// list.
Result<std::vector<std::string>> check_message(store::CampaignDoc& doc) {
    auto message = store::get_message(doc);
    if (!message) return Error(message.error());
    std::vector<std::string> out;

    if (i18n::trim_white_space(message->text).empty()) out.push_back(i18n::say("Le message est vide."));

    // The sender is optional; its rule applies only when one is set.
    if (message->sender)
        if (auto problem = check_sender(*message->sender)) out.push_back(std::move(*problem));

    auto unmatched = read_message(doc);
    if (!unmatched) return Error(unmatched.error());
    if (!unmatched->empty())
        out.push_back(i18n::say("Champs de fusion sans colonne correspondante : {fields}.",
                                {{"fields", fields_list(*unmatched)}}));

    // The shortest form the message can take: a message too long without its values is too long for everyone.
    const std::string bare = functions::replace_fields(message->text, [](std::string_view) { return std::string(); });
    // The STOP mention is added before measuring because it takes up room in the parts.
    const SmsAnalysis analysis =
        smstext::analyze(append_stop(*message, bare, kSample), smstext::mode_of(message->encoding));
    // The limit shown follows the encoding found: at 153 characters per part, it is 8 × 153 =
    // 1224.
    if (analysis.parts > kMaxParts)
        out.push_back(i18n::say(
            "Le message est trop long : {parts} SMS, au-delà de {max} ({chars} caractères au plus en {encoding}).",
            {{"parts", std::to_string(analysis.parts)},
             {"max", std::to_string(kMaxParts)},
             {"chars", i18n::format_count(static_cast<std::int64_t>(kMaxParts) * analysis.perPart)},
             {"encoding", analysis.encoding == "gsm" ? "GSM" : "Unicode"}}));

    // These come last and are appended in stored order, one at most for each function used.
    auto functions_problems = functions::check_all(doc, message->text);
    if (!functions_problems) return Error(functions_problems.error());
    for (auto& problem : *functions_problems) out.push_back(std::move(problem));
    return out;
}

// Blockers and a failed read both come back as an error, so success alone means the message may
// go.
Result<void> check_sendable(store::CampaignDoc& doc) {
    auto blockers = check_message(doc);
    if (!blockers) return Error(blockers.error());
    if (blockers->empty()) return {};
    std::string joined;
    // The separator depends on the text so far, so no space precedes the first problem.
    for (const auto& b : *blockers) joined += (joined.empty() ? "" : " ") + b;
    return Error(std::move(joined));
}

}  // namespace tolvix::sending
