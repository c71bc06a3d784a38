// The account's records as the service keeps them: GET "/user"; GET, POST and DELETE "/senders" (a new name
// waits for validation, a refused one is reported in ERRORS); GET and DELETE "/scheduled" (an id the service
// no longer holds scheduled answers 404); GET "/history" between `start` and `end`; the history's detail:
// GET "/status" of a period (`start`, `end`) paged by the cursor "X-Next-After" (sent back as `after`) or of one
// `sendingid`, GET "/replies" of a period or of one `sendingid`, each with faults per period or per sending.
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

    // A status of "/status" (SendingId, Recipient, Token, Message, StatusDesc, StatusDescFr, StatusUpdatedOn,
    // SentOn); a period holds it when its "SentOn" (UTC, "Z") lies in [start, end).
    void add_status(nlohmann::json status);
    // A reply of "/replies" (SendingId, Token, From, Message, ReceivedOn); a period holds it by "ReceivedOn".
    void add_reply(nlohmann::json reply);
    // Many sendings without holding their statuses: `sendings` history records numbered from `firstId`, one
    // every `spacing` seconds from `firstSentOn` (Unix seconds), each with `per` delivered statuses made on
    // demand after the statuses added one by one.
    void add_bulk(long long firstId, int sendings, int per, long long firstSentOn, long long spacing);
    // Statuses per page of a period; a full page carries the cursor of the next one.
    void set_page_size(int statuses);
    // Every page carries a cursor, past the end too (empty pages).
    void endless_cursor();
    // That reply for "/status" or "/replies" of the period whose `start` is that text (empty: every period).
    void fail_period(const std::string& path, const std::string& start, Reply reply);
    // That reply for "/status" or "/replies" of that `sendingid`.
    void fail_sending(const std::string& path, const std::string& id, Reply reply);

private:
    std::optional<Reply> answer(const LoggedRequest& request);
    mutable std::mutex mutex_;
    nlohmann::json user_ = nlohmann::json::object();
    std::map<std::string, std::vector<std::string>> senders_{{"OK", {}}, {"PENDING", {}}, {"BLOCKED", {}}};
    std::map<std::string, std::string> refused_;
    std::vector<nlohmann::json> scheduled_;
    std::set<long long> left_;
    std::vector<nlohmann::json> history_;
    std::optional<Reply> detail(const LoggedRequest& request);
    nlohmann::json bulk_status(long long position) const;
    struct Bulk {
        long long firstId = 0;
        int sendings = 0;
        int per = 0;
        long long firstSentOn = 0;
        long long spacing = 0;
    };
    std::vector<nlohmann::json> statuses_;
    std::vector<nlohmann::json> replies_;
    Bulk bulk_;
    int pageSize_ = 500;
    bool endless_ = false;
    std::map<std::pair<std::string, std::string>, Reply> periodFaults_;
    std::map<std::pair<std::string, std::string>, Reply> sendingFaults_;
};

}  // namespace tolvix::fakes
