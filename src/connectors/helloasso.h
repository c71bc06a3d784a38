// HelloAsso: sign-in with the identifier and secret of an API client, the organisations that client reaches,
// the forms of one organisation, and one form's registrations staged as rows, one per distinct phone number,
// with the answers to the form's own fields as extra columns. Each call signs in anew; nothing is kept.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "connectors/outside_api.h"
#include "connectors/services.h"
#include "records/connectors.h"
#include "store/import_staged/staged_rows.h"
#include "tolapi/http_settings.h"

namespace tolvix::connectors {

struct HelloassoConfig {
    std::string baseUrl = fixed_base_url(FixedService::helloasso);
    std::size_t pageSize = 100;
    std::size_t maxPages = 5000;
    std::chrono::seconds timeout = kConnectorTimeout;
};

struct HelloassoSession {
    std::string token;
    tolapi::ClientSettings client;
    HelloassoConfig config;
};

Result<HelloassoSession> helloasso_token(std::string_view client_id, std::string_view secret,
                                         const HelloassoConfig& config = {});
// One GET of a full address with the session's token.
Result<nlohmann::json> helloasso_get(const HelloassoSession& session, const std::string& url);
// Every item of a paged collection, in the order received.
Result<std::vector<nlohmann::json>> helloasso_get_pages(const HelloassoSession& session, std::string_view path,
                                                        const QueryPairs& extra = {});
// The trimmed text when it is not empty and holds only ASCII letters, digits, "-" and "_"; else `message`.
Result<std::string> check_slug(std::string_view text, std::string message);

Result<std::vector<HelloassoOrganization>> helloasso_organizations(std::string_view client_id, std::string_view secret,
                                                                   const HelloassoConfig& config = {});
Result<std::vector<HelloassoForm>> helloasso_forms(std::string_view client_id, std::string_view secret,
                                                   std::string_view org, const HelloassoConfig& config = {});
Result<import::StagedRows> helloasso_import(std::string_view client_id, std::string_view secret, std::string_view org,
                                            std::string_view form_type, std::string_view form_slug,
                                            std::string_view form_title, const HelloassoConfig& config = {});

// The object `helloasso_organizations` stores with `save`: both texts trimmed.
nlohmann::json helloasso_saved_json(const HelloassoOrganizationsArgs& args);

}  // namespace tolvix::connectors
