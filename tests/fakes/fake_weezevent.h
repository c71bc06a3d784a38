// Weezevent's API on loopback: the sign-in by user name, password and API key (400 for any other), the
// account's events (closed ones only when asked for), and an event's participants paged by page and
// max_per_page; 401 for a key or token it did not issue. `same_page_forever` plays a service that ignores the
// page number. Scripted replies on `peer()` win over this behaviour.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_peer.h"

namespace tolvix::fakes {

class FakeWeezevent {
public:
    FakeWeezevent(std::string api_key, std::string user, std::string password);

    std::string base_url() const { return peer_.base_url() + "/"; }
    FakePeer& peer() { return peer_; }
    void add_event(nlohmann::json event, bool closed = false);
    void set_participants(const std::string& event_id, std::vector<nlohmann::json> participants);
    void same_page_forever(bool on);

private:
    std::optional<Reply> answer(const PeerRequest& request);

    std::string key_, user_, password_;
    mutable std::mutex mutex_;
    std::vector<std::string> tokens_;
    std::vector<std::pair<nlohmann::json, bool>> events_;
    std::map<std::string, std::vector<nlohmann::json>> participants_;
    bool samePage_ = false;
    FakePeer peer_;  // last: its server stops before the model it calls goes
};

// A participant as Weezevent lists it with "full".
nlohmann::json weezevent_participant(int id, const std::string& first, const std::string& last,
                                     const std::string& mobile, nlohmann::json answers = nlohmann::json::array());

}  // namespace tolvix::fakes
