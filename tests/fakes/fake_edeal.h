// An E-deal account's REST API under "/api/": GET "Population" and "PopulationEntry" with the token in
// "X-Authorization", a few results per page and a next-page address in "data.next_page_uri" (relative, on
// another origin, or the same page again), members picked by the population id of the "filter".
#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_peer.h"

namespace tolvix::fakes {

class FakeEdeal {
public:
    explicit FakeEdeal(std::string token = "edeal-jeton-42");

    // The access address as a user types it: "https://127.0.0.1:port/api/".
    std::string api_url() const { return peer_.base_url() + "/api/"; }
    FakePeer& peer() { return peer_; }

    std::vector<nlohmann::json> populations;                   // {"PopID", "PopName"}
    std::map<std::string, std::vector<nlohmann::json>> members;  // by population id
    std::size_t perPage = 2;
    enum class Next { relative, other_origin, same_page } next = Next::relative;

private:
    std::optional<Reply> answer(const PeerRequest& request) const;
    std::string token_;
    FakePeer peer_;  // last: its server stops before the model it calls goes
};

}  // namespace tolvix::fakes
