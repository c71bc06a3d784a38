/*
 * Answers a company listing from records held in memory. The constructor hands answer() to the
 * peer, which calls it on the server's threads, while tests add records and switch paging from
 * their own. One mutex covers both sides, so a listing sees one consistent set. The two free
 * functions at the end build sample records for tests to add.
 */
#include "fake_axonaut.h"

#include <algorithm>

namespace tolvix::fakes {

using nlohmann::json;

FakeAxonaut::FakeAxonaut(std::string key, std::size_t page_size) : key_(std::move(key)), pageSize_(page_size) {
    peer_.serve([this](const PeerRequest& r) { return answer(r); });
}

void FakeAxonaut::add_company(json record, CompanyKinds kinds) {
    std::lock_guard lock(mutex_);
    companies_.emplace_back(std::move(record), kinds);
}

void FakeAxonaut::same_page_forever(bool on) {
    std::lock_guard lock(mutex_);
    samePage_ = on;
}

// Checks the key before the route, so a wrong key gets 401 on any path. The pointers in chosen
// refer into companies_ and stay valid because the lock is held until the reply is built.
std::optional<Reply> FakeAxonaut::answer(const PeerRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.header("userApiKey") != key_) return Reply::json(401, {{"error", "Invalid api key"}});
    if (request.method != "GET" || request.path != "/api/v2/companies") return std::nullopt;
    std::vector<const json*> chosen;
    // An absent filter matches nothing, so a request without one gets an empty array. A company
    // that matches several filters is listed once.
    for (const auto& [record, kinds] : companies_)
        if ((request.param("is_customer") == "true" && kinds.customers) ||
            (request.param("is_prospect") == "true" && kinds.prospects) ||
            (request.param("is_supplier") == "true" && kinds.suppliers))
            chosen.push_back(&record);
    // Numeric ids come first in ascending order; records with other ids follow in the order they
    // were added, which the stable sort keeps. The lookup is on const json, so every record needs
    // an "id" key.
    std::stable_sort(chosen.begin(), chosen.end(), [](const json* a, const json* b) {
        const json& x = (*a)["id"];
        const json& y = (*b)["id"];
        return x.is_number() && y.is_number() ? x.get<double>() < y.get<double>() : x.is_number() && !y.is_number();
    });
    const std::size_t page = samePage_ ? 1 : std::stoul(request.param("page").value_or("1"));
    json out = json::array();
    // With three matches and a page size of 2, page 2 starts at index 2 and returns one record,
    // and page 3 starts at 4 and returns none.
    for (std::size_t i = (page - 1) * pageSize_; i < chosen.size() && i < page * pageSize_; ++i) out.push_back(*chosen[i]);
    return Reply::json(200, out);
}

json axonaut_company(std::int64_t id, const std::string& name, json employees) {
    return {{"id", id},
            {"name", name},
            {"address_city", "Lyon"},
            {"address_zip_code", "69003"},
            {"address_country", "France"},
            {"creation_date", "2024-03-15 10:22:31"},
            {"is_customer", true},
            {"is_prospect", false},
            {"employees", std::move(employees)}};
}

json axonaut_contact(std::int64_t id, const std::string& first, const std::string& last, const std::string& cellphone,
                     const std::string& phone) {
    return {{"id", id},          {"gender", 2},   {"firstname", first},
            {"lastname", last},  {"job", "Gérante"}, {"email", first + "@example.org"},
            {"cellphone_number", cellphone}, {"phone_number", phone}};
}

}  // namespace tolvix::fakes
