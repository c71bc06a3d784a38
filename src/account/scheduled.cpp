/*
 * Cancels scheduled sendings at the service and, separately, marks them cancelled in the campaign
 * document. No function here calls another: scheduled_batches collects a group's ids,
 * cancel_scheduled makes one request per id without touching the document, and mark_cancelled
 * records the ids it is given.
 */
#include "account/scheduled.h"

#include "i18n/i18n.h"
#include "sending/records.h"
#include "store/sendings.h"

namespace tolvix::account {

Result<CancelOutcome> cancel_scheduled(const tolapi::ApiContext& context, const std::vector<std::string>& ids,
                                       IdKind kind) {
    CancelOutcome out;
    for (const std::string& id : ids) {
        auto done = tolapi::del(context, "/scheduled", {{"sendingid", id}});
        if (done) {
            out.cancelled.push_back(id);
            continue;
        }
        // An expired session ends the loop. If B is refused this way among A, B, C after A
        // succeeded, the outcome keeps A with one message and C is not tried.
        if (done.error() == tolapi::AUTH_RETRY) {
            if (out.cancelled.empty()) return fail(done.error());
            out.errors.push_back(
                i18n::say("Votre session a expiré : reconnectez-vous, puis relancez l'annulation pour le reste."));
            break;
        }
        // Recognised by the error's wording, so this depends on that text.
        const bool gone = done.error().find("HTTP 404") != std::string::npos;
        if (kind == IdKind::sending)
            out.errors.push_back(gone ? i18n::say("Envoi {id} : déjà parti ou déjà annulé.", {{"id", id}})
                                      : i18n::say("Envoi {id} : {e}", {{"id", id}, {"e", done.error()}}));
        else
            out.errors.push_back(gone ? i18n::say("Lot {id} : déjà parti ou déjà annulé.", {{"id", id}})
                                      : i18n::say("Lot {id} : {e}", {{"id", id}, {"e", done.error()}}));
    }
    return out;
}

std::string id_text(const nlohmann::json& value) {
    // dump() would leave quotes around a string; the number 42 gives "42".
    return value.is_string() ? value.get<std::string>() : value.dump();
}

Result<std::vector<std::string>> scheduled_batches(store::CampaignDoc& doc, std::int64_t group) {
    auto rows = sending::list_sendings(doc);
    if (!rows) return fail(rows.error());
    std::vector<std::string> ids;
    // A row without a service id has nothing to cancel by. No match gives an empty list, not an
    // error.
    for (const SendingRecord& row : *rows)
        if (row.groupId == group && row.status == "scheduled" && row.apiSendingId) ids.push_back(*row.apiSendingId);
    return ids;
}

Result<void> mark_cancelled(store::CampaignDoc& doc, const std::vector<std::string>& ids) {
    // Stops at the first failure, with the earlier ids already marked.
    for (const std::string& id : ids)
        if (auto marked = store::set_sending_cancelled(doc, id); !marked) return marked;
    return {};
}

}  // namespace tolvix::account
