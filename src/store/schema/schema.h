// The campaign file's format: its fixed schema, the two header values that identify it, the connection
// pragmas, and the check that a file is a campaign this program can open.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::schema {

inline constexpr std::int32_t kApplicationId = 0x54565831;  // "TVX1"
inline constexpr std::int32_t kMailApplicationId = 0x56524431;  // "VRD1", the maker's e-mail product
inline constexpr std::int32_t kUserVersion = 1;
// The page caches are a fixed 64 MiB each: with SQLite's 2 MiB, a change to every row of a large list
// spends most of its time writing pages out and reading them back, the random tokens' index touching them all.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536; "
    "PRAGMA temp.cache_size = -65536;";

// A temporary table of the recipients table's form, under another name, with these user columns after the fixed
// ones and the same indexes: SQLite copies the rows of two tables of one form page by page, without reading
// them. The names are the caller's own, never a file's.
std::string recipients_form(std::string_view name, const std::vector<std::string>& user_columns);

// The schema and the header values, in one transaction, on an empty database.
Result<void> create(sqlite::Connection& conn);
// Accepts a campaign file of this or an older format; the message says why not (already translated).
Result<void> check_format(sqlite::Connection& conn);
// The sendings' identity, owner and intent columns added to a campaign of the schema `schema_name` ("main",
// or an attached one) written before they existed; nothing when they are there.
Result<void> add_sending_identity(sqlite::Connection& conn, std::string_view schema_name = "main");
// Refuses a file whose schema holds anything the fixed schema does not (a trigger or view of its own).
Result<void> check_objects(sqlite::Connection& conn);
Result<std::int32_t> read_pragma(sqlite::Connection& conn, std::string_view name);
// The single integer of the single row of a statement that takes no parameter.
Result<std::int32_t> read_pragma_row(sqlite::Statement& stmt);

}  // namespace tolvix::schema
