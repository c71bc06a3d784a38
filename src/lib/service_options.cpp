/*
 * Splits the argument list in one pass: recognised option pairs go into the result, the rest is
 * kept in its original order.
 */
#include "lib/service_options.h"

#include <utility>

namespace tolvix::lib {

ServiceOptions take_service_options(std::vector<std::string>& arguments) {
    ServiceOptions out;
    std::vector<std::string> kept;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        std::optional<std::string>* slot = a == "--service-url" ? &out.serviceUrl
                                           : a == "--issuer-url" ? &out.issuerUrl
                                           : a == "--client-id"  ? &out.clientId
                                                                 : nullptr;
        // A recognised name in last place has no value and stays in the arguments; a repeated
        // option keeps its last value.
        if (slot && i + 1 < arguments.size()) {
            *slot = arguments[++i];
            continue;
        }
        kept.push_back(a);
    }
    arguments = std::move(kept);
    return out;
}

}  // namespace tolvix::lib
