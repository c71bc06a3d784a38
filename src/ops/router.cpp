#include "ops/router.h"

#include <unordered_map>

#include "ops/core/progress.h"

namespace tolvix::commands {

bool needs_api(std::string_view name) {
    if (name.starts_with("api_")) return true;
    static constexpr std::string_view kNamed[] = {
        "lists_add",      "lists_sync",      "source_sync",      "lists_remove",      "send_campaign",        "cost_estimate",
        "checklist_run", "results_refresh", "scheduled_cancel", "import_stage_list", "message_shorten_links"};
    for (std::string_view n : kNamed)
        if (n == name) return true;
    return false;
}

}  // namespace tolvix::commands

namespace tolvix::api {

namespace {

const std::unordered_map<std::string_view, Handler>& handlers() {
    static const auto table = [] {
        std::unordered_map<std::string_view, Handler> out;
        for (const Operation& op : operations())
            if (op.handler) out.emplace(op.name, op.handler);
        return out;
    }();
    return table;
}

}  // namespace

Result<const tolapi::ApiContext*> api_context(const DocCall& call) {
    if (!call.api) return fail(message("Accès à l'API non configuré."));
    return &*call.api;
}

OpResult dispatch(DocCall& call, std::string_view name, Json args) {
    auto found = handlers().find(name);
    if (found == handlers().end()) return fail(message("Opération inconnue : {cmd}", {{"cmd", name}}));
    return found->second(call, args);
}

OpResult op_send_progress(DocCall&, Json&) { return progress_json(read_send_progress()); }

}  // namespace tolvix::api
