/*
 * Turns the two ways of having no campaign, a broken lock and an empty slot, into messages.
 */
#include "ops/core/call.h"

namespace tolvix::api {

Result<store::DocState::Guard> lock_doc(const DocCall& call) {
    auto guard = call.doc.lock();
    if (!guard) return fail(i18n::say(store::kDocBroken));
    return guard;
}

Result<OpenDoc> open_doc(const DocCall& call) {
    auto guard = lock_doc(call);
    if (!guard) return fail(guard.error());
    if (!**guard) return fail(i18n::say(kNoCampaign));
    // The guard moves along, so the lock lasts as long as the OpenDoc.
    return OpenDoc(std::move(*guard));
}

}  // namespace tolvix::api
