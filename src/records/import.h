// The stored link of a list to its source, the import's arguments and the refresh results; the import's own
// records (sources, column targets, preview, result) are import::, in import_records/.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "records/import_records/import.h"
#include "records/texts.h"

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
