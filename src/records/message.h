// The campaign's message and sending settings (filters, batches, personalisation functions) and the arguments
// of the message and sending operations.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/view.h"

namespace tolvix {

// A default-constructed Message is the default message: no sender (the shared short number), "auto", "commercial".
struct Message {
    // No value and an empty string are two different senders for operator==, so code that clears
    // the sender should reset the optional rather than assign "".
    std::optional<std::string> sender;
    std::string text;
    std::string encoding = "auto";
    std::string strategy = "commercial";
    bool allowReply = false;
    bool vocalization = true;
    bool operator==(const Message&) const = default;
};

// A default-constructed Filters is the empty filter, which keeps every recipient.
struct Filters {
    // Comparison covers every member, and the vectors compare in order: the same colors listed in
    // another order make two Filters unequal.
    bool allowDuplicates = false;
    std::vector<std::int64_t> colors;
    bool colorNone = false;
    std::vector<Rule> rules;
    bool any = false;
    // No value means that no limit is set; a limit of 0 is a separate, representable value.
    std::optional<std::int64_t> limit;
    bool operator==(const Filters&) const = default;
};

// The size and interval hold usable defaults even while `enabled` is false, so `enabled` has to be
// tested rather than inferred from the numbers.
struct Batches {
    bool enabled = false;
    std::int64_t size = 1000;
    std::int64_t intervalMinutes = 60;
    bool operator==(const Batches&) const = default;
};

// The condition is `rules` with `any`, and the two texts are its outcomes. Both texts start empty.
// `legacyCondition` without a value differs from one holding an empty string.
struct MergeFunction {
    std::string name;
    std::vector<Rule> rules;
    bool any = false;
    std::string ifTrue;
    std::string ifFalse;
    std::optional<std::string> legacyCondition;
    bool operator==(const MergeFunction&) const = default;
};

// A wrapper with one named member, which keeps the operation's argument a type of its own,
// distinct from the Message it carries.
struct MessageArg {
    Message message;
    bool operator==(const MessageArg&) const = default;
};

// `mode` has no default other than the empty string, unlike the strings in Message, so whoever
// builds this record has to fill it in.
struct SendArg {
    std::string mode;
    std::optional<std::string> scheduledAt;
    std::optional<std::string> account;
    bool operator==(const SendArg&) const = default;
};

struct FiltersArg {
    Filters filters;
    bool operator==(const FiltersArg&) const = default;
};

struct PhonesArg {
    std::vector<std::string> phones;
    bool operator==(const PhonesArg&) const = default;
};

struct NewDoc {
    std::optional<std::string> sender;
    bool operator==(const NewDoc&) const = default;
};

struct MessagePreviewArgs {
    std::uint64_t index = 0;
    bool operator==(const MessagePreviewArgs&) const = default;
};

struct SmsAnalyzeArgs {
    std::string text;
    std::string encoding;
    bool operator==(const SmsAnalyzeArgs&) const = default;
};

// Same shape as ApiCostArgs but a separate type, so the arguments of one operation cannot be
// passed to the other by mistake.
struct ChecklistRunArgs {
    std::optional<std::string> scheduledAt;
    bool operator==(const ChecklistRunArgs&) const = default;
};

// The vector keeps the order of the functions, and nothing in the record makes their names unique.
struct FunctionsSetArgs {
    std::vector<MergeFunction> functions;
    bool operator==(const FunctionsSetArgs&) const = default;
};

// Carries the condition members of a MergeFunction without its name or texts, so a condition can
// be described before it belongs to any function.
struct FunctionsCountArgs {
    std::vector<Rule> rules;
    bool any = false;
    bool operator==(const FunctionsCountArgs&) const = default;
};

struct ApiCostArgs {
    std::optional<std::string> scheduledAt;
    bool operator==(const ApiCostArgs&) const = default;
};

// Brings its own Batches and total, so the figures to plan with travel in the arguments
// themselves.
struct BatchesPlanArgs {
    Batches batches;
    std::uint64_t total = 0;
    std::optional<std::string> scheduledAt;
    bool operator==(const BatchesPlanArgs&) const = default;
};

}  // namespace tolvix
