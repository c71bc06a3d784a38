// The descriptions of the recipient view's records (records/view.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/type_words.h"
#include "records/view.h"

namespace tolvix::records {

// The member pointer ties each entry to the struct at compile time, so renaming a member breaks
// the build until it is updated here. The quoted name is a separate string that the compiler can't
// check against the member. A full specialization doesn't get inline from its template: with the
// keyword, several sources can include this header and share one object.
template <>
inline constexpr auto describe<Rule> =
    record<Rule>("struct Rule", field<&Rule::field>("field", str, defaulted), field<&Rule::op>("op", str, defaulted),
                 field<&Rule::value>("value", str, defaulted));

template <>
inline constexpr auto describe<ResultsFilter> =
    record<ResultsFilter>("struct ResultsFilter", field<&ResultsFilter::segment>("segment", str, defaulted),
                          field<&ResultsFilter::sending>("sending", i64, default_none));

// Rule and ResultsFilter are described earlier because this record nests them, and an explicit
// specialization must be declared before a use that would instantiate it. The flags any and
// highlightNone are plain defaulted booleans, while sent, mobile and replied use default_none, so
// a condition that wasn't set stays apart from the answer false.
template <>
inline constexpr auto describe<Finder> = record<Finder>(
    "struct Finder", field<&Finder::text>("text", str, defaulted), field<&Finder::field>("field", str, default_none),
    field<&Finder::mode>("mode", str, defaulted), field<&Finder::highlights>("highlights", array_of(i64), defaulted),
    field<&Finder::highlightNone>("highlightNone", boolean, defaulted),
    field<&Finder::rules>("rules", array_of(rec<Rule>), defaulted), field<&Finder::any>("any", boolean, defaulted),
    field<&Finder::states>("states", array_of(str), defaulted), field<&Finder::sent>("sent", boolean, default_none),
    field<&Finder::countries>("countries", array_of(str), defaulted),
    field<&Finder::mobile>("mobile", boolean, default_none),
    field<&Finder::statuses>("statuses", array_of(str), defaulted),
    field<&Finder::replied>("replied", boolean, default_none),
    field<&Finder::results>("results", rec<ResultsFilter>, default_none));

template <>
inline constexpr auto describe<ViewSpec> = record<ViewSpec>(
    "struct ViewSpec", field<&ViewSpec::search>("search", str, defaulted),
    field<&ViewSpec::state>("state", str, optional), field<&ViewSpec::highlight>("highlight", i64, optional),
    field<&ViewSpec::sortBy>("sortBy", str, optional), field<&ViewSpec::sortAsc>("sortAsc", boolean, defaulted),
    field<&ViewSpec::finder>("finder", rec<Finder>, default_none));

// No field here is defaulted: each is either required or optional. The key values is required even
// for a row whose array is empty.
template <>
inline constexpr auto describe<RecipientRow> = record<RecipientRow>(
    "struct RecipientRow", field<&RecipientRow::id>("id", i64, required),
    field<&RecipientRow::phone>("phone", str, required), field<&RecipientRow::msisdn>("msisdn", str, required),
    field<&RecipientRow::country>("country", str, required), field<&RecipientRow::state>("state", str, required),
    field<&RecipientRow::highlight>("highlight", i64, optional),
    field<&RecipientRow::sentAt>("sentAt", str, optional),
    field<&RecipientRow::sentMarkedAt>("sentMarkedAt", str, optional),
    field<&RecipientRow::problem>("problem", str, optional),
    field<&RecipientRow::values>("values", array_of(str), required),
    field<&RecipientRow::display>("display", str, required));

// The spec key is required although no field of ViewSpec is, so {} and {"spec": {}} are different
// cases.
template <>
inline constexpr auto describe<Spec> =
    record<Spec>("struct Spec", field<&Spec::spec>("spec", rec<ViewSpec>, required));

template <>
inline constexpr auto describe<Window> = record<Window>("struct Window",
                                                        field<&Window::offset>("offset", usize, required),
                                                        field<&Window::limit>("limit", usize, required));

// A numeric id, not interchangeable with IdStr in document.h, which holds a string.
template <>
inline constexpr auto describe<IdNum> = record<IdNum>("struct IdNum", field<&IdNum::id>("id", i64, required));

}  // namespace tolvix::records
