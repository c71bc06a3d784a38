/*
 * Reads, writes and deletes the single stored-session entry, opening the credential store anew for
 * each operation. Writes and deletions run under one mutex together with a generation counter, so
 * a caller can take the number, do slow work, and then write only if no deletion came between.
 */
#include "auth/session_store.h"

#include <mutex>

#include "core/keyring/keyring.h"
#include "i18n/i18n.h"

namespace tolvix::auth {

namespace {

// Orders a generation check and its write against a deletion.
std::mutex gGenerationMutex;
// Lives only in this process and starts at 0 in each run; gGenerationMutex guards it.
std::uint64_t gGeneration = 0;

// Call with gGenerationMutex held. It does not lock the mutex itself, because a std::mutex must
// not be locked twice by one thread.
Result<void> write(const StoredSession& session) {
    auto entry = session_entry();
    if (!entry) return std::unexpected(entry.error());
    auto written = entry->store->write(kSessionAccount, to_text(session));
    if (written) return {};
    return fail(keyring::write_message(written.error()));
}

}  // namespace

Result<SessionEntry> session_entry() {
    auto store = platform::credentials();
    if (!store)
        return fail(keyring::unavailable_message({platform::CredentialFault::unavailable, "no credential store"}));
    return SessionEntry{std::move(store)};
}

std::optional<StoredSession> load_session() {
    auto entry = session_entry();
    if (!entry) return std::nullopt;
    auto text = entry->store->read(kSessionAccount);
    // The outer test catches a failed read, the inner one an entry that does not exist.
    if (!text || !*text) return std::nullopt;
    auto session = read_stored_session(**text);
    if (!session) return std::nullopt;
    return *session;
}

Result<void> store_session(const StoredSession& session) {
    std::lock_guard lock(gGenerationMutex);
    return write(session);
}

Result<bool> store_session_if(const StoredSession& session, std::uint64_t generation) {
    std::lock_guard lock(gGenerationMutex);
    if (generation != gGeneration) return false;
    auto written = write(session);
    if (!written) return std::unexpected(written.error());
    return true;
}

std::uint64_t session_generation() {
    std::lock_guard lock(gGenerationMutex);
    return gGeneration;
}

void delete_session() {
    std::lock_guard lock(gGenerationMutex);
    // Raised before the store is opened, so a pending conditional write is cancelled even when the
    // store is unavailable.
    ++gGeneration;
    auto entry = session_entry();
    if (!entry) return;
    (void)entry->store->remove(kSessionAccount);
}

}  // namespace tolvix::auth
