#include "ops/core/call.h"

namespace tolvix::api {

std::string message(std::string_view french, std::initializer_list<i18n::Placeholder> values) {
    std::string fixed = i18n::fix_typography(i18n::tr(french));
    if (values.size() == 0) return fixed;
    return i18n::fill_placeholders(fixed, values);
}

Result<store::DocState::Guard> lock_doc(const DocCall& call) {
    auto guard = call.doc.lock();
    if (!guard) return fail(message(store::kDocBroken));
    return guard;
}

Result<OpenDoc> open_doc(const DocCall& call) {
    auto guard = lock_doc(call);
    if (!guard) return fail(guard.error());
    if (!**guard) return fail(message(kNoCampaign));
    return OpenDoc(std::move(*guard));
}

}  // namespace tolvix::api
