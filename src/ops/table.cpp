/*
 * Expands an included list of rows into a constant table of operations, has the compiler check the
 * rows, and hands the table out as a span. A row that breaks a check stops the build, so these
 * checks cost nothing at run time.
 */
#include <algorithm>

#include "ops/handlers.h"
#include "ops/router.h"

namespace tolvix::api {

namespace {

// A plain row gets an empty step label, which the last assertion uses to tell it from a step row.
constexpr Operation kOperations[] = {
#define TOLVIX_OPERATION(name, handler, access, road) \
    {#name, handler, Access::access, Road::road, {"", Gate::always, Marks::no_remark, Saved::keeps_saved}},
#define TOLVIX_STEP_OPERATION(name, handler, access, label, gate, marks, saved) \
    {#name, handler, Access::access, Road::step, {label, Gate::gate, Marks::marks, Saved::saved}},
#include "ops/operations.def"
};

constexpr bool names_unique() {
    for (auto a = std::begin(kOperations); a != std::end(kOperations); ++a)
        for (auto b = a + 1; b != std::end(kOperations); ++b)
            if (a->name == b->name) return false;
    return true;
}
static_assert(names_unique(), "an operation name has two rows");

// needs_api gives the token by this prefix to a name outside the table; the rows under it must agree.
static_assert(std::ranges::all_of(kOperations, [](const Operation& op) {
    return !op.name.starts_with("api_") || op.access == Access::service;
}), "an api_ operation must need the service");

// The equality works both ways: a label on a row of another road is refused too.
static_assert(std::ranges::all_of(kOperations, [](const Operation& op) {
    return (op.road == Road::step) == !op.step.label.empty();
}), "a step operation needs its undo label");

}  // namespace

std::span<const Operation> operations() { return kOperations; }

}  // namespace tolvix::api
