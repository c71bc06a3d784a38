// The update manifest the update server publishes: the offered version, its notes and date, and the download
// entry of this platform. Error texts are the updater's own, in English.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "update/semver.h"

namespace tolvix::update {

// The manifest's key for this build's packages.
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct Manifest {
    std::string version;  // as the manifest writes it
    Version parsed;
    std::optional<std::string> notes;
    std::optional<std::int64_t> pubDate;  // Unix seconds
};

struct DownloadEntry {
    std::string url;
    std::string signature;
};

// An object with a semantic `version`, optional `notes` and `pub_date` (RFC 3339), and either `platforms`
// (entries of `url` and `signature`) or one `url` and `signature` at the top, which serve every platform.
Result<Manifest> read_manifest(const nlohmann::json& json);
// The top-level entry, else the one under this platform's key.
Result<DownloadEntry> platform_entry(const nlohmann::json& json);

// "2026-12-16T10:00:00+02:00" (fractions allowed, "Z" or an offset required) as Unix seconds.
std::optional<std::int64_t> rfc3339_seconds(std::string_view text);

}  // namespace tolvix::update
