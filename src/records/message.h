// The campaign's message and sending settings (filters, batches, personalisation functions) and the arguments
// of the message and sending operations.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/describe.h"
#include "records/view.h"

namespace tolvix {

// A default-constructed Message is the default message: no sender (the shared short number), "auto", "commercial".
struct Message {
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
    bool allowDuplicates = false;
    std::vector<std::int64_t> colors;
    bool colorNone = false;
    std::vector<Rule> rules;
    bool any = false;
    std::optional<std::int64_t> limit;
    bool operator==(const Filters&) const = default;
};

struct Batches {
    bool enabled = false;
    std::int64_t size = 1000;
    std::int64_t intervalMinutes = 60;
    bool operator==(const Batches&) const = default;
};

struct MergeFunction {
    std::string name;
    std::vector<Rule> rules;
    bool any = false;
    std::string ifTrue;
    std::string ifFalse;
    std::optional<std::string> legacyCondition;
    bool operator==(const MergeFunction&) const = default;
};

struct MessageArg {
    Message message;
    bool operator==(const MessageArg&) const = default;
};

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

struct ChecklistRunArgs {
    std::optional<std::string> scheduledAt;
    bool operator==(const ChecklistRunArgs&) const = default;
};

struct FunctionsSetArgs {
    std::vector<MergeFunction> functions;
    bool operator==(const FunctionsSetArgs&) const = default;
};

struct FunctionsCountArgs {
    std::vector<Rule> rules;
    bool any = false;
    bool operator==(const FunctionsCountArgs&) const = default;
};

struct ApiCostArgs {
    std::optional<std::string> scheduledAt;
    bool operator==(const ApiCostArgs&) const = default;
};

struct BatchesPlanArgs {
    Batches batches;
    std::uint64_t total = 0;
    std::optional<std::string> scheduledAt;
    bool operator==(const BatchesPlanArgs&) const = default;
};

}  // namespace tolvix

namespace tolvix::records {

template <>
inline constexpr auto describe<Message> = record<Message>(
    "struct Message", field<&Message::sender>("sender", str, default_none),
    field<&Message::text>("text", str, defaulted), field<&Message::encoding>("encoding", str, defaulted),
    field<&Message::strategy>("strategy", str, defaulted),
    field<&Message::allowReply>("allowReply", boolean, defaulted),
    field<&Message::vocalization>("vocalization", boolean, defaulted));

template <>
inline constexpr auto describe<Filters> = record<Filters>(
    "struct Filters", field<&Filters::allowDuplicates>("allowDuplicates", boolean, defaulted),
    field<&Filters::colors>("colors", array_of(i64), defaulted),
    field<&Filters::colorNone>("colorNone", boolean, defaulted),
    field<&Filters::rules>("rules", array_of(rec<Rule>), defaulted), field<&Filters::any>("any", boolean, defaulted),
    field<&Filters::limit>("limit", i64, default_none));

template <>
inline constexpr auto describe<Batches> =
    record<Batches>("struct Batches", field<&Batches::enabled>("enabled", boolean, defaulted),
                    field<&Batches::size>("size", i64, defaulted),
                    field<&Batches::intervalMinutes>("intervalMinutes", i64, defaulted));

// legacyCondition is the one key of the system that is left out, not written null, when absent.
template <>
inline constexpr auto describe<MergeFunction> = record<MergeFunction>(
    "struct MergeFunction", field<&MergeFunction::name>("name", str, defaulted),
    field<&MergeFunction::rules>("rules", array_of(rec<Rule>), defaulted),
    field<&MergeFunction::any>("any", boolean, defaulted), field<&MergeFunction::ifTrue>("ifTrue", str, defaulted),
    field<&MergeFunction::ifFalse>("ifFalse", str, defaulted),
    field<&MergeFunction::legacyCondition>("legacyCondition", str, default_none_omitted));

// The stored setting "functions" and the argument of functions_set: a JSON array of functions.
inline constexpr auto function_list = array_of(rec<MergeFunction>);

template <>
inline constexpr auto describe<MessageArg> =
    record<MessageArg>("struct MessageArg", field<&MessageArg::message>("message", rec<Message>, required));

template <>
inline constexpr auto describe<SendArg> =
    record<SendArg>("struct SendArg", field<&SendArg::mode>("mode", str, required),
                    field<&SendArg::scheduledAt>("scheduledAt", str, optional),
                    field<&SendArg::account>("account", str, default_none));

template <>
inline constexpr auto describe<FiltersArg> =
    record<FiltersArg>("struct FiltersArg", field<&FiltersArg::filters>("filters", rec<Filters>, required));

template <>
inline constexpr auto describe<PhonesArg> =
    record<PhonesArg>("struct PhonesArg", field<&PhonesArg::phones>("phones", array_of(str), required));

template <>
inline constexpr auto describe<NewDoc> =
    record<NewDoc>("struct NewDoc", field<&NewDoc::sender>("sender", str, default_none));

template <>
inline constexpr auto describe<MessagePreviewArgs> =
    record<MessagePreviewArgs>("struct A", field<&MessagePreviewArgs::index>("index", usize, required));

template <>
inline constexpr auto describe<SmsAnalyzeArgs> =
    record<SmsAnalyzeArgs>("struct A", field<&SmsAnalyzeArgs::text>("text", str, required),
                           field<&SmsAnalyzeArgs::encoding>("encoding", str, required));

template <>
inline constexpr auto describe<ChecklistRunArgs> =
    record<ChecklistRunArgs>("struct A", field<&ChecklistRunArgs::scheduledAt>("scheduledAt", str, default_none));

template <>
inline constexpr auto describe<FunctionsSetArgs> =
    record<FunctionsSetArgs>("struct A", field<&FunctionsSetArgs::functions>("functions", function_list, required));

template <>
inline constexpr auto describe<FunctionsCountArgs> =
    record<FunctionsCountArgs>("struct A", field<&FunctionsCountArgs::rules>("rules", array_of(rec<Rule>), required),
                               field<&FunctionsCountArgs::any>("any", boolean, defaulted));

template <>
inline constexpr auto describe<ApiCostArgs> =
    record<ApiCostArgs>("struct A", field<&ApiCostArgs::scheduledAt>("scheduledAt", str, default_none));

template <>
inline constexpr auto describe<BatchesPlanArgs> =
    record<BatchesPlanArgs>("struct A", field<&BatchesPlanArgs::batches>("batches", rec<Batches>, required),
                            field<&BatchesPlanArgs::total>("total", usize, required),
                            field<&BatchesPlanArgs::scheduledAt>("scheduledAt", str, optional));

}  // namespace tolvix::records
