// The import's own records: its sources, the column targets, the preview, the result and the progress of a commit.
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
