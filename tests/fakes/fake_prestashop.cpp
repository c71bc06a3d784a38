/*
 * Plays a shop's customer and address lists from the public vectors. The constructor hands
 * answer() to the peer as its model, so it is asked whatever no scripted reply covers. A GET
 * passes the path, then the key, then a refusal set for the resource, before records are filtered
 * and paged.
 */
#include "fake_prestashop.h"

namespace tolvix::fakes {

FakePrestashop::FakePrestashop(std::string key, std::string folder) : key_(std::move(key)), folder_(std::move(folder)) {
    peer_.serve([this](const PeerRequest& r) { return answer(r); });
}

// folder_ must end in "/": "/boutique/" gives "/boutique" here and "/boutique/api/customers" in
// answer().
std::string FakePrestashop::shop_url() const { return peer_.base_url() + folder_.substr(0, folder_.size() - 1); }

std::optional<Reply> FakePrestashop::answer(const PeerRequest& request) const {
    if (request.method != "GET") return std::nullopt;
    std::string resource;
    for (const char* r : {"customers", "addresses"})
        if (request.path == folder_ + "api/" + r) resource = r;
    if (resource.empty()) return Reply::text(404, "<html>Page introuvable</html>", "text/html");
    if (request.header("Authorization") != basic_credentials(key_, ""))
        return Reply::text(401, "401 Unauthorized", "text/html");
    if (auto it = refuse.find(resource); it != refuse.end()) return Reply::json(it->second, {{"errors", {{{"code", 1}}}}});
    const auto& all = resource == "customers" ? customers : addresses;
    // Filtering comes before paging, so offsets count the kept records; a record without the flag
    // counts as "0".
    std::vector<nlohmann::json> kept;
    for (const auto& record : all) {
        bool keep = true;
        for (const char* flag : {"newsletter", "optin"})
            if (request.param(std::string("filter[") + flag + "]") == "[1]") keep = keep && record.value(flag, "0") == "1";
        if (keep) kept.push_back(record);
    }
    std::size_t offset = 0, count = all.size();
    if (auto limit = request.param("limit")) {
        auto comma = limit->find(',');
        // "2,3" over four kept records sends the third and fourth: the page stops at the end of
        // the list.
        offset = std::stoul(limit->substr(0, comma));
        count = std::stoul(limit->substr(comma + 1));
    }
    // The webservice answers an empty array, not an empty list under the resource, past the last record.
    if (offset >= kept.size()) return Reply::json(200, nlohmann::json::array());
    nlohmann::json page = nlohmann::json::array();
    for (std::size_t i = offset; i < kept.size() && i < offset + count; ++i) page.push_back(kept[i]);
    return Reply::json(200, {{resource, page}});
}

}  // namespace tolvix::fakes
