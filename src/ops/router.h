// The router of the document operations: one fixed table from operation name to handler, the argument
// records read before anything is locked, and the rule that tells the shell which operations need the service.
#pragma once
#include <span>
#include <string_view>

#include "ops/core/call.h"
#include "records/describe.h"

namespace tolvix::commands {

bool needs_api(std::string_view name);

}  // namespace tolvix::commands

namespace tolvix::api {

// A handler reads its own record (through parse_args) before it locks anything.
using Handler = OpResult (*)(DocCall& call, Json& args);

struct Operation {
    std::string_view name;
    Handler handler;  // null: not built yet, answered as an unknown operation
};

// Every operation name, in the order of its family.
std::span<const Operation> operations();

OpResult dispatch(DocCall& call, std::string_view name, Json args);

// "Paramètres invalides : {e}" for a value that does not fit the record; null is refused like any non-record.
template <class R>
Result<R> parse_args(const Json& args) {
    auto read = records::read<R>(args);
    if (!read) return fail(message("Paramètres invalides : {e}", {{"e", read.error()}}));
    return read;
}

// "Accès à l'API non configuré." when the call carries no service context.
Result<const tolapi::ApiContext*> api_context(const DocCall& call);

// Converts a record result to JSON, or "Erreur interne : {e}".
template <class T>
OpResult value_json(const T& value) {
    auto json = records::write<T>(value);
    if (!json) return fail(message("Erreur interne : {e}", {{"e", json.error()}}));
    return json;
}

}  // namespace tolvix::api
