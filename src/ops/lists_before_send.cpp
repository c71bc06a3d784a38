// Stands in for the blocklist refresh before a real send until the blocklists change brings the real one
// (lists_ops.cpp, which then replaces this file): the send already calls it where the refresh belongs.
#include "ops/lists.h"

namespace tolvix::api {

Result<void> refresh_blocklists_before_send(DocCall&, std::string_view) { return {}; }

}  // namespace tolvix::api
