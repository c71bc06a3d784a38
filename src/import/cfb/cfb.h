// Streams of a compound file (the container of Office 97 to 2003 documents): the sector allocation table,
// the directory and the mini stream, with every chain checked so that a damaged file fails instead of looping.
#pragma once
#include <string>
#include <string_view>

#include "base/result.h"

namespace tolvix::import::cfb {

bool has_signature(std::string_view file);

// The stream named `name` (ASCII, any case) directly under the root storage; the error is a description.
// `found` is set false when the file is a compound file without such a stream.
Result<std::string> read_stream(std::string_view file, std::string_view name, bool* found = nullptr);

}  // namespace tolvix::import::cfb
