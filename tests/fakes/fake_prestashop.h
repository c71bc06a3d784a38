// A PrestaShop shop's webservice installed in a sub-folder: GET "{folder}api/customers" and
// "{folder}api/addresses" with Basic authentication (the key as user, no password), paged by "limit=offset,n",
// the newsletter and opt-in filters applied, and a refusal status per resource.
#pragma once
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_peer.h"

namespace tolvix::fakes {

class FakePrestashop {
public:
    explicit FakePrestashop(std::string key = "WSKEY0123456789", std::string folder = "/boutique/");

    // The shop's address as a user types it: "https://127.0.0.1:port/boutique".
    std::string shop_url() const;
    FakePeer& peer() { return peer_; }

    std::vector<nlohmann::json> customers;
    std::vector<nlohmann::json> addresses;
    std::map<std::string, int> refuse;  // resource -> status answered instead of the records

private:
    std::optional<Reply> answer(const PeerRequest& request) const;
    std::string key_;
    std::string folder_;
    FakePeer peer_;  // last: its server stops before the model it calls goes
};

}  // namespace tolvix::fakes
