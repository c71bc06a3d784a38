/*
 * Turns a call's argument text into a checked JSON object, reads typed arguments from it and
 * carries the single answer back. Copies of a Responder share one State, whose atomic flag decides
 * which answer is delivered. Argument errors come back as failed Results, which the caller must
 * pass on itself.
 */
#include "shell/channel.h"

#include "i18n/i18n.h"
#include "records/json_text.h"

namespace tolvix::shell {

// Consumes the Outcome: value or error is moved out, so it must not be used afterwards.
nlohmann::ordered_json Outcome::to_json() && {
    nlohmann::ordered_json wire = nlohmann::ordered_json::object();
    wire["ok"] = ok;
    if (ok)
        wire["value"] = std::move(value);
    else
        wire["error"] = std::move(error);
    return wire;
}

Responder::Responder(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
    state_->command = std::move(command);
    state_->deliver = std::move(deliver);
}

Responder::State::~State() {
    // Runs when the last copy of the Responder is gone. test_and_set returns the previous value,
    // so an answered call is left alone.
    if (!done.test_and_set() && deliver) deliver({false, nullptr, "Command " + command + " ended without an answer"});
}

void Responder::resolve(nlohmann::ordered_json value) const {
    // Claiming the flag and testing it are one atomic step: of two threads answering together, one
    // delivers and the other returns. Delivery happens on the answering thread.
    if (state_->done.test_and_set()) return;
    state_->deliver({true, std::move(value), {}});
}

void Responder::reject(std::string error) const {
    if (state_->done.test_and_set()) return;
    state_->deliver({false, nullptr, std::move(error)});
}

void Responder::answer(Result<nlohmann::ordered_json> result) const {
    if (result)
        resolve(std::move(*result));
    else
        reject(std::move(result.error()));
}

namespace {

std::string bad_arg(const Call& call, std::string_view key, std::string_view expected) {
    return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + std::string(expected);
}

}  // namespace

Result<nlohmann::json> read_args(std::string_view text) {
    auto refused = [](std::string_view cause) {
        return fail(i18n::say("Paramètres invalides : {e}", {{"e", cause}}));
    };
    // Empty text means a call without arguments, not a parse error; required keys are then refused
    // by the readers below.
    if (text.empty()) return nlohmann::json::object();
    auto args = records::parse_json(text);
    if (!args) return refused(args.error());
    if (!args->is_object()) return refused("expected an object");
    return args;
}

Result<std::string> arg_text(const Call& call, std::string_view key) {
    auto it = call.args.find(key);
    if (it == call.args.end()) return fail(bad_arg(call, key, "missing required key"));
    if (!it->is_string()) return fail(bad_arg(call, key, "expected a string"));
    return it->get<std::string>();
}

Result<std::optional<std::string>> arg_optional_text(const Call& call, std::string_view key) {
    auto it = call.args.find(key);
    // An absent key and an explicit null both read as no value; another type is still an error.
    if (it == call.args.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(bad_arg(call, key, "expected a string or null"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<bool> arg_bool(const Call& call, std::string_view key, bool fallback) {
    auto it = call.args.find(key);
    // The fallback covers absence and null only, so a string such as "true" is refused rather than
    // defaulted.
    if (it == call.args.end() || it->is_null()) return fallback;
    if (!it->is_boolean()) return fail(bad_arg(call, key, "expected a boolean"));
    return it->get<bool>();
}

Result<int64_t> arg_integer(const Call& call, std::string_view key) {
    auto it = call.args.find(key);
    if (it == call.args.end()) return fail(bad_arg(call, key, "missing required key"));
    // No rounding: a number held as floating point, even 3.0, is refused.
    if (!it->is_number_integer()) return fail(bad_arg(call, key, "expected an integer"));
    return it->get<int64_t>();
}

}  // namespace tolvix::shell
