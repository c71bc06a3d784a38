// The whole content of an import file, with the readers' shared wording of a read failure.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvix::import {

// "Lecture de « {label} » impossible : {e}", `{e}` being the system's description.
Result<std::string> read_file_bytes(const std::filesystem::path& path, std::string_view label);
// The same read error for a source that memory cannot hold, with a French cause.
std::string out_of_memory_error(std::string_view label);

}  // namespace tolvix::import
