// The campaign connection and what every store function shares about it: its settings, the saved point,
// the modified rule, copies of the database and the wording of database errors.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/campaign_doc.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::store {

// "Erreur du fichier de campagne : {e}".
std::string file_error(std::string_view sqlite_error);

// Read-write, create, URI names, no per-connection mutex. A campaign file comes from outside, so the
// connection refuses to let the file's own schema run functions or be edited behind SQLite's back.
Result<sqlite::Connection> open_campaign_connection(const std::filesystem::path& path);
// A read-only connection of its own to the campaign's work copy, inside a read transaction that has begun: it
// reads the campaign as it stood at this call, whatever the campaign's connection writes after. Refused while
// that connection is inside a transaction, whose changes the reader would not see. While it lives the log
// cannot be written back past that point.
Result<sqlite::Connection> open_reader(CampaignDoc& doc);
// The same on any thread, for a caller that holds the document lock and found the campaign's connection outside
// a transaction: it reads the campaign as it stands while that lock is held.
Result<sqlite::Connection> open_reader(const std::filesystem::path& work_path);
// tol_fold(x): the search fold of a text; the empty text for anything else, invalid UTF-8 included.
// Also tol_fold_cells(a, b, ...), the same as tol_fold(a || char(1) || b || ...): the quick search's rule in SQL,
// which the grid's own matching in C++ must agree with.
Result<void> register_fold(sqlite::Connection& conn);

// How many pages the log may hold before a commit writes them back into the file; SQLite's default is
// kCheckpointPages. Each write-back syncs both files.
inline constexpr int kCheckpointPages = 1000;
void set_checkpoint_pages(CampaignDoc& doc, int pages);

void mark_saved(CampaignDoc& doc);
bool is_modified(const CampaignDoc& doc);
Result<void> vacuum_into(CampaignDoc& doc, const std::filesystem::path& destination);

}  // namespace tolvix::store
