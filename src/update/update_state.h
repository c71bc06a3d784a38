// The update found by the last check, kept whole for the installation: what the page was told, where the
// package lies, its signature, and the updater's settings at the time of the check.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tolapi/http_settings.h"
#include "update/minisign.h"

namespace tolvix::update {

struct Update {
    std::string version;         // offered
    std::string currentVersion;  // running
    std::optional<std::string> notes;
    std::optional<std::int64_t> date;
    std::string url;             // this platform's package
    std::string signature;       // its minisign signature, as the manifest gives it
    nlohmann::json manifest;
    PublicKey key;
    bool requireSignedVersion = true;
    tolapi::ClientSettings client;
};

// Swapped whole under the mutex, never held across a request.
struct UpdateState {
    std::mutex mutex;
    std::optional<Update> found;
};

}  // namespace tolvix::update
