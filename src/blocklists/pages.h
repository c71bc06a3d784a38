// What the blocklist screen reads from the local copy: pages with a search on the number, every matching
// number, the state of both lists, and the CSV form of a list (the export and the backup copies share it).
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "blocklists/database.h"
#include "blocklists/progress_job.h"
#include "records/results.h"

namespace tolvix::blocklists {

Result<std::vector<BlocklistState>> status(const std::filesystem::path& path);
// Highest service identifiers first, entries added here (no identifier) last, ties by number.
Result<ListPage> page(const std::filesystem::path& path, Kind kind, std::string_view search, std::int64_t offset,
                      std::int64_t limit);
Result<std::vector<std::string>> search(const std::filesystem::path& path, Kind kind, std::string_view search);

std::string source_label(const std::optional<std::string>& source);
// The CSV text of the rows: byte-order mark, heading, ";" between fields, CR LF after each record.
std::string csv_heading();
void append_csv_row(std::string& out, const StoredEntry& entry);
// Counts records, not lines: a quoted field may hold a line break.
std::size_t count_csv_records(std::string_view text);

// Writes the whole list to a temporary file beside the target and moves it over the target, so that a failure
// leaves the previous file whole. The number of rows written.
Result<std::uint64_t> export_csv(const std::filesystem::path& path, Kind kind, const std::filesystem::path& target,
                                 ProgressJob& progress);

}  // namespace tolvix::blocklists
