/*
 * Serves two listings, populations and the members of one population, through the same paging
 * code. The peer calls answer() on the server's threads, and it reads the public members without a
 * lock, so tests fill them before sending requests.
 */
#include "fake_edeal.h"

namespace tolvix::fakes {

FakeEdeal::FakeEdeal(std::string token) : token_(std::move(token)) {
    peer_.serve([this](const PeerRequest& r) { return answer(r); });
}

std::optional<Reply> FakeEdeal::answer(const PeerRequest& request) const {
    if (request.method != "GET") return std::nullopt;
    const bool listing = request.path == "/api/Population";
    // An unknown path gets an HTML 404 even without a valid token, since the route is checked
    // first.
    if (!listing && request.path != "/api/PopulationEntry") return Reply::text(404, "Not Found", "text/html");
    if (request.header("X-Authorization") != token_) return Reply::json(401, {{"error", "invalid token"}});
    std::vector<nlohmann::json> all;
    if (listing) {
        all = populations;
    } else {
        // "{{[PpePopID,=,<id>]}}"
        const std::string filter = request.param("filter").value_or("");
        // For "{{[PpePopID,=,12]}}" the separator is at 11, so the id is the text from 14 up to
        // the bracket, "12". A filter without the separator gives an empty id.
        const auto from = filter.find(",=,");
        const std::string id = from == std::string::npos ? "" : filter.substr(from + 3, filter.find(']') - from - 3);
        if (auto it = members.find(id); it != members.end()) all = it->second;
    }
    const std::size_t offset = std::stoul(request.param("offset").value_or("0"));
    nlohmann::json results = nlohmann::json::array();
    for (std::size_t i = offset; i < all.size() && i < offset + perPage; ++i) results.push_back(all[i]);
    nlohmann::json next = nullptr;
    // The address stays null on the last page, which tells the client to stop.
    if (offset + perPage < all.size()) {
        std::string query = request.rawQuery;
        // Cuts the old offset and whatever follows it, so offsets don't pile up from page to page.
        if (auto at = query.find("&offset="); at != std::string::npos) query.resize(at);
        const std::string relative = request.path.substr(5) + "?" + query + "&offset=" + std::to_string(offset + perPage);
        // The relative form has lost its leading "/api/" and resolves against the API address. The
        // last branch repeats the query unchanged, so a client that follows it gets the same page
        // again.
        if (this->next == Next::relative) next = relative;
        else if (this->next == Next::other_origin) next = peer_.base_url("localhost") + "/api/" + relative;
        else next = peer_.base_url() + request.path + "?" + request.rawQuery;
    }
    return Reply::json(200, {{"data", {{"query_results", results}, {"next_page_uri", next}}}});
}

}  // namespace tolvix::fakes
