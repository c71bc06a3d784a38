// The one entry of the document operations: the progress questions answered without the campaign, and around
// the router the steps several operations share (the labelled undo step, the blocklist marks, the saved point).
#pragma once
#include "ops/core/call.h"

namespace tolvix::api {

OpResult run_operation(DocCall& call, std::string_view name, Json args);

}  // namespace tolvix::api
