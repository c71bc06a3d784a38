/*
 * Keeps three process-wide records, for the sending, the blocklist job and the import, each with
 * its own mutex. Readers receive a copy taken under the lock, so they never see a half-made
 * change.
 */
#include "ops/core/progress.h"

#include <mutex>

#include "records/codecs/sending.h"

namespace tolvix::api {

namespace {

template <class T>
struct Slot {
    std::mutex mutex;
    std::optional<T> progress;
};

Slot<SendProgress>& slot() {
    static Slot<SendProgress> s;
    return s;
}

Slot<BlocklistProgress>& lists_slot() {
    static Slot<BlocklistProgress> s;
    return s;
}

Slot<import::ImportProgress>& import_slot() {
    static Slot<import::ImportProgress> s;
    return s;
}

}  // namespace

std::optional<SendProgress> read_send_progress() {
    std::lock_guard lock(slot().mutex);
    return slot().progress;
}

// The whole change runs under the lock, so reading and rewriting the record is one step. The
// callback must not call read_send_progress, which would wait on the same mutex.
void update_send_progress(const std::function<void(std::optional<SendProgress>&)>& change) {
    std::lock_guard lock(slot().mutex);
    change(slot().progress);
}

OpResult progress_json(const std::optional<SendProgress>& progress) {
    // No record is a normal answer, JSON null, not an error.
    if (!progress) return Json(nullptr);
    auto json = records::write<SendProgress, OrderedJson>(*progress);
    if (!json) return fail(i18n::say("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

std::optional<BlocklistProgress> read_blocklist_progress() {
    std::lock_guard lock(lists_slot().mutex);
    return lists_slot().progress;
}

void update_blocklist_progress(const std::function<void(std::optional<BlocklistProgress>&)>& change) {
    std::lock_guard lock(lists_slot().mutex);
    change(lists_slot().progress);
}

std::optional<import::ImportProgress> read_import_progress() {
    std::lock_guard lock(import_slot().mutex);
    return import_slot().progress;
}

// Replaces the whole record; none clears it.
void set_import_progress(std::optional<import::ImportProgress> progress) {
    std::lock_guard lock(import_slot().mutex);
    import_slot().progress = progress;
}

}  // namespace tolvix::api
