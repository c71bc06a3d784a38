#include "checklist/service.h"

#include <algorithm>
#include <thread>

#include "i18n/i18n.h"
#include "message/checks.h"
#include "message/functions.h"
#include "sending/requests.h"
#include "sending/selection.h"
#include "store/message.h"
#include "store/view.h"

namespace tolvix::checklist {

namespace {

// What a worker leaves behind: none when it broke off before it had an answer.
using Outcome = std::optional<Result<nlohmann::json>>;

void run_into(Outcome& out, const Request& request) {
    try {
        out = request();
    } catch (...) {
        out.reset();
    }
}

Answer answer_of(Outcome& outcome) {
    if (!outcome) return Failed{i18n::say("vérification interrompue")};
    if (!*outcome) return Failed{std::move(outcome->error())};
    return std::move(**outcome);
}

}  // namespace

Result<std::optional<nlohmann::json>> cost_body(store::CampaignDoc& doc, const CostRows& rows,
                                                const std::optional<std::string>& scheduled) {
    if (rows.ids.empty()) return std::optional<nlohmann::json>();
    auto blockers = sending::check_message(doc);
    if (!blockers) return fail(blockers.error());
    if (!blockers->empty()) return std::optional<nlohmann::json>();
    // Only these rows are sent with all their cells: they are read again by id rather than kept from the scan,
    // which kept their tokens. Under the same lock every one of them is found, in the order given.
    auto read = store::rows_by_ids(doc, rows.ids, store::RowParts{.state = false, .sent = false});
    if (!read) return fail(read.error());
    std::vector<sending::SelectedRecipient> recipients;
    recipients.reserve(read->size());
    std::size_t at = 0;
    for (auto& row : *read) {
        while (at + 1 < rows.ids.size() && rows.ids[at] != row.id) ++at;
        recipients.push_back({row.id, rows.tokens[at], std::move(row.msisdn), std::move(row.country),
                              std::move(row.values)});
    }
    auto body = sending::request_fields(doc, recipients, "Checklist", false, scheduled, rows.values);
    if (!body) return fail(body.error());
    return std::optional<nlohmann::json>(std::move(*body));
}

ServiceChecks ask_all(const Request& user, const Request& senders, const std::optional<Request>& cost) {
    Outcome user_out, senders_out, cost_out;
    {
        std::jthread a([&] { run_into(user_out, user); });
        std::jthread b([&] { run_into(senders_out, senders); });
        std::optional<std::jthread> c;
        if (cost) c.emplace([&] { run_into(cost_out, *cost); });
    }
    ServiceChecks checks{answer_of(user_out), answer_of(senders_out), NotChecked{}};
    if (auto* list = std::get_if<nlohmann::json>(&checks.senders); list && list->is_null())
        *list = nlohmann::json::object();
    if (cost && cost_out) checks.cost = answer_of(cost_out);
    return checks;
}

ServiceChecks ask_service(const tolapi::ApiContext& context, const std::optional<nlohmann::json>& body) {
    std::optional<Request> cost;
    if (body) cost = [&] { return tolapi::post_json(context, "/cost", *body); };
    return ask_all([&] { return tolapi::get(context, "/user"); }, [&] { return tolapi::get(context, "/senders"); },
                   cost);
}

std::optional<std::string> session_refused(const ServiceChecks& checks) {
    for (const Answer* slot : {&checks.user, &checks.senders, &checks.cost})
        if (const auto* failed = std::get_if<Failed>(slot); failed && failed->message == tolapi::AUTH_RETRY)
            return failed->message;
    return std::nullopt;
}

}  // namespace tolvix::checklist
