/*
 * Prices a send by posting its requests to the cost endpoint and adding up the replies.
 * cost_requests reads all it needs under the document lock and returns it by value, so the lock is
 * already released when post_cost_requests starts. That function hands a claim step and a post
 * step to post_claimed, which runs them on a few threads and returns the replies in request order.
 * combine_cost_replies then turns them into one JSON object. A failure at any stage ends the
 * calculation with one message instead of a partial total.
 */
#include "sending/service_cost.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>
#include <variant>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "message/functions_merge/functions.h"
#include "message/sending_message/checks.h"
#include "ops/core/call.h"
#include "sending/requests.h"
#include "sending/selection.h"
#include "store/columns.h"
#include "store/message.h"

namespace tolvix::sending {

using nlohmann::json;

namespace {

std::optional<base::Decimal> total_of(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("TotalCost");
    if (it == reply.end()) return std::nullopt;
    return credits_amount(*it);
}

// A missing key, a value that is not an array or a reply that is not an object counts as zero
// rather than as a failure.
std::int64_t listed(const json& reply, const char* key) {
    if (!reply.is_object()) return 0;
    auto it = reply.find(key);
    return it != reply.end() && it->is_array() ? static_cast<std::int64_t>(it->size()) : 0;
}

// One slot per request: not done yet, the reply, or the failure's message.
struct Failed {
    std::string message;
};
using Slot = std::variant<std::monostate, CostReply, Failed>;

}  // namespace

// The lists are counted before they are erased. A reply that is not an object is kept unchanged
// with three zero counts.
CostReply cost_reply(json reply) {
    CostReply out;
    out.ok = listed(reply, "OK");
    out.filtered = listed(reply, "Filtered");
    out.invalid = listed(reply, "Invalid");
    if (reply.is_object())
        for (const char* key : {"OK", "Filtered", "Invalid"}) reply.erase(key);
    out.reply = std::move(reply);
    return out;
}

// Rounds up: with requests of 1,000, 2,500 recipients give 3. It is 0 once post_cost_requests has
// released the selection.
std::size_t CostRequests::count() const {
    return recipients ? (recipients->size() + kRequestSize - 1) / kRequestSize : 0;
}

Result<CostRequests> cost_requests(const store::DocState& state, const std::optional<std::string>& scheduled) {
    auto guard = state.lock();
    if (!guard) return fail(guard.error());
    if (!**guard) return fail(i18n::say(api::kNoCampaign));
    store::CampaignDoc& doc = ***guard;
    if (auto sendable = check_sendable(doc); !sendable) return fail(sendable.error());
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    CostRequests out;
    out.scheduled = scheduled;
    // Every column, as the send carries them: the service prices what it would be sent.
    auto selected = select_spilled(doc, *filters, *columns);
    if (!selected) return fail(selected.error());
    // Refused here because zero requests would otherwise succeed with no replies and show a total
    // of 0.
    if ((*selected)->size() == 0) return fail(i18n::say("Aucun destinataire retenu avec les filtres actuels."));
    out.recipients = std::move(*selected);
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    auto values = functions::compute_for_rows(doc, message->text, std::nullopt);
    if (!values) return fail(values.error());
    out.values = std::move(*values);
    // Fixed, untranslated: the service shows it in the account's history of calculations.
    auto parts = body_parts(doc, *columns, "Coût", false);
    if (!parts) return fail(parts.error());
    out.parts = std::move(*parts);
    return out;
}

Result<std::vector<CostReply>> post_claimed(std::size_t count, const CostClaim& claim, const CostPost& post) {
    const std::size_t n = count;
    std::vector<Slot> slots(n);
    std::mutex slots_mutex;
    // The claims follow one another in request order, each with what it reads.
    std::mutex claim_mutex;
    std::size_t next = 0;
    // Atomic because a failed post sets it without holding claim_mutex, while other workers read
    // it under that mutex.
    std::atomic<bool> stopped = false;
    std::atomic<bool> broken = false;  // a worker met a fault of the program, not of the service

    auto store = [&](std::size_t i, Slot slot) {
        std::lock_guard lock(slots_mutex);
        slots[i] = std::move(slot);
    };
    auto worker = [&] {
        for (;;) {
            std::size_t i = n;
            try {
                Result<PackedRecipients> recipients = fail(std::string());
                {
                    // Held across claim(i), not just the increment: the selection is read forward,
                    // so a worker overtaking another here would give request 1 the recipients of
                    // request 0.
                    std::lock_guard lock(claim_mutex);
                    if (stopped.load(std::memory_order_acquire) || next >= n) return;
                    i = next++;
                    recipients = claim(i);
                    // Nothing further is claimed once the selection fails.
                    if (!recipients) stopped.store(true, std::memory_order_release);
                }
                // Runs outside the claim lock, so a slow post does not keep the others from
                // claiming. A failed claim takes the same path as a failed post and lands in slot
                // i.
                Result<json> outcome = recipients ? post(i, *recipients) : Result<json>(fail(recipients.error()));
                if (!outcome) {
                    store(i, Failed{outcome.error()});
                    stopped.store(true, std::memory_order_release);
                    return;
                }
                store(i, cost_reply(std::move(*outcome)));
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is turned
                // into a flag read after the workers have finished.
                broken = true;
                stopped.store(true, std::memory_order_release);
                return;
            }
        }
    };
    {
        // The closing brace joins every jthread, so the code below reads the slots without a lock,
        // and the references the workers hold stay valid while they run.
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < std::min(n, kCostWorkers); ++w) workers.emplace_back(worker);
    }

    const std::string interrupted = i18n::say("vérification interrompue");
    if (broken) return fail(interrupted);
    // Scans by request number, not by time: if request 2 fails first and request 1 later, the
    // message of request 1 is returned.
    for (const auto& slot : slots)
        if (const auto* failed = std::get_if<Failed>(&slot)) return fail(failed->message);
    std::vector<CostReply> replies;
    replies.reserve(n);
    for (auto& slot : slots) {
        auto* reply = std::get_if<CostReply>(&slot);
        if (!reply) return fail(interrupted);
        replies.push_back(std::move(*reply));
    }
    return replies;
}

// Consumes the selection, whether it succeeds or fails; another calculation needs a new
// cost_requests.
Result<std::vector<CostReply>> post_cost_requests(const tolapi::ApiContext& context, CostRequests& requests) {
    const std::size_t total = requests.recipients ? requests.recipients->size() : 0;
    auto claim = [&](std::size_t i) -> Result<PackedRecipients> {
        // With 2,500 recipients, request 2 wants min(1,000, 2,500 - 2,000) = 500. The unsigned
        // subtraction cannot wrap because i stays below count().
        const std::size_t want = std::min(kRequestSize, total - i * kRequestSize);
        auto run = requests.recipients->next(want);
        // A short run would price fewer people than selected and lower the total unnoticed.
        if (run && run->size() != want)
            return fail(i18n::say("Erreur interne : {e}", {{"e", "sélection plus courte que prévu"}}));
        return run;
    };
    auto post = [&](std::size_t, const PackedRecipients& run) {
        // The run holds only this request's recipients, so its range starts at 0 and not at i *
        // kRequestSize.
        return tolapi::post_json_text(
            context, "/cost", body_text(requests.parts, run, 0, run.size(), requests.scheduled, requests.values));
    };
    auto replies = post_claimed(requests.count(), claim, post);
    // The selection's snapshot goes as soon as nothing more is read from it.
    requests.recipients.reset();
    return replies;
}

std::optional<base::Decimal> credits_amount(const json& value) {
    // A text with a decimal comma is no amount the service writes.
    if (value.is_string() && value.get_ref<const std::string&>().find(',') != std::string::npos) return std::nullopt;
    return base::Decimal::from_json(value);
}

json combine_cost_replies(const std::vector<CostReply>& replies) {
    base::Decimal total;
    std::int64_t ok = 0, filtered = 0, invalid = 0;
    for (const auto& r : replies) {
        // A reply without a readable total adds zero.
        total += total_of(r.reply).value_or(base::Decimal());
        ok += r.ok;
        filtered += r.filtered;
        invalid += r.invalid;
    }
    json credits = nullptr;
    // The balance comes from the first reply alone; balances are not added up, since each reply
    // would repeat the account's.
    if (!replies.empty() && replies.front().reply.is_object())
        if (auto it = replies.front().reply.find("Credits"); it != replies.front().reply.end()) credits = *it;
    json insufficient = nullptr;
    if (auto amount = credits_amount(credits)) {
        // Strictly greater: replies of 12.5 and 7.5 against 20 credits are sufficient, against 19
        // they are not.
        insufficient = total > *amount;
    } else {
        // Without a readable balance, the first boolean flag in request order decides; if no reply
        // has one, the value stays null.
        for (const auto& r : replies) {
            if (!r.reply.is_object()) continue;
            if (auto it = r.reply.find("InsufficientCredits"); it != r.reply.end() && it->is_boolean()) {
                insufficient = *it;
                break;
            }
        }
    }
    // The total becomes a double only here, after the comparison was made on decimals.
    return {{"totalCost", total.to_double()},
            {"ok", ok},
            {"filtered", filtered},
            {"invalid", invalid},
            {"insufficientCredits", std::move(insufficient)},
            {"credits", std::move(credits)}};
}

}  // namespace tolvix::sending
