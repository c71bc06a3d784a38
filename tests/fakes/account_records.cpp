/*
 * Answers a fake service's account routes from records held in memory. Tests fill the records
 * through the setters, attach hooks answer into the service, and answer hands "/status" and
 * "/replies" on to detail. One mutex guards the shared records: setters, getters and answer take
 * it, while detail and bulk_status rely on answer holding it. Bulk statuses are not stored but
 * computed from their position, so a large account costs little memory.
 */
#include "account_records.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tolvix::fakes {

using nlohmann::json;

namespace {

std::string query_value(const LoggedRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.query)
        if (k == name) return v;
    return {};
}

Reply not_found(const std::string& message) { return Reply::json(404, {{"Message", message}}); }

// "2025-03-04T10:00:00Z" as Unix seconds; -1 for any other text.
long long utc_seconds(const json& value) {
    if (!value.is_string()) return -1;
    std::tm tm{};
    char z = 0;
    const std::string text = value.get<std::string>();
    // Seven conversions and a length of exactly 20 are both needed: the widths are maxima, so
    // "2025-3-4T10:00:00Z" would convert too, and sscanf ignores text after the "Z".
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &z) != 7 || z != 'Z' || text.size() != 20)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<long long>(timegm(&tm));
}

std::string utc_text(long long seconds) {
    std::time_t t = seconds;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return text;
}

// Ids compare as text, so the number 90101 and the string "90101" match the same query; dump alone
// would keep the string's quotes. A record without an id gives "", which detail never looks up.
std::string id_of(const json& record) {
    if (!record.is_object() || !record.contains("SendingId")) return {};
    const json& id = record["SendingId"];
    return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

// The responder keeps a bare this, so these records must live for as long as the service can call
// it.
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

void FakeAccountRecords::add_status(json status) {
    std::lock_guard lock(mutex_);
    statuses_.push_back(std::move(status));
}

void FakeAccountRecords::add_reply(json reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

// Adds the history records at once, but for the statuses keeps only five numbers in bulk_. That
// holds a single batch: another call replaces it, while history records already added stay. With
// firstId 1000 and spacing 60, the third record has id 1002 and is sent 120 seconds after the
// first.
void FakeAccountRecords::add_bulk(long long firstId, int sendings, int per, long long firstSentOn, long long spacing) {
    std::lock_guard lock(mutex_);
    bulk_ = {firstId, sendings, per, firstSentOn, spacing};
    for (int s = 0; s < sendings; ++s)
        history_.push_back({{"SendingId", firstId + s},
                            {"SentOn", utc_text(firstSentOn + s * spacing)},
                            {"ScheduledDate", nullptr},
                            {"Source", "SOFTWARE"},
                            {"Campaign", "Campagne " + std::to_string(s + 1)},
                            {"SampleMessage", "Nos horaires changent : ouvert le dimanche matin dès 8 h. STOP 36111"},
                            {"Sender", "BOULANGERIE"},
                            {"TotalRecipients", per},
                            {"TotalCost", per * 0.045}});
}

void FakeAccountRecords::set_page_size(int statuses) {
    std::lock_guard lock(mutex_);
    pageSize_ = statuses;
}

void FakeAccountRecords::endless_cursor() {
    std::lock_guard lock(mutex_);
    endless_ = true;
}

void FakeAccountRecords::fail_period(const std::string& path, const std::string& start, Reply reply) {
    std::lock_guard lock(mutex_);
    periodFaults_[{path, start}] = std::move(reply);
}

void FakeAccountRecords::fail_sending(const std::string& path, const std::string& id, Reply reply) {
    std::lock_guard lock(mutex_);
    sendingFaults_[{path, id}] = std::move(reply);
}

// Positions past the statuses added one by one stand for the bulk statuses, sending after sending.
json FakeAccountRecords::bulk_status(long long position) const {
    // With per at 10, position 23 is recipient 3 of sending 2, both counted from 0, and its number
    // is +33600000023. per must not be 0; detail comes here only for positions below sendings *
    // per, which rules that out.
    const long long s = position / bulk_.per, k = position % bulk_.per;
    const long long sent = bulk_.firstSentOn + s * bulk_.spacing;
    char number[16];
    std::snprintf(number, sizeof number, "+336%08lld", (s * bulk_.per + k) % 100000000);
    return {{"SendingId", bulk_.firstId + s},
            {"Recipient", number},
            {"Token", "b" + std::to_string(s) + "-" + std::to_string(k)},
            {"Message", "Nos horaires changent : ouvert le dimanche matin dès 8 h. STOP 36111"},
            {"StatusDesc", "Delivered"},
            {"StatusDescFr", "Remis"},
            {"StatusUpdatedOn", utc_text(sent + 60)},
            {"SentOn", utc_text(sent)}};
}

// Runs with mutex_ held by answer. A sendingid takes precedence over a period and gets all its
// records in one reply, without a cursor; an id that matches nothing gives an empty array.
std::optional<Reply> FakeAccountRecords::detail(const LoggedRequest& r) {
    const std::string id = query_value(r, "sendingid");
    if (!id.empty()) {
        if (auto fault = sendingFaults_.find({r.path, id}); fault != sendingFaults_.end()) return fault->second;
        json out = json::array();
        for (const json& item : r.path == "/status" ? statuses_ : replies_)
            if (id_of(item) == id) out.push_back(item);
        // With firstId 1000 and 5 sendings, id "1003" gives 3 and the statuses from position 3 *
        // per onwards. Without a batch, sendings is 0 and no id matches.
        const long long s = std::atoll(id.c_str()) - bulk_.firstId;
        if (r.path == "/status" && s >= 0 && s < bulk_.sendings)
            for (long long k = 0; k < bulk_.per; ++k) out.push_back(bulk_status(s * bulk_.per + k));
        return Reply::json(200, out);
    }
    const std::string startText = query_value(r, "start");
    const long long start = utc_seconds(startText), end = utc_seconds(query_value(r, "end"));
    if (start < 0 || end < 0) return Reply::json(400, {{"Message", "start and end, or sendingid, are required."}});
    // The fault set for this exact start text wins over the one set under an empty start.
    for (const std::string& key : {startText, std::string()})
        if (auto fault = periodFaults_.find({r.path, key}); fault != periodFaults_.end()) return fault->second;
    // The end is excluded, so a record on the boundary of two adjoining periods falls in the later
    // one only. An unreadable date is -1 and falls in none, since start is at least 0 here.
    auto within = [&](long long t) { return t >= start && t < end; };
    json out = json::array();
    if (r.path == "/replies") {
        for (const json& reply : replies_)
            if (within(utc_seconds(reply.value("ReceivedOn", json())))) out.push_back(reply);
        return Reply::json(200, out);
    }
    // Positions run through statuses_ first and the batch after them: with 2 own statuses and 3
    // sendings of 4, total is 14 and position 7 is recipient 1 of sending 1. The cast keeps the
    // product out of int arithmetic.
    const long long own = static_cast<long long>(statuses_.size());
    const long long total = own + static_cast<long long>(bulk_.sendings) * bulk_.per;
    long long at = std::max(0LL, std::atoll(query_value(r, "after").c_str()));
    // Statuses outside the period are passed over without filling the page. When the loop ends, at
    // is the first position not yet examined, which is what the cursor carries.
    for (; at < total && static_cast<int>(out.size()) < pageSize_; ++at) {
        if (at < own) {
            if (within(utc_seconds(statuses_[at].value("SentOn", json())))) out.push_back(statuses_[at]);
            continue;
        }
        const long long s = (at - own) / bulk_.per;
        if (!within(bulk_.firstSentOn + s * bulk_.spacing)) {
            // In the example above, leaving out sending 1 puts at on 9, and the loop's increment
            // moves it to 10, the start of sending 2.
            at = own + (s + 1) * bulk_.per - 1;  // the whole sending lies outside
            continue;
        }
        out.push_back(bulk_status(at - own));
    }
    Reply reply = Reply::json(200, out);
    // A full last page has a cursor too: 4 matches in pages of 2 take a third, empty page, whose
    // lack of a cursor ends the paging.
    if (endless_ || static_cast<int>(out.size()) == pageSize_) reply.headers.emplace_back("X-Next-After", std::to_string(at));
    return reply;
}

// Holds the lock for the whole request, so nothing called from here may use the public methods
// that lock: std::mutex is not recursive. A path or method without a branch falls through to
// nullopt.
std::optional<Reply> FakeAccountRecords::answer(const LoggedRequest& r) {
    std::lock_guard lock(mutex_);
    if ((r.path == "/status" || r.path == "/replies") && r.method == "GET") return detail(r);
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
            // dump writes the number 90211 without quotes, so a numeric id equals the query text,
            // and stoll below can read it.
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
            // A null or absent SentOn falls back to ScheduledDate; a record with neither yields
            // null and is left out. Both ends of the period count here, unlike in detail.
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
