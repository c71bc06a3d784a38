// The progress of the running sending: one record for the process, behind its own lock, read without the
// document lock so that the page can follow a sending while it runs.
#pragma once
#include <functional>
#include <optional>

#include "ops/core/call.h"
#include "records/import.h"
#include "records/results.h"
#include "records/sending.h"

namespace tolvix::api {

std::optional<SendProgress> read_send_progress();
// Runs the change under the progress lock; none clears the record.
void update_send_progress(const std::function<void(std::optional<SendProgress>&)>& change);
// Null without a record.
OpResult progress_json(const std::optional<SendProgress>& progress);

// The running or last blocklist job, a record of its own behind its own lock.
std::optional<BlocklistProgress> read_blocklist_progress();
void update_blocklist_progress(const std::function<void(std::optional<BlocklistProgress>&)>& change);

// The running import commit's count of rows, while there is one to show.
std::optional<import::ImportProgress> read_import_progress();
void set_import_progress(std::optional<import::ImportProgress> progress);

}  // namespace tolvix::api
