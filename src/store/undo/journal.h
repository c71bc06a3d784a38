// What the undo's files share: the log's tables and their entries, the triggers that fill them, the rows set
// aside in bulk, the writes kept out of the log row by row, and the replay. See undo.cpp for the invariants.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/campaign_doc.h"

namespace tolvix::undo::detail {

class Batch;
struct Entry;

inline constexpr std::array<std::string_view, 15> kFixedColumns = {
    "id",     "token",         "phone",  "msisdn",     "country",    "number_ok",      "mobile",    "highlight",
    "block_reason", "block_seen_at", "source", "created_at", "updated_at", "sent_marked_at", "sent_reset"};

// --- The log and its kept tables (journal.cpp) ---

Result<std::int64_t> single_integer(store::CampaignDoc& doc, std::string_view sql);
Result<std::vector<std::string>> table_columns(store::CampaignDoc& doc, std::string_view sql);
Result<std::vector<std::string>> recipient_columns(store::CampaignDoc& doc);
// The recipients' columns, refused when one is neither fixed nor a user column.
Result<std::vector<std::string>> known_recipient_columns(store::CampaignDoc& doc);
std::string column_list(const std::vector<std::string>& columns);
// Whether the trigger of that name is there: without it (the anonymisation drops them all) nothing is logged.
Result<bool> trigger_there(store::CampaignDoc& doc, std::string_view name);
// Appends an entry to the log, with the seq given when its set-aside table was made first.
Result<void> append(sqlite::Connection& conn, const std::string& text);
Result<void> append_at(sqlite::Connection& conn, std::int64_t seq, const std::string& text);
// A seq above any the log has held, for an entry whose table is made before the entry is logged.
Result<std::int64_t> next_seq(store::CampaignDoc& doc);
// The table of the rows or values an entry of that seq keeps beside it.
std::string set_aside_table(std::int64_t seq);
// The statements that drop the set-aside tables of the entries in (from, to].
Result<std::string> drop_set_aside_sql(store::CampaignDoc& doc, std::int64_t from, std::int64_t to);
Result<void> drop_set_aside(store::CampaignDoc& doc, std::int64_t from, std::int64_t to);
// The step's entries gone from the log, with every row and table they kept.
Result<void> drop_entries(store::CampaignDoc& doc, const store::UndoStep& step);

// --- The triggers (triggers.cpp) ---

extern const std::string kCreateInsertTrigger;
inline constexpr std::string_view kDropInsertTrigger = "DROP TRIGGER IF EXISTS temp.undo_ins";
std::string delete_trigger_text(const std::vector<std::string>& columns);
std::string update_trigger_text(const std::vector<std::string>& columns);
// The log and its kept tables made anew, empty, with the three triggers for these columns.
std::string trigger_batch(const std::vector<std::string>& columns);
// In a savepoint, so that a failure keeps the triggers that were there.
Result<void> run_in_savepoint(store::CampaignDoc& doc, const std::string& sql);
// The triggers again for the columns there are now, the log and the kept values staying.
Result<void> rebuild_triggers(store::CampaignDoc& doc);

// --- Writes the log does not record row by row (unrecorded.cpp) ---

// Defines tol_undo_quiet on the connection, once.
Result<void> register_quiet_flag(store::CampaignDoc& doc);
// A "SET BACK" entry replayed: the rows' values as they are now kept under a new entry, then the kept ones back.
Result<void> set_back(store::CampaignDoc& doc, const std::vector<std::string>& columns, const Entry& entry);

// --- Rows set aside in bulk (set_aside.cpp) ---

// The ids of the rows one statement of the log names, both ends included.
struct IdRange {
    std::int64_t first, last;
};
// The rows whose ids lie in `range`, or every row, deleted inside the caller's transaction and kept whole under
// one entry. None when the list's columns are not of the form the kept table is made in: the rows are then left
// for an ordinary deletion.
Result<std::optional<std::uint64_t>> set_aside_rows(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                                    std::optional<IdRange> range);
// A "PUT BACK" entry replayed: the rows back in the list, their reversal logged or handed to `batch`.
Result<void> put_back(store::CampaignDoc& doc, const std::vector<std::string>& columns, const Entry& entry,
                      Batch& batch);

// --- The replay of a step (replay.cpp) ---

Result<void> replay(store::CampaignDoc& doc, const store::UndoStep& step);

// --- What a step holds around its rows (step_parts.cpp) ---

Result<std::optional<std::string>> read_setting(store::CampaignDoc& doc, std::string_view key);
// The settings noted in the step that now differ from what they were, with what they are now.
Result<std::vector<store::SettingChange>> changed_settings(store::CampaignDoc& doc,
                                                           std::vector<store::SettingChange> noted);
Result<void> give_settings(store::CampaignDoc& doc, const std::vector<store::SettingChange>& settings, bool redo);
Result<std::vector<ColumnRec>> read_columns(store::CampaignDoc& doc, const std::vector<std::int64_t>& ids);
Result<void> make_columns(store::CampaignDoc& doc, const std::vector<ColumnRec>& columns);
Result<void> drop_columns(store::CampaignDoc& doc, const std::vector<ColumnRec>& columns);
// Whether the step being recorded holds anything besides its log entries.
bool holds_more(store::CampaignDoc& doc);

}  // namespace tolvix::undo::detail
