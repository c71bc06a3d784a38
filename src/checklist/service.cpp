#include "checklist/service.h"

#include <algorithm>
#include <thread>

#include "i18n/i18n.h"
#include "message/checks.h"
#include "message/functions.h"
#include "sending/requests.h"
#include "sending/selection.h"
#include "store/columns.h"
#include "store/message.h"
#include "store/rows.h"
#include "store/selection.h"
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

std::string CostRequest::body_text() const {
    return sending::body_text(parts, recipients, 0, recipients.size(), scheduled, values);
}

Result<std::optional<CostRequest>> cost_request(store::CampaignDoc& doc, const CostRows& rows,
                                                const std::optional<std::string>& scheduled) {
    if (rows.ids.empty()) return std::optional<CostRequest>();
    auto blockers = sending::check_message(doc);
    if (!blockers) return fail(blockers.error());
    if (!blockers->empty()) return std::optional<CostRequest>();
    // As a send request's body: the cells of every column, in column order.
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    auto parts = sending::body_parts(doc, *columns, "Checklist", false);
    if (!parts) return fail(parts.error());
    CostRequest request{std::move(*parts), sending::PackedRecipients(columns->size()), rows.values, scheduled};
    // Only these rows are sent with all their cells: they are read again rather than kept from the scan, which
    // kept their tokens. The selection is in id order, so they are the selected ones of one range of ids,
    // every one of them found under the same lock.
    std::size_t at = 0;
    std::vector<std::string_view> cells;
    auto read = store::scan_cells(doc.conn, *columns, rows.ids.front(), rows.ids.back() + 1,
                                  [&](const store::SelectionRow& row) {
                                      while (at < rows.ids.size() && rows.ids[at] < row.id) ++at;
                                      if (at == rows.ids.size() || row.id != rows.ids[at]) return;
                                      cells.clear();
                                      for (std::size_t c = 0; c < columns->size(); ++c)
                                          cells.push_back(row.cell(static_cast<int>(c)));
                                      request.recipients.add(row.id, rows.tokens[at], row.msisdn, row.country, cells);
                                      ++at;
                                  });
    if (!read) return fail(read.error());
    return std::optional<CostRequest>(std::move(request));
}

Asking::Asking(Request user, Request senders, std::optional<Request> cost)
    : user_(std::move(user)), senders_(std::move(senders)), cost_(std::move(cost)) {
    start();
}

Asking::Asking(tolapi::ApiContext context, std::optional<CostRequest> cost)
    : context_(std::move(context)), costRequest_(std::move(cost)) {
    user_ = [this] { return tolapi::get(context_, "/user"); };
    senders_ = [this] { return tolapi::get(context_, "/senders"); };
    if (costRequest_) cost_ = [this] {
        // Written and let go here, off the caller's path; as text, without a tree of 5,000 recipients to build and
        // free.
        std::string body = costRequest_->body_text();
        costRequest_.reset();
        return tolapi::post_json_text(context_, "/cost", std::move(body));
    };
    start();
}

void Asking::start() {
    workers_.reserve(3);
    workers_.emplace_back([this] { run_into(userOut_, user_); });
    workers_.emplace_back([this] { run_into(sendersOut_, senders_); });
    if (cost_) workers_.emplace_back([this] { run_into(costOut_, *cost_); });
}

Asking::~Asking() = default;  // the workers join first, being the last members

ServiceChecks Asking::wait() {
    for (auto& worker : workers_) worker.join();
    ServiceChecks checks{answer_of(userOut_), answer_of(sendersOut_), NotChecked{}};
    if (auto* list = std::get_if<nlohmann::json>(&checks.senders); list && list->is_null())
        *list = nlohmann::json::object();
    if (cost_ && costOut_) checks.cost = answer_of(costOut_);
    return checks;
}

ServiceChecks ask_all(const Request& user, const Request& senders, const std::optional<Request>& cost) {
    return Asking(user, senders, cost).wait();
}

ServiceChecks ask_service(tolapi::ApiContext context, std::optional<CostRequest> cost) {
    return Asking(std::move(context), std::move(cost)).wait();
}

std::optional<std::string> session_refused(const ServiceChecks& checks) {
    for (const Answer* slot : {&checks.user, &checks.senders, &checks.cost})
        if (const auto* failed = std::get_if<Failed>(slot); failed && failed->message == tolapi::AUTH_RETRY)
            return failed->message;
    return std::nullopt;
}

}  // namespace tolvix::checklist
