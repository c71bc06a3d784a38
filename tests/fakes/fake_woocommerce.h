// A WordPress site with WooCommerce: GET "/wp-json/wc/v3/customers" with the keys by Basic authentication or,
// on a host that strips the Authorization header, in the query; paged by "per_page" and "page", with or
// without "X-WP-TotalPages".
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_peer.h"

namespace tolvix::fakes {

class FakeWoocommerce {
public:
    explicit FakeWoocommerce(std::string key = "ck_0123456789abcdef", std::string secret = "cs_fedcba9876543210");

    std::string site_url() const { return peer_.base_url(); }
    FakePeer& peer() { return peer_; }

    std::vector<nlohmann::json> customers;
    bool basicRefused = false;     // 401 to Basic authentication, as behind a server that drops the header
    bool totalPagesHeader = true;  // "X-WP-TotalPages" on every page

private:
    std::optional<Reply> answer(const PeerRequest& request) const;
    std::string key_;
    std::string secret_;
    FakePeer peer_;  // last: its server stops before the model it calls goes
};

}  // namespace tolvix::fakes
