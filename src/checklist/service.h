// The service's three answers the check list reads: the account (GET /user), its senders (GET /senders) and
// the service's price of the sending (POST /cost), asked at once on three threads.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/runtime.h"
#include "checklist/context.h"
#include "store/doc_state.h"
#include "tolapi/api.h"

namespace tolvix::checklist {

struct NotChecked {
    bool operator==(const NotChecked&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
using Answer = std::variant<NotChecked, Failed, nlohmann::json>;

struct ServiceChecks {
    Answer user;
    Answer senders;
    Answer cost;
};

// One request to the service, as the three workers make it; tests put a fault of their own in its place.
using Request = std::function<Result<nlohmann::json>()>;

// The three requests, each on a thread of its own from the moment this is made; wait() waits for all three, as
// does the destructor.
// A worker that ends without an answer gives "vérification interrompue" for the account and the senders, and
// leaves the cost not checked; a null list of senders reads as an empty object. No cost request gives a cost
// not checked.
class Asking {
public:
    Asking(Request user, Request senders, std::optional<Request> cost);
    // Over the service's API; the context and the cost request's body are kept here for the workers. A cost
    // whose answer is set aside is asked all the same, and its reply read only for a refusal: it succeeds as
    // a null.
    Asking(tolapi::ApiContext context, std::optional<std::string> cost_body, bool cost_read = true);
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;
    ~Asking();

    // Once only.
    ServiceChecks wait();

private:
    using Outcome = std::optional<Result<nlohmann::json>>;
    void start();

    tolapi::ApiContext context_;
    std::optional<std::string> costBody_;
    Request user_, senders_;
    std::optional<Request> cost_;
    Outcome userOut_, sendersOut_, costOut_;
    base::JobGroup workers_{base::helper_pool()};  // last: they read everything above
};

// Runs the three requests at once and waits for all three.
ServiceChecks ask_all(const Request& user, const Request& senders, const std::optional<Request>& cost);
// The same over the service's API.
ServiceChecks ask_service(tolapi::ApiContext context, std::optional<std::string> cost_body, bool cost_read = true);

// The session marker of the first answer that holds it, in the order user, senders, cost.
std::optional<std::string> session_refused(const ServiceChecks& checks);

}  // namespace tolvix::checklist
