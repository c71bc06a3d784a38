// The send's preparation from the real pieces: the selection, the planner, the sendings records, the campaign
// name and the send state. The send_campaign handler hands it to the send; the benchmark times it.
#pragma once
#include "ops/core/call.h"
#include "sending/send.h"

namespace tolvix::api {

sending::Preparation send_preparation(const Clock& now);

}  // namespace tolvix::api
