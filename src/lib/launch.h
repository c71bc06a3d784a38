// Campaign files named on a command line, kept until the page takes them.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/application.h"

namespace tolvix::lib {

inline constexpr const char* kLaunchFilesEvent = "launch-files";

// The path to hand over when the argument names an existing regular file with the extension tolvix or
// sms in any letter case; a relative one is joined to the working folder. Arguments that are not valid
// UTF-8 are refused: the page could not name them back.
std::optional<std::string> launch_file_path(std::string_view argument, const std::filesystem::path& workingFolder);

// Keeps the paths (if any), tells the page, and brings the window "main" to the front in every case.
void push_launch_files(Application& app, std::vector<std::string> paths);

// The accepted arguments after the program's own path, in order.
std::vector<std::string> launch_files_of(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& workingFolder);

void on_second_instance(Application& app, const std::vector<std::string>& arguments, const std::string& workingFolder);

// Moves the waiting paths out, leaving none.
nlohmann::json launch_take(Application& app);

}  // namespace tolvix::lib
