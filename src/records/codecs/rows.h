// The descriptions of the row operations' records (records/rows.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/type_words.h"
#include "records/rows.h"

namespace tolvix::records {

// The short word that opens each alternative is the one that selects it. Only "ids" has a field of
// its own; an empty list there is still TargetIds with no ids, and does not turn into TargetAll.
template <>
inline constexpr auto describe<Target> = tagged<Target>(
    "internally tagged enum Target",
    alt<TargetIds>("ids", "struct variant Target::Ids", field<&TargetIds::ids>("ids", array_of(i64), required)),
    alt<TargetView>("view", "struct variant Target::View"), alt<TargetAll>("all", "struct variant Target::All"));

// Replace and Update nest this description, so it is declared ahead of both. The phone alternative
// has no fields, while the column one needs an integer id.
template <>
inline constexpr auto describe<Field> = tagged<Field>(
    "internally tagged enum Field", alt<FieldPhone>("phone", "struct variant Field::Phone"),
    alt<FieldColumn>("column", "struct variant Field::Column", field<&FieldColumn::id>("id", i64, required)));

// Each value is a two-element array, so [[3,"a"],[5,""]] reads as two pairs. The list keeps its
// order and its duplicates: the same integer given twice yields two pairs, and the code using the
// list decides which one counts.
template <>
inline constexpr auto describe<RowIn> =
    record<RowIn>("struct RowIn", field<&RowIn::phone>("phone", str, required),
                  field<&RowIn::values>("values", array_of(pair_of(i64, str)), defaulted));

// field is marked default_none, unlike the four other fields, which are marked defaulted. An empty
// find passes the str codec, so a need for a search text has to be enforced by the code that uses
// the record.
template <>
inline constexpr auto describe<Replace> = record<Replace>(
    "struct Replace", field<&Replace::field>("field", rec<Field>, default_none),
    field<&Replace::find>("find", str, defaulted), field<&Replace::replace>("replace", str, defaulted),
    field<&Replace::matchCase>("matchCase", boolean, defaulted),
    field<&Replace::wholeCell>("wholeCell", boolean, defaulted));

template <>
inline constexpr auto describe<ReplaceCount> =
    record<ReplaceCount>("struct ReplaceCount", field<&ReplaceCount::cells>("cells", u64, required),
                         field<&ReplaceCount::rows>("rows", u64, required));

// One bad row makes the read of the whole array fail; there is no result that skips it and keeps
// the others.
template <>
inline constexpr auto describe<Insert> =
    record<Insert>("struct Insert", field<&Insert::rows>("rows", array_of(rec<RowIn>), required),
                   field<&Insert::source>("source", str, optional));

// value is a string for both kinds of field: "12" is read, the number 12 is refused.
template <>
inline constexpr auto describe<Update> =
    record<Update>("struct Update", field<&Update::id>("id", i64, required),
                   field<&Update::field>("field", rec<Field>, required), field<&Update::value>("value", str, required));

template <>
inline constexpr auto describe<TargetArg> =
    record<TargetArg>("struct TargetArg", field<&TargetArg::target>("target", rec<Target>, required));

// code may be whatever fits a signed 64-bit integer; no narrower range is checked at this point.
template <>
inline constexpr auto describe<Highlight> =
    record<Highlight>("struct Highlight", field<&Highlight::target>("target", rec<Target>, required),
                      field<&Highlight::code>("code", i64, optional));

template <>
inline constexpr auto describe<Purge> =
    record<Purge>("struct Purge", field<&Purge::stateName>("stateName", str, required));

// The label is a text of its own, not derived from the C++ name. RowsSetSentArgs carries the same
// "struct S", so the label does not tell the two apart.
template <>
inline constexpr auto describe<RowsSetValueArgs> = record<RowsSetValueArgs>(
    "struct S", field<&RowsSetValueArgs::target>("target", rec<Target>, required),
    field<&RowsSetValueArgs::column>("column", i64, required), field<&RowsSetValueArgs::value>("value", str, required));

// sent has to be JSON true or false; 0, 1 and "true" are refused.
template <>
inline constexpr auto describe<RowsSetSentArgs> =
    record<RowsSetSentArgs>("struct S", field<&RowsSetSentArgs::target>("target", rec<Target>, required),
                            field<&RowsSetSentArgs::sent>("sent", boolean, required));

// apply is marked required, where the flags inside Replace are marked defaulted.
template <>
inline constexpr auto describe<RowsReplaceArgs> = record<RowsReplaceArgs>(
    "struct R", field<&RowsReplaceArgs::target>("target", rec<Target>, required),
    field<&RowsReplaceArgs::spec>("spec", rec<Replace>, required),
    field<&RowsReplaceArgs::apply>("apply", boolean, required));

template <>
inline constexpr auto describe<ColumnValuesArgs> =
    record<ColumnValuesArgs>("struct V", field<&ColumnValuesArgs::column>("column", i64, required));

}  // namespace tolvix::records
