/*
 * Fetches the status and reply answers of each listed sending, turns their JSON into rows and
 * stores them before going on to the next. refresh keeps the document open only in short scopes,
 * and same_campaign reopens it after the requests and compares paths, so that answers fetched for
 * one campaign are not written into another. The readers skip malformed elements one by one, so
 * one bad element does not cost the rest of an answer.
 */
#include "results/refresh/refresh.h"

#include <chrono>
#include <unordered_set>
#include <vector>

#include "core/options/diagnostic_log.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "ops/core/time_forms.h"
#include "store/results.h"
#include "tolapi/api_errors.h"

namespace tolvix::results {

namespace {

using nlohmann::json;

std::string closed_meanwhile() { return i18n::say("La campagne a été fermée pendant la lecture des résultats."); }

std::optional<std::int64_t> integer_code(const json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // An unsigned value above the signed range is no code the table can hold.
    return std::nullopt;
}

// A text with something other than white space, unchanged.
std::optional<std::string> label_text(const json& status, const char* key) {
    auto it = status.find(key);
    if (it == status.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (i18n::trim_white_space(text).empty()) return std::nullopt;
    return text;
}

// Trimmed; none when it is not a text or nothing is left.
std::optional<std::string> date_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string_view trimmed = i18n::trim_white_space(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string text_or_empty(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<store::StatusWrite> read_statuses(const json& answer, const std::unordered_set<std::string>& accepted) {
    std::vector<store::StatusWrite> rows;
    // An answer that is not an array gives no rows, not an error; the store is still called with
    // the empty list.
    if (!answer.is_array()) return rows;
    const bool english = i18n::english();
    for (const json& element : answer) {
        if (!element.is_object()) continue;
        auto token = element.find("Token");
        if (token == element.end() || !token->is_string() || !accepted.contains(token->get_ref<const std::string&>()))
            continue;
        store::StatusWrite row;
        row.token = token->get<std::string>();
        row.state = status_state(element);
        // A code that is missing or not an integer leaves the row without one, but the row is kept
        // with the state found above.
        if (auto code = element.find("StatusCode"); code != element.end()) row.code = integer_code(*code);
        // The label is chosen when the answer is read: the interface language first, then the
        // other one if the first is missing or blank. The stored text therefore keeps the language
        // of that moment.
        const char* first = english ? "StatusDesc" : "StatusDescFr";
        const char* second = english ? "StatusDescFr" : "StatusDesc";
        row.label = label_text(element, first);
        if (!row.label) row.label = label_text(element, second);
        row.sentAt = date_text(element, "SentOn");
        row.updatedAt = date_text(element, "StatusUpdatedOn");
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<store::ReplyWrite> read_replies(const json& answer) {
    std::vector<store::ReplyWrite> rows;
    if (!answer.is_array()) return rows;
    for (const json& element : answer) {
        if (!element.is_object()) continue;
        std::string token = text_or_empty(element, "Token");
        // Without a token a reply belongs to no recipient and is dropped. Other missing fields
        // become empty texts, and tokens are not compared here with the accepted ones.
        if (token.empty()) continue;
        rows.push_back({std::move(token), text_or_empty(element, "From"), text_or_empty(element, "Message"),
                        date_text(element, "ReceivedOn").value_or(std::string())});
    }
    return rows;
}

}  // namespace

std::string status_state(const json& status) {
    if (!status.is_object()) return "unknown";
    if (auto state = status.find("StatusState"); state != status.end() && state->is_string()) {
        const auto& text = state->get_ref<const std::string&>();
        if (text == "delivered" || text == "pending" || text == "failed" || text == "unknown") return text;
    }
    // Reached when StatusState is absent or is not exactly one of the four words: "Delivered" with
    // a capital falls through to here, and a StatusCode of 10 still makes it "delivered". A code
    // without a meaning below, such as 15, gives "unknown".
    auto code_value = status.find("StatusCode");
    if (code_value == status.end()) return "unknown";
    auto code = integer_code(*code_value);
    if (!code || *code < 0 || *code > 40) return "unknown";
    if (*code == 0 || *code == 20 || *code == 40) return "pending";
    if (*code == 10) return "delivered";
    if (*code == 30) return "failed";
    return "unknown";
}

Result<std::int64_t> store_statuses(store::CampaignDoc& doc, std::int64_t sending, const json& answer,
                                    std::string_view refreshed_at) {
    auto accepted = store::accepted_tokens(doc, sending);
    if (!accepted) return Error(accepted.error());
    return store::write_statuses(doc, sending, read_statuses(answer, *accepted), refreshed_at);
}

Result<std::int64_t> store_replies(store::CampaignDoc& doc, std::int64_t sending, const json& answer) {
    return store::write_replies(doc, sending, read_replies(answer));
}

Result<api::OpenDoc> same_campaign(const api::DocCall& call, const std::string& work_copy) {
    auto doc = api::open_doc(call);
    // The case of no open campaign is recognised by its translated message, so this comparison
    // must use the same key as the place that reports it. Other errors pass through unchanged on
    // the next line.
    if (!doc && doc.error() == i18n::say(api::kNoCampaign)) return fail(closed_meanwhile());
    if (!doc) return doc;
    if ((*doc)->work_path.string() != work_copy) return fail(closed_meanwhile());
    return doc;
}

Result<RefreshCounts> refresh(const api::DocCall& call, const tolapi::ApiContext& service,
                              std::optional<std::int64_t> group) {
    RefreshCounts counts;
    std::vector<store::RefreshTarget> targets;
    {
        // The block ends the document's use before the first request, so what the loop needs is
        // taken out of it here: the path as a string and the targets by move.
        auto doc = api::open_doc(call);
        if (!doc) return Error(doc.error());
        counts.workCopy = (*doc)->work_path.string();
        auto listed = store::refreshable_sendings(**doc, group);
        if (!listed) return Error(listed.error());
        targets = std::move(*listed);
    }
    // Taken once, so all the sendings of one refresh carry the same time.
    const std::string refreshed_at = api::form_u(std::chrono::time_point_cast<std::chrono::nanoseconds>(call.now()));
    for (const auto& target : targets) {
        const tolapi::Query query = {{"sendingid", target.apiSendingId}};
        // Both requests come before anything is written for this sending, so a failure here leaves
        // its stored rows untouched.
        auto statuses = tolapi::get(service, "/status", query);
        if (!statuses) return Error(statuses.error());
        auto replies = tolapi::get(service, "/replies", query);
        // Has to be tested before the fallback below, which would turn the session marker into an
        // empty list and hide it from the caller.
        if (!replies && replies.error() == tolapi::AUTH_RETRY) return Error(replies.error());
        if (!replies) {
            options::write_diagnostic_log("Réponses de l'envoi " + target.apiSendingId + " illisibles : " +
                                          replies.error());
            // An empty array lets the statuses already fetched still be stored.
            replies = json::array();
        }
        // Opened anew for each sending and released at the end of the turn, before the next
        // request.
        auto doc = same_campaign(call, counts.workCopy);
        if (!doc) return Error(doc.error());
        auto written = store_statuses(**doc, target.id, *statuses, refreshed_at);
        if (!written) return Error(written.error());
        auto added = store_replies(**doc, target.id, *replies);
        if (!added) return Error(added.error());
        // Counted only once both writes have succeeded. An error return gives up the counts, even
        // of the sendings already stored.
        ++counts.batches;
        counts.statuses += *written;
        counts.replies += *added;
    }
    options::write_diagnostic_log("Résultats : " + std::to_string(counts.batches) + " envoi(s) lu(s), " +
                                  std::to_string(counts.statuses) + " statut(s), " + std::to_string(counts.replies) +
                                  " réponse(s) nouvelles");
    return counts;
}

}  // namespace tolvix::results
