// The network diagnosis: every address the application needs, probed at the same time through the client that
// every request uses, and the local port the browser sign-in returns to. It never fails: each outcome is a row.
#pragma once
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/settings.h"
#include "tolapi/http_settings.h"

namespace tolvix::tolapi {

// The one client of a diagnosis, built from the proxy being edited, or why it could not be built.
Result<ClientSettings> diagnosis_client(const options::Proxy& proxy, std::chrono::milliseconds timeout);

// One GET of the target, status line and headers only, turned into its verdict.
CheckRow probe_target(const Result<ClientSettings>& client, const options::Proxy& proxy, const ProbeTarget& target);

// Awaits every worker in turn, in the order of the targets; one that ended by an exception gives
// "Erreur interne pendant le test.".
std::vector<CheckRow> diagnose_join(std::vector<std::future<CheckRow>>& workers, const std::vector<ProbeTarget>& targets);

// Whether 127.0.0.1 can listen on the port.
CheckRow check_login_port(std::uint16_t port);

// The targets as this run reaches them: a target under one of the build's addresses that this run never calls
// (`unused`) is left out, and one under a moved address ({build's, in use}) goes to the address in use, the rest
// of its address kept.
std::vector<ProbeTarget> targets_in_use(std::vector<ProbeTarget> targets,
                                        const std::vector<std::pair<std::string, std::string>>& moved,
                                        const std::vector<std::string>& unused);

// One row per target in their order, then the port row when a port is given; `timeout` bounds each probe.
std::vector<CheckRow> diagnose_network(const options::Proxy& proxy, const std::vector<ProbeTarget>& targets,
                                       std::optional<std::uint16_t> callbackPort, std::chrono::milliseconds timeout);

}  // namespace tolvix::tolapi
