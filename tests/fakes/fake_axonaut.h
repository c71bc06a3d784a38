// Axonaut's companies resource on loopback: GET /api/v2/companies with the key in the "userApiKey" header
// (401 otherwise), one kind filter, sorted by id, `page_size` companies a page and an empty array past the
// last. `same_page_forever` plays an API that ignores the page number. Scripted replies on `peer()` win.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_peer.h"

namespace tolvix::fakes {

// The filters that return a company.
struct CompanyKinds {
    bool customers = false;
    bool prospects = false;
    bool suppliers = false;
};

class FakeAxonaut {
public:
    explicit FakeAxonaut(std::string key, std::size_t page_size = 2);

    std::string base_url() const { return peer_.base_url() + "/"; }
    FakePeer& peer() { return peer_; }
    // The record as listed; `kinds` are the filters that return it, whatever the record says.
    void add_company(nlohmann::json record, CompanyKinds kinds);
    void same_page_forever(bool on);

private:
    std::optional<Reply> answer(const PeerRequest& request);

    std::string key_;
    std::size_t pageSize_;
    mutable std::mutex mutex_;
    std::vector<std::pair<nlohmann::json, CompanyKinds>> companies_;
    bool samePage_ = false;
    FakePeer peer_;  // last: its server stops before the model it calls goes
};

// A company with its contacts, as the API lists it.
nlohmann::json axonaut_company(std::int64_t id, const std::string& name, nlohmann::json employees);
nlohmann::json axonaut_contact(std::int64_t id, const std::string& first, const std::string& last,
                               const std::string& cellphone, const std::string& phone = "");

}  // namespace tolvix::fakes
