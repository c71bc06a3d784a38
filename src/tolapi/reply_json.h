// JSON that comes from a peer (the service, the account server, a connector's service, the update server):
// parsed into a tree no deeper than kReplyDepth, so that nothing that later copies or writes the tree
// recursively can overflow the stack. The one way every reply is read.
#pragma once
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvix::tolapi {

// The same bound as the page's arguments get.
inline constexpr std::size_t kReplyDepth = 128;

struct JsonRules {
    bool uniqueKeys = false;  // refuse an object that names a key twice
};

// The tree, or why the text was refused, in English ("nesting deeper than 128 levels", "duplicate field `x`", or
// the parser's own words), for the caller to put into its message.
Result<nlohmann::json> read_reply_json(std::string_view text, JsonRules rules = {});

}  // namespace tolvix::tolapi
