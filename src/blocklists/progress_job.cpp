/*
 * Holds the progress of one operation and, for a published job, copies it whole into the
 * process-wide slot at the start and after each change. Setting a phase puts the count back to
 * zero, so it comes before the counts of that phase. The destructor of a published job empties the
 * slot.
 */
#include "blocklists/progress_job.h"

#include <utility>

#include "ops/core/progress.h"

namespace tolvix::blocklists {

ProgressJob::ProgressJob(std::string_view op, bool published) : published_(published) {
    values_.op = std::string(op);
    publish();
}

ProgressJob ProgressJob::start(std::string_view op) { return ProgressJob(op, true); }
ProgressJob ProgressJob::quiet() { return ProgressJob("", false); }

// The source stops being published, so its destructor does not empty the slot this job now uses.
// The mutex stays behind; each job has its own.
ProgressJob::ProgressJob(ProgressJob&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    values_ = other.values_;
    published_ = std::exchange(other.published_, false);
}

ProgressJob::~ProgressJob() {
    if (published_) api::update_blocklist_progress([](std::optional<BlocklistProgress>& slot) { slot.reset(); });
}

// Called with the job's mutex held: the job's lock comes before the slot's.
void ProgressJob::publish() {
    if (!published_) return;
    api::update_blocklist_progress([this](std::optional<BlocklistProgress>& slot) { slot = values_; });
}

void ProgressJob::set_phase(std::optional<Kind> kind, std::string_view phase, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    values_.kind = kind;
    values_.phase = std::string(phase);
    values_.total = total;
    values_.done = 0;
    publish();
}

void ProgressJob::set_done(std::uint64_t done) {
    std::lock_guard lock(mutex_);
    values_.done = done;
    publish();
}

BlocklistProgress ProgressJob::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

std::optional<BlocklistProgress> current_progress() { return api::read_blocklist_progress(); }

}  // namespace tolvix::blocklists
