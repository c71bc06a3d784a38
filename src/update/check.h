// The update check: the updater made from the configuration's section, the manifest fetched from the first
// endpoint that gives one, and the update kept in UpdateState when its version is above the running one.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "update/update_state.h"

namespace tolvix::update {

struct Updater {
    PublicKey key;
    std::vector<std::string> endpoints;
    std::string runningVersion;
    bool requireSignedVersion = true;
    tolapi::ClientSettings client;
};

// What the page is told of an update.
struct UpdateInfo {
    std::string version;
    std::string currentVersion;
    std::optional<std::string> notes;
    std::optional<std::int64_t> date;
};
nlohmann::ordered_json to_json(const UpdateInfo& info);

inline constexpr std::chrono::seconds kUpdaterTimeout{60};
// The largest manifest read; a longer one counts as that endpoint's failure.
inline constexpr std::size_t kManifestBytes = std::size_t{512} << 10;

// Whether the section names a non-blank `pubkey` and endpoints: a build without them has no updates yet.
bool updates_configured(const nlohmann::json& section);

// Refuses a section without a non-blank `pubkey` or without endpoints before anything is contacted.
Result<Updater> build_updater(const nlohmann::json& section, std::string_view runningVersion);

// Fetches the manifest and swaps the state's update for the result; a failure leaves the state as it was.
Result<std::optional<UpdateInfo>> check(const nlohmann::json& section, std::string_view runningVersion, UpdateState& state);

// An endpoint with its placeholders filled for this build.
std::string endpoint_address(std::string_view pattern, std::string_view runningVersion);

}  // namespace tolvix::update
