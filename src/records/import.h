// Import sources, column targets, the stored link of a list to its source, and the import and refresh results.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "records/texts.h"

namespace tolvix::import {

struct PasteSource {
    std::string text;
    bool operator==(const PasteSource&) const = default;
};
struct CsvSource {
    std::filesystem::path path;
    std::optional<char32_t> delimiter;
    std::optional<std::string> encoding;
    std::optional<bool> header;
    bool operator==(const CsvSource&) const = default;
};
struct ExcelSource {
    std::filesystem::path path;
    std::optional<std::string> sheet;
    std::optional<bool> header;
    bool operator==(const ExcelSource&) const = default;
};
struct CampaignSource {
    std::filesystem::path path;
    bool operator==(const CampaignSource&) const = default;
};
struct VcardSource {
    std::filesystem::path path;
    bool operator==(const VcardSource&) const = default;
};
// The rows that an import_stage_* operation fetched from a connector.
struct StagedSource {
    bool operator==(const StagedSource&) const = default;
};
using Source = std::variant<PasteSource, CsvSource, ExcelSource, CampaignSource, VcardSource, StagedSource>;

// Where the values of one source column go.
struct IgnoreTarget {
    bool operator==(const IgnoreTarget&) const = default;
};
struct PhoneTarget {
    bool operator==(const PhoneTarget&) const = default;
};
struct ColumnTarget {
    std::int64_t id = 0;
    bool operator==(const ColumnTarget&) const = default;
};
struct NewColumnTarget {
    std::string label;
    bool operator==(const NewColumnTarget&) const = default;
};
using Target = std::variant<IgnoreTarget, PhoneTarget, ColumnTarget, NewColumnTarget>;

struct ImportPreview {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> sample;
    std::uint64_t totalRows = 0;
    std::vector<Target> mapping;
    bool header = false;
    std::optional<char32_t> delimiter;
    std::optional<std::string> encoding;
    std::vector<std::string> sheets;
    std::optional<std::string> sheet;
    bool phonesOnly = false;
    bool operator==(const ImportPreview&) const = default;
};

struct ImportResult {
    std::uint64_t added = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::uint64_t skippedEmpty = 0;
    std::vector<std::string> newColumns;
    std::uint64_t zeroAdded = 0;
    bool operator==(const ImportResult&) const = default;
};

// How far a running commit is: source rows gone through, of all the source's rows.
struct ImportProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const ImportProgress&) const = default;
};

}  // namespace tolvix::import

namespace tolvix {

struct FileOrigin {
    import::Source source;
    bool operator==(const FileOrigin&) const = default;
};
// The connector operation that fetched the rows; its secret arguments are kept out (named in `secrets`).
struct ConnectorOrigin {
    std::string command;
    records::Json args;
    std::string connector;
    std::vector<std::string> secrets;
    bool operator==(const ConnectorOrigin&) const = default;
};
using Origin = std::variant<FileOrigin, ConnectorOrigin>;

struct ListSource {
    std::string label;
    Origin origin;
    std::vector<std::pair<std::string, import::Target>> mapping;
    bool removeMissing = false;
    std::string linkedAt;
    std::optional<std::string> lastSync;
    std::optional<std::string> owner;
    bool operator==(const ListSource&) const = default;
};

struct ImportArg {
    import::Source source;
    bool operator==(const ImportArg&) const = default;
};

struct ImportCommit {
    import::Source source;
    std::vector<import::Target> mapping;
    bool link = false;
    bool operator==(const ImportCommit&) const = default;
};

struct SourceSyncArgs {
    bool apply = false;
    std::optional<bool> removeMissing;
    bool trust = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> expected;
    bool operator==(const SourceSyncArgs&) const = default;
};

struct RefreshSummary {
    std::uint64_t sourceRows = 0;
    std::uint64_t added = 0;
    std::uint64_t updated = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t missing = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> addedSample;
    std::vector<std::string> missingSample;
    bool operator==(const RefreshSummary&) const = default;
};

}  // namespace tolvix
