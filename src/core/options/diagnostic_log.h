// The diagnostics log tolvix.log, written only while the setting diagnosticLog is on.
#pragma once
#include <cstdint>
#include <string_view>

namespace tolvix::options {

// Size above which the log moves to tolvix.log.1 before the next line.
inline constexpr std::uintmax_t kLogRotateBytes = 5'242'880;

// Appends "<local time> <message>\n". Never fails and never reports anything.
void write_diagnostic_log(std::string_view message);

}  // namespace tolvix::options
