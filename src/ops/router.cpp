/*
 * Finds an operation by name in the operation table and runs its handler. The index is built on
 * the first lookup and kept; its names and pointers refer into the table, which must therefore
 * outlive it.
 */
#include "ops/router.h"

#include <unordered_map>

namespace tolvix::api {

const Operation* find_operation(std::string_view name) {
    static const auto rows = [] {
        std::unordered_map<std::string_view, const Operation*> out;
        for (const Operation& op : operations()) out.emplace(op.name, &op);
        return out;
    }();
    auto found = rows.find(name);
    return found == rows.end() ? nullptr : found->second;
}

Result<const tolapi::ApiContext*> api_context(const DocCall& call) {
    if (!call.api) return fail(i18n::say("Accès à l'API non configuré."));
    return &*call.api;
}

OpResult dispatch(DocCall& call, std::string_view name, Json args) {
    const Operation* op = find_operation(name);
    // A row with a null handler gets the same answer as an unknown name.
    if (!op || !op->handler) return fail(i18n::say("Opération inconnue : {cmd}", {{"cmd", name}}));
    return op->handler(call, args);
}

}  // namespace tolvix::api
