// The return to the previous generation: the PowerShell script that uninstalls this product and starts the
// previous installer, and the command's checks. The script text is built byte for byte on every platform;
// only Windows has a previous generation to return to, so elsewhere the command stops after its checks.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace tolvix::rollback {

// The path as a PowerShell single-quoted literal. PowerShell reads U+2018, U+2019, U+201A and U+201B as
// apostrophes too, so each of the five is doubled; bytes that are not UTF-8 become U+FFFD.
std::string format_text(const std::filesystem::path& path);

// The eleven lines, each ended by CR LF, without the byte-order mark.
std::string script_text(const std::filesystem::path& log, std::uint32_t pid, const std::filesystem::path& uninstaller,
                        const std::filesystem::path& folder, const std::filesystem::path& setup);

// The script file's bytes: the UTF-8 byte-order mark, then the text.
std::string script_file(const std::string& text);

// The command's checks, in order, against the application folder and the running executable: the marker
// of a replaced previous generation, then the product's uninstaller. On Linux the marker never exists.
Result<void> start(const Result<std::filesystem::path>& appFolder, const Result<std::filesystem::path>& executable);

// The running executable, as the system names it.
Result<std::filesystem::path> running_executable();

}  // namespace tolvix::rollback
