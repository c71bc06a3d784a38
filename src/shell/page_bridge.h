// The script that every host injects into its page before the page's own scripts run.
#pragma once
#include <string>

namespace tolvix::shell {

// A function expression that takes the transport: (cmd, args) => Promise of the wire reply
// {"ok":true,"value":...} | {"ok":false,"error":"..."}. It defines window.__TOLVIX_HOST__ with invoke and
// listen, window.__TOLVIX_EMIT__ for the host's events, and the rule that opens outside links with the system.
extern const char* const kPageBridgeScript;

// The whole script for a transport expression.
inline std::string page_bridge_script(const std::string& transport) {
    return std::string(kPageBridgeScript) + "(" + transport + ");\n";
}

}  // namespace tolvix::shell
