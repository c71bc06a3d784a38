// HelloAsso's API on loopback: the client-credentials token, the client's organisations, an organisation's
// forms and a form's items, paged by pageIndex and pageSize with a "pagination" member (or without one), and
// 401 for a token it did not issue. Scripted replies on `peer()` win over this behaviour.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_peer.h"

namespace tolvix::fakes {

class FakeHelloasso {
public:
    FakeHelloasso();

    std::string base_url() const { return peer_.base_url() + "/"; }
    FakePeer& peer() { return peer_; }
    // An API client it takes; each sign-in issues a new token.
    void add_client(const std::string& id, const std::string& secret);
    void set_organizations(nlohmann::json organizations);
    void set_forms(const std::string& org, std::vector<nlohmann::json> forms);
    void set_items(const std::string& org, const std::string& type, const std::string& form,
                   std::vector<nlohmann::json> items);
    // false: paged replies carry no "pagination" member.
    void with_pagination(bool on);

private:
    std::optional<Reply> answer(const PeerRequest& request);
    Reply page(const std::vector<nlohmann::json>& all, const PeerRequest& request) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::string> clients_;
    std::vector<std::string> tokens_;
    nlohmann::json organizations_ = nlohmann::json::array();
    std::map<std::string, std::vector<nlohmann::json>> forms_;
    std::map<std::string, std::vector<nlohmann::json>> items_;  // by "/v5/organizations/o/forms/t/f/items"
    bool pagination_ = true;
    FakePeer peer_;  // last: its server stops before the model it calls goes
};

// A registration as HelloAsso lists it with its details.
nlohmann::json helloasso_item(const std::string& first, const std::string& last, const std::string& phone,
                              nlohmann::json custom_fields = nlohmann::json::array());

}  // namespace tolvix::fakes
