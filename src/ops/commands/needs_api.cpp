/*
 * Answers from the operation table when it lists the name, otherwise from the "api_" prefix.
 */
#include "ops/commands/needs_api.h"

#include "ops/router.h"

namespace tolvix::commands {

bool needs_api(std::string_view name) {
    if (const api::Operation* op = api::find_operation(name)) return op->access == api::Access::service;
    return name.starts_with("api_");
}

}  // namespace tolvix::commands
