// The local copy of an account's two blocklists: one SQLite file per account under "lists", its schema and
// its opening, the kinds and the wording of its errors. Every operation opens its own connection and closes it
// before it returns.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/export.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::blocklists {

// Both kinds, in the order every operation processes them.
inline constexpr std::array<Kind, 2> kKinds{Kind::blacklist, Kind::bouncelist};
std::string_view kind_text(Kind kind);  // "blacklist", "bouncelist": SQL, JSON and progress
std::string_view kind_path(Kind kind);  // "/blacklist", "/bouncelist"
std::string_view kind_word(Kind kind);  // "desabonnes", "npai": backup file names

inline constexpr int kSchemaVersion = 2;

// "Copie locale des listes : {e}".
std::string db_error(std::string_view sqlite_error);

// The file name of an account: a readable part (ASCII letters, digits and "-" kept, anything else "_") and
// the first 16 hex digits of the SHA-256 of the exact account text, so that two accounts never share a file.
std::string account_file_name(std::string_view account);
// The database path of an account; creates the lists folder, not the database.
Result<std::filesystem::path> open_account(const std::filesystem::path& work_folder, std::string_view account);
// Opens or creates the database and brings its schema to version 2 (a file of version 0 or 1 is emptied).
Result<sqlite::Connection> open_db(const std::filesystem::path& path);
std::filesystem::path backup_folder(const std::filesystem::path& work_folder);

struct StoredEntry {
    std::string msisdn;
    std::optional<std::int64_t> added_at;
    std::optional<std::string> source;
};
// Every entry of the kind, by number.
Result<std::vector<StoredEntry>> read_entries(const std::filesystem::path& path, Kind kind);

}  // namespace tolvix::blocklists
