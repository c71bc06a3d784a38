/*
 * Plays a sign-in followed by reads: a client posts its id and secret, receives a bearer token,
 * and must present it on each later GET. Test setters fill the model and answer() reads it on the
 * server's threads, all under one mutex. Forms and items are stored under the full request path
 * that asks for them, so answering is a plain map lookup followed by page().
 */
#include "fake_helloasso.h"

#include <algorithm>

namespace tolvix::fakes {

using nlohmann::json;

FakeHelloasso::FakeHelloasso() {
    peer_.serve([this](const PeerRequest& r) { return answer(r); });
}

void FakeHelloasso::add_client(const std::string& id, const std::string& secret) {
    std::lock_guard lock(mutex_);
    clients_[id] = secret;
}

void FakeHelloasso::set_organizations(json organizations) {
    std::lock_guard lock(mutex_);
    organizations_ = std::move(organizations);
}

// Replaces the organisation's earlier list. An organisation that never had one set gets 403 rather
// than an empty page.
void FakeHelloasso::set_forms(const std::string& org, std::vector<json> forms) {
    std::lock_guard lock(mutex_);
    forms_["/v5/organizations/" + org + "/forms"] = std::move(forms);
}

void FakeHelloasso::set_items(const std::string& org, const std::string& type, const std::string& form,
                              std::vector<json> items) {
    std::lock_guard lock(mutex_);
    items_["/v5/organizations/" + org + "/forms/" + type + "/" + form + "/items"] = std::move(items);
}

void FakeHelloasso::with_pagination(bool on) {
    std::lock_guard lock(mutex_);
    pagination_ = on;
}

// Takes no lock, because answer() calls it with the non-recursive mutex already held.
Reply FakeHelloasso::page(const std::vector<json>& all, const PeerRequest& request) const {
    const std::size_t index = std::stoul(request.param("pageIndex").value_or("1"));
    // A size of 0 is raised to 1, which keeps the totalPages division below from dividing by zero.
    const std::size_t size = std::max<std::size_t>(1, std::stoul(request.param("pageSize").value_or("20")));
    json data = json::array();
    for (std::size_t i = (index - 1) * size; i < all.size() && i < index * size; ++i) data.push_back(all[i]);
    json out = {{"data", data}};
    // The page count rounds up: five entries at size 2 give (5 + 1) / 2 = 3 pages, and no entries
    // give 0. The counts describe the whole list, not the slice returned.
    if (pagination_)
        out["pagination"] = {{"pageSize", size},
                             {"totalCount", all.size()},
                             {"pageIndex", index},
                             {"totalPages", (all.size() + size - 1) / size},
                             {"continuationToken", "c" + std::to_string(index)}};
    return Reply::json(200, out);
}

std::optional<Reply> FakeHelloasso::answer(const PeerRequest& request) {
    std::lock_guard lock(mutex_);
    // Sign-in comes before the bearer check, since the client has no token yet.
    if (request.method == "POST" && request.path == "/oauth2/token") {
        std::map<std::string, std::string> form;
        // emplace keeps the first value of a repeated field. Fields that are absent read as empty
        // strings below and so fail the comparison of grant type.
        for (auto& [k, v] : decode_query(request.body)) form.emplace(k, v);
        auto client = clients_.find(form["client_id"]);
        if (form["grant_type"] != "client_credentials" || client == clients_.end() ||
            client->second != form["client_secret"])
            return Reply::json(400, {{"error", "unauthorized_client"}, {"error_description", "Invalid client"}});
        // Tokens are numbered from 1 and never removed, so earlier ones keep working after a new
        // sign-in.
        tokens_.push_back("ha-token-" + std::to_string(tokens_.size() + 1));
        return Reply::json(200, {{"access_token", tokens_.back()}, {"token_type", "bearer"}, {"expires_in", 1799}});
    }
    const std::string auth = request.header("Authorization").value_or("");
    // The prefix test must run first: "Bearer " is seven characters, and substr(7) would throw on
    // a shorter header.
    if (!auth.starts_with("Bearer ") || std::find(tokens_.begin(), tokens_.end(), auth.substr(7)) == tokens_.end())
        return Reply::json(401, {{"message", "Authorization has been denied for this request."}});
    if (request.method != "GET") return std::nullopt;
    if (request.path == "/v5/users/me/organizations") return Reply::json(200, organizations_);
    if (auto f = forms_.find(request.path); f != forms_.end()) return page(f->second, request);
    if (auto i = items_.find(request.path); i != items_.end()) return page(i->second, request);
    // Must stay after both lookups, because their paths share this prefix. Only organisation paths
    // with nothing stored reach it.
    if (request.path.starts_with("/v5/organizations/")) return Reply::json(403, {{"message", "Forbidden"}});
    return std::nullopt;
}

// Payer and user are given the same person, and the e-mail address is built from the first name,
// so it changes with it.
json helloasso_item(const std::string& first, const std::string& last, const std::string& phone, json custom_fields) {
    return {{"name", "Adhésion annuelle"},
            {"order", {{"id", 1001}, {"date", "2025-09-14T10:22:31+02:00"}}},
            {"payer", {{"email", first + "@example.org"}, {"phone", phone}, {"firstName", first}, {"lastName", last}}},
            {"user", {{"firstName", first}, {"lastName", last}}},
            {"customFields", std::move(custom_fields)}};
}

}  // namespace tolvix::fakes
