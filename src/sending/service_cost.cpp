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
#include "message/checks.h"
#include "message/functions.h"
#include "ops/core/call.h"
#include "sending/requests.h"
#include "sending/selection.h"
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

std::int64_t count_listed(const std::vector<json>& replies, const char* key) {
    std::int64_t n = 0;
    for (const auto& reply : replies) {
        if (!reply.is_object()) continue;
        if (auto it = reply.find(key); it != reply.end() && it->is_array()) n += static_cast<std::int64_t>(it->size());
    }
    return n;
}

// One slot per body: not done yet, the reply, or the failure's message.
struct Failed {
    std::string message;
};
using Slot = std::variant<std::monostate, json, Failed>;

}  // namespace

Result<std::vector<json>> cost_messages(const store::DocState& state, const std::optional<std::string>& scheduled) {
    auto guard = state.lock();
    if (!guard) return fail(guard.error());
    if (!**guard) return fail(i18n::say(api::kNoCampaign));
    store::CampaignDoc& doc = ***guard;
    auto blockers = check_message(doc);
    if (!blockers) return fail(blockers.error());
    if (!blockers->empty()) {
        std::string joined;
        for (const auto& b : *blockers) joined += (joined.empty() ? "" : " ") + b;
        return fail(joined);
    }
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    auto selection = select_recipients(doc, *filters);
    if (!selection) return fail(selection.error());
    if (selection->selected.empty()) return fail(i18n::say("Aucun destinataire retenu avec les filtres actuels."));
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    auto values = functions::compute_for_rows(doc, message->text, std::nullopt);
    if (!values) return fail(values.error());
    return cost_bodies(doc, selection->selected, scheduled, *values);
}

Result<std::vector<json>> post_parallel(const std::vector<json>& bodies, const CostPost& post) {
    const std::size_t n = bodies.size();
    std::vector<Slot> slots(n);
    std::mutex slots_mutex;
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> broken = false;  // a worker met a fault of the program, not of the service

    auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_acq_rel);
            if (i >= n) return;
            try {
                auto outcome = post(bodies[i]);
                const bool failed = !outcome;
                {
                    std::lock_guard lock(slots_mutex);
                    if (failed) slots[i] = Failed{outcome.error()};
                    else slots[i] = std::move(*outcome);
                }
                if (failed) {
                    next.store(n, std::memory_order_release);
                    return;
                }
            } catch (...) {
                broken = true;
                next.store(n, std::memory_order_release);
                return;
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < std::min(n, kCostWorkers); ++w) workers.emplace_back(worker);
    }

    const std::string interrupted = i18n::say("vérification interrompue");
    if (broken) return fail(interrupted);
    for (const auto& slot : slots)
        if (const auto* failed = std::get_if<Failed>(&slot)) return fail(failed->message);
    std::vector<json> replies;
    replies.reserve(n);
    for (auto& slot : slots) {
        auto* reply = std::get_if<json>(&slot);
        if (!reply) return fail(interrupted);
        replies.push_back(std::move(*reply));
    }
    return replies;
}

Result<std::vector<json>> cost_requests_parallel(const tolapi::ApiContext& context, const std::vector<json>& bodies) {
    return post_parallel(bodies, [&context](const json& body) { return tolapi::post_json(context, "/cost", body); });
}

std::optional<base::Decimal> credits_amount(const json& value) {
    // A text with a decimal comma is no amount the service writes.
    if (value.is_string() && value.get_ref<const std::string&>().find(',') != std::string::npos) return std::nullopt;
    return base::Decimal::from_json(value);
}

json combine_cost_replies(const std::vector<json>& replies) {
    base::Decimal total;
    for (const auto& reply : replies) total += total_of(reply).value_or(base::Decimal());
    json credits = nullptr;
    if (!replies.empty() && replies.front().is_object())
        if (auto it = replies.front().find("Credits"); it != replies.front().end()) credits = *it;
    json insufficient = nullptr;
    if (auto amount = credits_amount(credits)) {
        insufficient = total > *amount;
    } else {
        for (const auto& reply : replies) {
            if (!reply.is_object()) continue;
            if (auto it = reply.find("InsufficientCredits"); it != reply.end() && it->is_boolean()) {
                insufficient = *it;
                break;
            }
        }
    }
    return {{"totalCost", total.to_double()},
            {"ok", count_listed(replies, "OK")},
            {"filtered", count_listed(replies, "Filtered")},
            {"invalid", count_listed(replies, "Invalid")},
            {"insufficientCredits", std::move(insufficient)},
            {"credits", std::move(credits)}};
}

}  // namespace tolvix::sending
