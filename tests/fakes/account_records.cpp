#include "account_records.h"

#include <algorithm>

namespace tolvix::fakes {

using nlohmann::json;

namespace {

std::string query_value(const LoggedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.query)
        if (k == name) return v;
    return {};
}

Reply not_found(const std::string& message) { return Reply::json(404, {{"Message", message}}); }

}  // namespace

void FakeAccountRecords::attach(FakeService& service) {
    service.also_serve([this](const LoggedRequest& r) { return answer(r); });
}

void FakeAccountRecords::set_user(json user) {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
}

void FakeAccountRecords::add_sender(const std::string& status, const std::string& name) {
    std::lock_guard lock(mutex_);
    senders_[status].push_back(name);
}

void FakeAccountRecords::refuse_sender(const std::string& name, const std::string& reason) {
    std::lock_guard lock(mutex_);
    refused_[name] = reason;
}

json FakeAccountRecords::senders() const {
    std::lock_guard lock(mutex_);
    return json(senders_);
}

void FakeAccountRecords::add_scheduled(json sending) {
    std::lock_guard lock(mutex_);
    scheduled_.push_back(std::move(sending));
}

void FakeAccountRecords::already_left(long long id) {
    std::lock_guard lock(mutex_);
    left_.insert(id);
}

std::vector<long long> FakeAccountRecords::scheduled_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<long long> out;
    for (const auto& s : scheduled_) out.push_back(s.value("SendingId", 0LL));
    return out;
}

void FakeAccountRecords::add_history(json record) {
    std::lock_guard lock(mutex_);
    history_.push_back(std::move(record));
}

std::optional<Reply> FakeAccountRecords::answer(const LoggedRequest& r) {
    std::lock_guard lock(mutex_);
    if (r.path == "/user" && r.method == "GET") return Reply::json(200, user_);
    if (r.path == "/senders") {
        if (r.method == "GET") return Reply::json(200, json(senders_));
        const std::string name = query_value(r, "sender");
        if (r.method == "POST") {
            if (auto refusal = refused_.find(name); refusal != refused_.end())
                return Reply::json(200, {{"OK", json::array()}, {"ERRORS", {{name, refusal->second}}}});
            senders_["PENDING"].push_back(name);
            return Reply::json(200, {{"OK", {name}}, {"ERRORS", json::array()}});
        }
        if (r.method == "DELETE") {
            for (auto& [status, names] : senders_)
                if (auto at = std::find(names.begin(), names.end(), name); at != names.end()) {
                    names.erase(at);
                    return Reply::json(200, {{"OK", {name}}});
                }
            return not_found("Sender not found.");
        }
    }
    if (r.path == "/scheduled") {
        if (r.method == "GET") return Reply::json(200, json(scheduled_));
        if (r.method == "DELETE") {
            const std::string id = query_value(r, "sendingid");
            auto at = std::find_if(scheduled_.begin(), scheduled_.end(),
                                   [&](const json& s) { return s.contains("SendingId") && s["SendingId"].dump() == id; });
            if (at == scheduled_.end() || left_.contains((*at)["SendingId"].get<long long>()))
                return not_found("No scheduled sending with this id.");
            scheduled_.erase(at);
            return Reply::json(200, {{"SendingId", std::stoll(id)}, {"Status", "Cancelled"}});
        }
    }
    if (r.path == "/history" && r.method == "GET") {
        const std::string start = query_value(r, "start"), end = query_value(r, "end");
        if (start.empty() || end.empty()) return Reply::json(400, {{"Message", "start and end are required."}});
        json data = json::array();
        // Both ends are written in UTC with "Z", as are the fake's records: their texts compare as their times.
        for (const json& record : history_) {
            const json& when = record.contains("SentOn") && !record["SentOn"].is_null() ? record["SentOn"]
                                                                                         : record.value("ScheduledDate", json());
            if (when.is_string() && when.get<std::string>() >= start && when.get<std::string>() <= end)
                data.push_back(record);
        }
        return Reply::json(200, {{"data", data}});
    }
    return std::nullopt;
}

}  // namespace tolvix::fakes
