// The router of the document operations: the operation table (every operation's handler and the policy the
// front and the bridge read) and the argument records read before anything is locked. The service rule that
// reads the table is commands:: (ops/commands/needs_api.h).
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "ops/core/call.h"
#include "records/codecs/engine.h"

namespace tolvix::api {

// A handler reads its own record (through parse_args) before it locks anything.
using Handler = OpResult (*)(DocCall& call, Json& args);

enum class Access : std::uint8_t { local, service };
// How the front runs an operation; the columns are explained in ops/operations.def.
enum class Road : std::uint8_t { progress, closing, replaying, step, tracked, staging };
enum class Gate : std::uint8_t { always, when_applied };
enum class Marks : std::uint8_t { no_remark, remark };
enum class Saved : std::uint8_t { keeps_saved, drops_saved };

// Read on the step road only.
struct UndoStep {
    std::string_view label;
    Gate gate;
    Marks marks;
    Saved saved;
};

struct Operation {
    std::string_view name;
    Handler handler;  // null: not built yet, answered as an unknown operation
    Access access;
    Road road;
    UndoStep step;
};

// Every operation, in the order of its family.
std::span<const Operation> operations();
// The row of a name, matched byte for byte; null for a name that is no operation.
const Operation* find_operation(std::string_view name);

OpResult dispatch(DocCall& call, std::string_view name, Json args);

// "Paramètres invalides : {e}" for a value that does not fit the record; null is refused like any non-record.
template <class R>
Result<R> parse_args(const Json& args) {
    auto read = records::read<R>(args);
    if (!read) return fail(i18n::say("Paramètres invalides : {e}", {{"e", read.error()}}));
    return read;
}

// "Accès à l'API non configuré." when the call carries no service context.
Result<const tolapi::ApiContext*> api_context(const DocCall& call);

// Converts a record result to JSON, or "Erreur interne : {e}".
template <class T>
OpResult value_json(const T& value) {
    auto json = records::write<T, OrderedJson>(value);
    if (!json) return fail(i18n::say("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

}  // namespace tolvix::api
