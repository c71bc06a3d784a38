// The blocklists before a real send: the account's lists synchronised (a failure other than the session's
// only logged) and the open campaign marked against them, the numbers then kept for the later row edits.
#pragma once
#include <string_view>

#include "base/result.h"
#include "ops/core/call.h"

namespace tolvix::api {

Result<void> refresh_blocklists_before_send(DocCall& call, std::string_view account);

}  // namespace tolvix::api
