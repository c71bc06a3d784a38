// The service, account server and client of this run from the program's own command line
// (--service-url URL, --issuer-url URL, --client-id ID), taken out of the arguments so that neither the
// launch files nor a second launch's hand-off ever see them; the page never chooses them.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace tolvix::lib {

struct ServiceOptions {
    std::optional<std::string> serviceUrl, issuerUrl, clientId;
};
ServiceOptions take_service_options(std::vector<std::string>& arguments);

}  // namespace tolvix::lib
