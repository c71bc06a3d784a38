/*
 * Holds one process-wide string: the first setter claims it, writes it, then publishes it, so a
 * reader sees the empty string or the finished one.
 */
#include "store/workstation.h"

#include <atomic>

namespace tolvix::store {

namespace {
std::string gId;
std::atomic<bool> gSet{false};
std::atomic_flag gClaimed = ATOMIC_FLAG_INIT;
const std::string kEmpty;
}  // namespace

void set_workstation_id(std::string id) {
    if (gClaimed.test_and_set()) return;
    gId = std::move(id);
    gSet.store(true, std::memory_order_release);
}

const std::string& workstation_id() { return gSet.load(std::memory_order_acquire) ? gId : kEmpty; }

}  // namespace tolvix::store
