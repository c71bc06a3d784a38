/*
 * Serves a paged customer list from a public vector to GET requests that carry the right keys. The
 * path is checked before the keys, so a wrong path gets 404 even without them.
 */
#include "fake_woocommerce.h"

namespace tolvix::fakes {

FakeWoocommerce::FakeWoocommerce(std::string key, std::string secret) : key_(std::move(key)), secret_(std::move(secret)) {
    peer_.serve([this](const PeerRequest& r) { return answer(r); });
}

std::optional<Reply> FakeWoocommerce::answer(const PeerRequest& request) const {
    if (request.method != "GET") return std::nullopt;
    if (request.path != "/wp-json/wc/v3/customers")
        return Reply::json(404, {{"code", "rest_no_route"}, {"message", "No route was found"}});
    const bool basic =
        !basicRefused && request.header("Authorization") == basic_credentials(key_, secret_);
    const bool query = request.param("consumer_key") == key_ && request.param("consumer_secret") == secret_;
    if (!basic && !query)
        return Reply::json(401, {{"code", "woocommerce_rest_cannot_view"}, {"message", "Sorry, you cannot list resources."}});
    const std::size_t per_page = std::stoul(request.param("per_page").value_or("10"));
    const std::size_t page = std::stoul(request.param("page").value_or("1"));
    nlohmann::json out = nlohmann::json::array();
    // Page 2 at 10 per page covers indexes 10 to 19; a page past the end gives an empty array.
    for (std::size_t i = (page - 1) * per_page; i < customers.size() && i < page * per_page; ++i) out.push_back(customers[i]);
    Reply reply = Reply::json(200, out);
    // Rounds up: 21 customers at 10 per page give (21 + 9) / 10 = 3 pages.
    if (totalPagesHeader)
        reply.headers.emplace_back("X-WP-TotalPages", std::to_string((customers.size() + per_page - 1) / per_page));
    return reply;
}

}  // namespace tolvix::fakes
