// The descriptions of the import's records (records/import.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/type_words.h"
#include "records/import.h"

namespace tolvix::records {

// JSON tables for what an import takes in and gives back, from the choice of source and column
// mapping to the preview, commit, progress and counts, and for lists that stay linked to a source.
// Source, Target and Origin are tagged alternatives: a word selects one, and the fields beside it
// belong to that alternative, so "staged" needs nothing but its word. Source is embedded in
// Origin, and Origin in ListSource, so changing a Source field also changes the form of both, as
// well as of ImportArg and ImportCommit. Inner tables therefore come first.
template <>
inline constexpr auto describe<import::Source> = tagged<import::Source>(
    "internally tagged enum Source",
    alt<import::PasteSource>("paste", "struct variant Source::Paste",
                             field<&import::PasteSource::text>("text", str, required)),
    alt<import::CsvSource>("csv", "struct variant Source::Csv",
                           field<&import::CsvSource::path>("path", path_string, required),
                           field<&import::CsvSource::delimiter>("delimiter", character, optional),
                           field<&import::CsvSource::encoding>("encoding", str, optional),
                           field<&import::CsvSource::header>("header", boolean, optional)),
    alt<import::ExcelSource>("excel", "struct variant Source::Excel",
                             field<&import::ExcelSource::path>("path", path_string, required),
                             field<&import::ExcelSource::sheet>("sheet", str, optional),
                             field<&import::ExcelSource::header>("header", boolean, optional)),
    alt<import::CampaignSource>("campaign", "struct variant Source::Campaign",
                                field<&import::CampaignSource::path>("path", path_string, required)),
    alt<import::VcardSource>("vcard", "struct variant Source::Vcard",
                             field<&import::VcardSource::path>("path", path_string, required)),
    alt<import::StagedSource>("staged", "struct variant Source::Staged"));

// "column" needs the numeric id of a column, "newColumn" needs a label, and "ignore" and "phone"
// carry nothing besides the tag. No alternative says which source column it applies to; that has
// to come from where the target is placed.
template <>
inline constexpr auto describe<import::Target> = tagged<import::Target>(
    "internally tagged enum Target", alt<import::IgnoreTarget>("ignore", "struct variant Target::Ignore"),
    alt<import::PhoneTarget>("phone", "struct variant Target::Phone"),
    alt<import::ColumnTarget>("column", "struct variant Target::Column",
                              field<&import::ColumnTarget::id>("id", i64, required)),
    alt<import::NewColumnTarget>("newColumn", "struct variant Target::NewColumn",
                                 field<&import::NewColumnTarget::label>("label", str, required)));

// A file origin holds two tags at different depths: "file" on the outside and, say, "csv" inside
// the object under "source", so they can't collide. For a connector, args is any, so its inner
// form isn't checked here.
template <>
inline constexpr auto describe<Origin> = tagged<Origin>(
    "internally tagged enum Origin",
    alt<FileOrigin>("file", "struct variant Origin::File",
                    field<&FileOrigin::source>("source", rec<import::Source>, required)),
    alt<ConnectorOrigin>("connector", "struct variant Origin::Connector",
                         field<&ConnectorOrigin::command>("command", str, required),
                         field<&ConnectorOrigin::args>("args", any, required),
                         field<&ConnectorOrigin::connector>("connector", str, required),
                         field<&ConnectorOrigin::secrets>("secrets", array_of(str), required)));

// Here mapping is a list of pairs, each a string with its Target, while ImportCommit has bare
// targets. The two forms can't be exchanged without adding or dropping the strings. linkedAt and
// lastSync are plain strings, so this table doesn't check them as times.
template <>
inline constexpr auto describe<ListSource> = record<ListSource>(
    "struct ListSource", field<&ListSource::label>("label", str, required),
    field<&ListSource::origin>("origin", rec<Origin>, required),
    field<&ListSource::mapping>("mapping", array_of(pair_of(str, rec<import::Target>)), required),
    field<&ListSource::removeMissing>("removeMissing", boolean, required),
    field<&ListSource::linkedAt>("linkedAt", str, required), field<&ListSource::lastSync>("lastSync", str, optional),
    field<&ListSource::owner>("owner", str, default_none));

template <>
inline constexpr auto describe<ImportArg> =
    record<ImportArg>("struct ImportArg", field<&ImportArg::source>("source", rec<import::Source>, required));

// mapping has no column names, so the order of its elements carries meaning: with phone, ignore,
// newColumn, the second entry is the ignored one. Sorting or filtering the array would shift the
// targets. link may be left out, unlike the mapping.
template <>
inline constexpr auto describe<ImportCommit> = record<ImportCommit>(
    "struct ImportCommit", field<&ImportCommit::source>("source", rec<import::Source>, required),
    field<&ImportCommit::mapping>("mapping", array_of(rec<import::Target>), required),
    field<&ImportCommit::link>("link", boolean, defaulted));

// removeMissing is optional, so absent, false and true are three different inputs, whereas
// ListSource requires a definite value. expected is a pair of unsigned sizes that comes whole or
// not at all; a single number doesn't fit.
template <>
inline constexpr auto describe<SourceSyncArgs> = record<SourceSyncArgs>(
    "struct A", field<&SourceSyncArgs::apply>("apply", boolean, required),
    field<&SourceSyncArgs::removeMissing>("removeMissing", boolean, optional),
    field<&SourceSyncArgs::trust>("trust", boolean, defaulted),
    field<&SourceSyncArgs::expected>("expected", pair_of(usize, usize), default_none));

// mapping has the same shape as in ImportCommit, so a previewed mapping can be adjusted and sent
// back without conversion. delimiter, encoding and sheet are optional because the first two match
// fields of the CSV source and the last one a field of the Excel source. sample is a list of rows,
// each a list of strings; take the row count from totalRows, not from the sample's length.
template <>
inline constexpr auto describe<import::ImportPreview> = record<import::ImportPreview>(
    "struct ImportPreview", field<&import::ImportPreview::headers>("headers", array_of(str), required),
    field<&import::ImportPreview::sample>("sample", array_of(array_of(str)), required),
    field<&import::ImportPreview::totalRows>("totalRows", u64, required),
    field<&import::ImportPreview::mapping>("mapping", array_of(rec<import::Target>), required),
    field<&import::ImportPreview::header>("header", boolean, required),
    field<&import::ImportPreview::delimiter>("delimiter", character, optional),
    field<&import::ImportPreview::encoding>("encoding", str, optional),
    field<&import::ImportPreview::sheets>("sheets", array_of(str), required),
    field<&import::ImportPreview::sheet>("sheet", str, optional),
    field<&import::ImportPreview::phonesOnly>("phonesOnly", boolean, required));

// invalid and duplicate are signed while added, skippedEmpty and zeroAdded are unsigned. If a
// member's type changes, its entry here has to change with it.
template <>
inline constexpr auto describe<import::ImportResult> = record<import::ImportResult>(
    "struct ImportResult", field<&import::ImportResult::added>("added", u64, required),
    field<&import::ImportResult::invalid>("invalid", i64, required),
    field<&import::ImportResult::duplicate>("duplicate", i64, required),
    field<&import::ImportResult::skippedEmpty>("skippedEmpty", u64, required),
    field<&import::ImportResult::newColumns>("newColumns", array_of(str), required),
    field<&import::ImportResult::zeroAdded>("zeroAdded", u64, required));
// Nothing here ties done to total or keeps total above zero, so code that works out a percentage
// must handle a total of 0.
template <>
inline constexpr auto describe<import::ImportProgress> = record<import::ImportProgress>(
    "struct ImportProgress", field<&import::ImportProgress::done>("done", u64, required),
    field<&import::ImportProgress::total>("total", u64, required));

// The two samples are separate from the counts: missing could be 500 with only a few strings in
// missingSample. Take amounts from the numbers and use the lists as examples.
template <>
inline constexpr auto describe<RefreshSummary> = record<RefreshSummary>(
    "struct RefreshSummary", field<&RefreshSummary::sourceRows>("sourceRows", u64, required),
    field<&RefreshSummary::added>("added", u64, required), field<&RefreshSummary::updated>("updated", u64, required),
    field<&RefreshSummary::unchanged>("unchanged", u64, required),
    field<&RefreshSummary::missing>("missing", u64, required),
    field<&RefreshSummary::skipped>("skipped", u64, required),
    field<&RefreshSummary::addedSample>("addedSample", array_of(str), required),
    field<&RefreshSummary::missingSample>("missingSample", array_of(str), required));

}  // namespace tolvix::records
