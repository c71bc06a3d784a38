/*
 * Plays Weezevent's API from memory: the setters fill the events and participants, and the peer
 * hands each request to one method that answers from them. A client posts its credentials first,
 * then sends the token it got, with the API key, on its GET requests. One mutex guards the model
 * between the setters and the requests.
 */
#include "fake_weezevent.h"

#include <algorithm>

namespace tolvix::fakes {

using nlohmann::json;

FakeWeezevent::FakeWeezevent(std::string api_key, std::string user, std::string password)
    : key_(std::move(api_key)), user_(std::move(user)), password_(std::move(password)) {
    peer_.serve([this](const PeerRequest& r) { return answer(r); });
}

void FakeWeezevent::add_event(json event, bool closed) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::move(event), closed);
}

void FakeWeezevent::set_participants(const std::string& event_id, std::vector<json> participants) {
    std::lock_guard lock(mutex_);
    participants_[event_id] = std::move(participants);
}

void FakeWeezevent::same_page_forever(bool on) {
    std::lock_guard lock(mutex_);
    samePage_ = on;
}

std::optional<Reply> FakeWeezevent::answer(const PeerRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.method == "POST" && request.path == "/auth/access_token") {
        std::map<std::string, std::string> form;
        // A repeated field keeps its first value; a missing one reads below as an empty string.
        for (auto& [k, v] : decode_query(request.body)) form.emplace(k, v);
        if (form["username"] != user_ || form["password"] != password_ || form["api_key"] != key_)
            return Reply::json(400, {{"error", {{"code", "INVALID_CREDENTIALS"}, {"message", "Bad credentials"}}}});
        // Tokens are numbered from 1 and never removed, so a second sign-in gives wz-token-2 while
        // wz-token-1 stays accepted.
        tokens_.push_back("wz-token-" + std::to_string(tokens_.size() + 1));
        return Reply::json(200, {{"accessToken", tokens_.back()}});
    }
    const auto token = request.param("access_token");
    if (request.param("api_key") != key_ || !token || std::find(tokens_.begin(), tokens_.end(), *token) == tokens_.end())
        return Reply::json(401, {{"error", {{"code", "ACCESS_DENIED"}, {"message", "Access denied"}}}});
    if (request.method != "GET") return std::nullopt;
    if (request.path == "/events") {
        const bool closed = request.param("include_closed") == "true";
        json events = json::array();
        for (const auto& [e, isClosed] : events_)
            if (closed || !isClosed) events.push_back(e);
        return Reply::json(200, {{"events", events}});
    }
    if (request.path == "/participant/list") {
        const auto all = participants_.find(request.param("id_event[]").value_or(""));
        // With samePage_ set, a client that pages until it gets an empty list receives the first
        // page again and again.
        const std::size_t page = samePage_ ? 1 : std::stoul(request.param("page").value_or("1"));
        const std::size_t size = std::max<std::size_t>(1, std::stoul(request.param("max_per_page").value_or("100")));
        json list = json::array();
        // Page 2 of size 100 covers indexes 100 to 199; an unknown event or a page past the end
        // gives an empty list with status 200.
        if (all != participants_.end())
            for (std::size_t i = (page - 1) * size; i < all->second.size() && i < page * size; ++i)
                list.push_back(all->second[i]);
        return Reply::json(200, {{"participants", list}});
    }
    return std::nullopt;
}

// The id sets the varying parts: id 10 gives ticket 9010 and, as 10 % 9 is 1, the date 2025-06-02.
json weezevent_participant(int id, const std::string& first, const std::string& last, const std::string& mobile,
                           json answers) {
    return {{"id_participant", id},
            {"id_ticket", 9000 + id},
            {"create_date", "2025-06-0" + std::to_string(1 + id % 9) + " 18:04:12"},
            {"paid", true},
            {"refund", false},
            {"deleted", 0},
            {"comment", ""},
            {"owner", {{"first_name", first}, {"last_name", last}, {"email", "p" + std::to_string(id) + "@example.org"},
                       {"mobile", mobile}, {"phone", ""}}},
            {"answers", std::move(answers)}};
}

}  // namespace tolvix::fakes
