// The summary of the open campaign that every changing operation answers, and from which the page redraws.
#pragma once
#include "ops/core/call.h"
#include "records/document.h"
#include "records/import.h"

namespace tolvix::api {

// Closes the pending undo step and takes the pending warning; the caller holds the document lock.
Result<DocInfo> doc_summary(store::CampaignDoc& doc);
OpResult doc_info_json(const DocInfo& info);
ListLink list_link_of(const ListSource& source);
// doc_summary then doc_info_json.
OpResult summary_json(store::CampaignDoc& doc);
// {"info": summary} merged with the handler's own members.
OpResult info_plus(store::CampaignDoc& doc, Json members);

}  // namespace tolvix::api
