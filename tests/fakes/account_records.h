// The account's records as the service keeps them: GET "/user"; GET, POST and DELETE "/senders" (a new name
// waits for validation, a refused one is reported in ERRORS); GET and DELETE "/scheduled" (an id the service
// no longer holds scheduled answers 404); GET "/history" between `start` and `end`.
#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_service.h"

namespace tolvix::fakes {

class FakeAccountRecords {
public:
    // Serves the routes on the service beside its other responders (FakeBlocklists among them).
    void attach(FakeService& service);

    void set_user(nlohmann::json user);
    // status: "OK", "PENDING" or "BLOCKED".
    void add_sender(const std::string& status, const std::string& name);
    // POST "/senders" of that name is refused with that reason.
    void refuse_sender(const std::string& name, const std::string& reason);
    nlohmann::json senders() const;

    // An element of "/scheduled" (its SendingId as the service writes it, a number).
    void add_scheduled(nlohmann::json sending);
    // That id left before it could be cancelled: still listed, but DELETE answers 404.
    void already_left(long long id);
    std::vector<long long> scheduled_ids() const;

    // A record of "/history"; its "SentOn" (or else "ScheduledDate") decides whether a period holds it.
    void add_history(nlohmann::json record);

private:
    std::optional<Reply> answer(const LoggedRequest& request);
    mutable std::mutex mutex_;
    nlohmann::json user_ = nlohmann::json::object();
    std::map<std::string, std::vector<std::string>> senders_{{"OK", {}}, {"PENDING", {}}, {"BLOCKED", {}}};
    std::map<std::string, std::string> refused_;
    std::vector<nlohmann::json> scheduled_;
    std::set<long long> left_;
    std::vector<nlohmann::json> history_;
};

}  // namespace tolvix::fakes
