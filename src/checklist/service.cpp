/*
 * Asks the service for the user, the senders and, if wanted, the cost, all at once, and gathers
 * the answers. Building an Asking starts the workers; wait joins them and then turns what they
 * left into ServiceChecks. Each worker writes only its own outcome, read after the join, so no
 * lock is needed. wait moves the outcomes out, so it is meant to be called once.
 */
#include "checklist/service.h"

#include "i18n/i18n.h"

namespace tolvix::checklist {

namespace {

// What a worker leaves behind: none when it broke off before it had an answer.
using Outcome = std::optional<Result<nlohmann::json>>;

void run_into(Outcome& out, const Request& request) {
    try {
        out = request();
    } catch (...) {
        // An exception must not leave the worker; the empty outcome records that it broke off.
        out.reset();
    }
}

Answer answer_of(Outcome& outcome) {
    if (!outcome) return Failed{i18n::say("vérification interrompue")};
    if (!*outcome) return Failed{std::move(outcome->error())};
    return std::move(**outcome);
}

}  // namespace

Asking::Asking(Request user, Request senders, std::optional<Request> cost)
    : user_(std::move(user)), senders_(std::move(senders)), cost_(std::move(cost)) {
    start();
}

// The requests capture this and read the members, so they are set up before start. The cost body
// is moved out when sent, so that request can run only once.
Asking::Asking(tolapi::ApiContext context, std::optional<std::string> cost_body, bool cost_read)
    : context_(std::move(context)), costBody_(std::move(cost_body)) {
    user_ = [this] { return tolapi::get(context_, "/user"); };
    senders_ = [this] { return tolapi::get(context_, "/senders"); };
    if (costBody_ && cost_read)
        cost_ = [this] { return tolapi::post_json_text(context_, "/cost", std::move(*costBody_)); };
    else if (costBody_)
        cost_ = [this]() -> Result<nlohmann::json> {
            auto posted = tolapi::post_json_text_unread(context_, "/cost", std::move(*costBody_));
            if (!posted) return fail(posted.error());
            // Null marks a cost request that went through unread; it holds no amount, so the
            // credit rule uses its estimate.
            return nlohmann::json(nullptr);
        };
    start();
}

void Asking::start() {
    workers_.run([this] { run_into(userOut_, user_); });
    workers_.run([this] { run_into(sendersOut_, senders_); });
    if (cost_) workers_.run([this] { run_into(costOut_, *cost_); });
}

Asking::~Asking() = default;  // the workers join first, being the last members

ServiceChecks Asking::wait() {
    workers_.wait();
    ServiceChecks checks{answer_of(userOut_), answer_of(sendersOut_), NotChecked{}};
    if (auto* list = std::get_if<nlohmann::json>(&checks.senders); list && list->is_null())
        *list = nlohmann::json::object();
    // A cost worker that broke off leaves the cost as not checked, whereas the other two answers
    // become failures.
    if (cost_ && costOut_) checks.cost = answer_of(costOut_);
    return checks;
}

ServiceChecks ask_all(const Request& user, const Request& senders, const std::optional<Request>& cost) {
    return Asking(user, senders, cost).wait();
}

ServiceChecks ask_service(tolapi::ApiContext context, std::optional<std::string> cost_body, bool cost_read) {
    return Asking(std::move(context), std::move(cost_body), cost_read).wait();
}

// Looks for the exact session message, in the order user, senders, cost; other failures are passed
// over.
std::optional<std::string> session_refused(const ServiceChecks& checks) {
    for (const Answer* slot : {&checks.user, &checks.senders, &checks.cost})
        if (const auto* failed = std::get_if<Failed>(slot); failed && failed->message == tolapi::AUTH_RETRY)
            return failed->message;
    return std::nullopt;
}

}  // namespace tolvix::checklist
