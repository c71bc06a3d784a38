// The doc_call command: the bridge from the page to the document operations. It fixes the folders every
// operation receives, attaches the service address and the session's token to the operations that need the
// service, runs the operation on a blocking worker, and retries once with a refreshed token when the service
// refused the one it had.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/application.h"
#include "ops/core/call.h"

namespace tolvix::lib {

// The service's own address: the command line's, else the build's. The page's apiUrl must name it.
std::string service_base_url(const Application& app);
// {build's address, address in use} for the service, the account server and the update manifest, where they differ.
std::vector<std::pair<std::string, std::string>> addresses_in_use(const Application& app);
// The build's servers this run never calls: the update manifest when the build has no updates.
std::vector<std::string> addresses_unused(const Application& app);

struct DocRequest {
    std::string cmd;
    api::Json args;
    std::optional<std::string> apiUrl;
};

struct BridgeParts {
    std::function<Result<std::optional<std::string>>(bool force)> access_token;
    std::function<api::OpResult(api::DocCall&, std::string_view, api::Json)> run_operation;
    // The address the token goes to, and the names the page may give it: this address, or the build's own
    // when the command line pointed the application elsewhere (the page only knows the build's).
    std::string service_url;
    std::vector<std::string> page_urls;
    // Given to every operation: {build's address, address in use} for each server the command line moved.
    std::vector<std::pair<std::string, std::string>> addresses_in_use;
    // Given to every operation: the build's servers this run never calls.
    std::vector<std::string> addresses_unused;
    // The signed-in account's technical id, none when signed out.
    std::function<std::optional<std::string>()> signed_in_id;
};

// One request from start to answer, on the calling thread (a blocking worker).
api::OpResult doc_call_run(const store::DocState& doc, DocRequest request, const BridgeParts& parts);

// The command as the page calls it: {cmd, args, apiUrl}.
void doc_call(Application& app, shell::Call call);

}  // namespace tolvix::lib
