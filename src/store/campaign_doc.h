// The open campaign: its connection, work copy, lock file, undo stacks and view state.
#pragma once

namespace tolvix::store {

struct CampaignDoc {};

}  // namespace tolvix::store
