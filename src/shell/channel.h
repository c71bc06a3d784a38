// One call from the page: its command name, its argument object and the one-shot means to answer it.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tolvix::shell {

// An answer keeps the key order its command gave it (a record's own order, sorted maps); a sorted
// nlohmann::json handed to resolve keeps its sorted order.
struct Outcome {
    bool ok = false;
    nlohmann::ordered_json value;  // when ok
    std::string error;             // when not
    // The wire form shared by every channel: {"ok":true,"value":...} or {"ok":false,"error":"..."}. The value is
    // moved in, never copied: a copy walks the tree recursively.
    nlohmann::ordered_json to_json() &&;
};

// Copyable and callable from any thread; only the first answer counts. A call that nobody answered is
// rejected when its last copy goes, so the page never waits forever.
class Responder {
public:
    using Deliver = std::function<void(Outcome)>;
    Responder(std::string command, Deliver deliver);
    void resolve(nlohmann::ordered_json value) const;
    void reject(std::string error) const;
    void answer(Result<nlohmann::ordered_json> result) const;

private:
    struct State {
        std::string command;
        Deliver deliver;
        std::atomic_flag done = ATOMIC_FLAG_INIT;
        ~State();
    };
    std::shared_ptr<State> state_;
};

struct Call {
    std::string name;
    nlohmann::json args;  // always an object
    Responder reply;
};

// A call's argument text as a channel receives it: read within the bridge's bounds on size and nesting (a
// deeper tree would overflow the stack of whatever walks it), an object or nothing at all. A refusal is the page's
// "Paramètres invalides : {e}" and the call must not run.
Result<nlohmann::json> read_args(std::string_view text);

// Argument readers that answer the host's own refusal, naming the command and the key.
Result<std::string> arg_text(const Call& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_text(const Call& call, std::string_view key);
Result<bool> arg_bool(const Call& call, std::string_view key, bool fallback);
Result<int64_t> arg_integer(const Call& call, std::string_view key);

}  // namespace tolvix::shell
