// The recipients of another campaign file, read for an import: its phone numbers and user columns, nothing else.
#pragma once
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tolvix::store {

// Each recipient in id order: its phone, then one text per user column ("" for NULL), valid during the call.
using ForeignRow = std::function<void(std::span<const std::string_view>)>;

// The file is outside input: opened read-only and defensive, with no function of ours on its connection. The
// user columns' labels in their order; the messages are translated.
Result<std::vector<std::string>> read_foreign_recipients(const std::filesystem::path& path, const ForeignRow& row);

}  // namespace tolvix::store
