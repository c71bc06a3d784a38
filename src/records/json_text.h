// JSON text in and out of the records: the bridge's guarded parse of `args` and the text form of written trees.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "records/texts.h"

namespace tolvix::records {

inline constexpr std::size_t kMaxArgsBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxDepth = 128;

// Parses a JSON text that comes from outside (the page's `args`, a stored setting). Refuses texts larger than
// kMaxArgsBytes and nesting deeper than kMaxDepth, since copying such a tree would overflow the stack. The error
// is the {e} of "Paramètres invalides : {e}", which the caller puts into that message.
Result<Json> parse_json(std::string_view text);

// An object an operation builds itself, as the page's answers give it: its entries in ascending byte order of
// their keys, each value keeping its own order. Anything but an object comes back unchanged.
OrderedJson sorted_keys(OrderedJson object);

// Compact text, keys in the tree's order. Text that is not UTF-8 (read from a campaign file) becomes U+FFFD.
std::string to_text(const Json& value);
// indent < 0: compact; else pretty-printed with that many spaces (the settings file uses 2).
std::string to_text(const OrderedJson& value, int indent = -1);

}  // namespace tolvix::records
