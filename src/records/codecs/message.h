// The descriptions of the message and sending settings' records (records/message.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/type_words.h"
#include "records/codecs/view.h"
#include "records/message.h"

namespace tolvix::records {

// JSON tables for the message text, recipient filters, batches and merge functions, and for the
// arguments of the commands that use them. The settings records give every key a fallback, so an
// empty object is a valid Message, Filters, Batches or MergeFunction. The argument records mostly
// wrap them under a required key, which makes leaving out the whole setting an error while a
// partly filled one passes. Filters, MergeFunction and FunctionsCountArgs share the same pairing
// of a rules array with an any flag, so a change to Rule's form affects all three.
template <>
inline constexpr auto describe<Message> = record<Message>(
    "struct Message", field<&Message::sender>("sender", str, default_none),
    field<&Message::text>("text", str, defaulted), field<&Message::encoding>("encoding", str, defaulted),
    field<&Message::strategy>("strategy", str, defaulted),
    field<&Message::allowReply>("allowReply", boolean, defaulted),
    field<&Message::vocalization>("vocalization", boolean, defaulted));

// limit uses default_none, so no limit and a limit of 0 remain different inputs. colorNone is a
// flag of its own, apart from the integers in colors.
template <>
inline constexpr auto describe<Filters> = record<Filters>(
    "struct Filters", field<&Filters::allowDuplicates>("allowDuplicates", boolean, defaulted),
    field<&Filters::colors>("colors", array_of(i64), defaulted),
    field<&Filters::colorNone>("colorNone", boolean, defaulted),
    field<&Filters::rules>("rules", array_of(rec<Rule>), defaulted), field<&Filters::any>("any", boolean, defaulted),
    field<&Filters::limit>("limit", i64, default_none));

// enabled is separate from the numbers, so size and intervalMinutes can keep their values while
// batches are off.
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

// {"message":{}} is accepted, because each Message key has a fallback, but {} is not.
template <>
inline constexpr auto describe<MessageArg> =
    record<MessageArg>("struct MessageArg", field<&MessageArg::message>("message", rec<Message>, required));

// mode is a plain string, not an enum table like Format, so an unknown word gets through reading
// and has to be handled where mode is used.
template <>
inline constexpr auto describe<SendArg> =
    record<SendArg>("struct SendArg", field<&SendArg::mode>("mode", str, required),
                    field<&SendArg::scheduledAt>("scheduledAt", str, optional),
                    field<&SendArg::account>("account", str, default_none));

template <>
inline constexpr auto describe<FiltersArg> =
    record<FiltersArg>("struct FiltersArg", field<&FiltersArg::filters>("filters", rec<Filters>, required));

// Phones are strings, which keeps a leading plus sign or zero that a JSON number couldn't hold.
template <>
inline constexpr auto describe<PhonesArg> =
    record<PhonesArg>("struct PhonesArg", field<&PhonesArg::phones>("phones", array_of(str), required));

template <>
inline constexpr auto describe<NewDoc> =
    record<NewDoc>("struct NewDoc", field<&NewDoc::sender>("sender", str, default_none));

// usize rules out a negative index, but the table can't know the upper bound; the caller has to
// compare it with the number of rows at hand.
template <>
inline constexpr auto describe<MessagePreviewArgs> =
    record<MessagePreviewArgs>("struct A", field<&MessagePreviewArgs::index>("index", usize, required));

// Both keys are required here, though the same two are defaulted in Message, so a caller must send
// an empty text explicitly.
template <>
inline constexpr auto describe<SmsAnalyzeArgs> =
    record<SmsAnalyzeArgs>("struct A", field<&SmsAnalyzeArgs::text>("text", str, required),
                           field<&SmsAnalyzeArgs::encoding>("encoding", str, required));

template <>
inline constexpr auto describe<ChecklistRunArgs> =
    record<ChecklistRunArgs>("struct A", field<&ChecklistRunArgs::scheduledAt>("scheduledAt", str, default_none));

// Using function_list keeps this argument and the stored setting in one form; spelling the array
// out here would let them drift apart.
template <>
inline constexpr auto describe<FunctionsSetArgs> =
    record<FunctionsSetArgs>("struct A", field<&FunctionsSetArgs::functions>("functions", function_list, required));

// rules must be present but may be empty, so code that counts has to cope with [].
template <>
inline constexpr auto describe<FunctionsCountArgs> =
    record<FunctionsCountArgs>("struct A", field<&FunctionsCountArgs::rules>("rules", array_of(rec<Rule>), required),
                               field<&FunctionsCountArgs::any>("any", boolean, defaulted));

template <>
inline constexpr auto describe<ApiCostArgs> =
    record<ApiCostArgs>("struct A", field<&ApiCostArgs::scheduledAt>("scheduledAt", str, default_none));

// batches may be {}, since its keys have defaults, but total must be given and can't be negative.
// scheduledAt is marked optional here and default_none in ApiCostArgs.
template <>
inline constexpr auto describe<BatchesPlanArgs> =
    record<BatchesPlanArgs>("struct A", field<&BatchesPlanArgs::batches>("batches", rec<Batches>, required),
                            field<&BatchesPlanArgs::total>("total", usize, required),
                            field<&BatchesPlanArgs::scheduledAt>("scheduledAt", str, optional));

}  // namespace tolvix::records
