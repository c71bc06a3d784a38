// What the send page shows of the open campaign in one object: the sending filters and the recipients they
// select, what blocks a send, the test numbers, the past sendings and the batch settings; and, once, the
// sentence that says what sendings of another copy, taken in from the file, made count as sent.
#pragma once
#include "ops/core/call.h"
#include "store/campaign_doc.h"

namespace tolvix::api {

// Called with the document lock held; the first failing read is the error.
OpResult send_state(store::CampaignDoc& doc);

}  // namespace tolvix::api
