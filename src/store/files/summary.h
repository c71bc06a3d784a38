// What the home screen shows of a campaign file without opening it as the current campaign.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/document.h"

namespace tolvix::files {

// The record the page receives for each recent file.
using CampaignSummary = tolvix::WorkInfo;

// An RFC 3339 date and time: the instant, and the offset it was written with.
struct OffsetTime {
    std::chrono::sys_time<std::chrono::nanoseconds> instant;
    int offset_minutes = 0;
};
std::optional<OffsetTime> parse_rfc3339(std::string_view text);
// The numeric offset always ("+00:00" for "Z"); fractional seconds in 3, 6 or 9 digits, only when not zero.
std::string format_offset_time(const OffsetTime& time);

std::optional<CampaignSummary> work_summary(const std::filesystem::path& path,
                                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tolvix::files
