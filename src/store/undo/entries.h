// The forms of the undo log's entries, the texts of its sql column: every one is written and read here, the
// triggers' own included, so that a form changes in one place. Most entries are the inverse statement itself
// and run as logged when nothing faster applies; the others name what is kept beside them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite/sqlite.h"

namespace tolvix::undo::detail {

// An entry taken apart. `sql` of the kinds that run as logged is the entry's own text.
struct Entry {
    enum class Kind {
        // "DELETE FROM recipients WHERE id=<id>": a row inserted, logged by the insert trigger.
        delete_one,
        // "DELETE FROM recipients WHERE id BETWEEN <first> AND <last>": a run of rows inserted in bulk, or put
        // back by a replay; `values` holds the two ends.
        delete_range,
        // "INSERT INTO recipients (id, <columns>) VALUES (<literals>)": a row given back by its values; a literal
        // is NULL, an integer or a quoted text.
        insert,
        // "RESTORE <id>": a row deleted, its values kept in temp.undorows under the entry's seq.
        restore,
        // "REVERT <id> <column>,<column>": a row updated, the old values of those columns kept in temp.undoold
        // under the entry's seq.
        revert,
        // "DELETE FROM recipients": the reversal of rows put back into an empty list.
        every_row,
        // "PUT BACK <count>": rows deleted in bulk, kept whole in the entry's set-aside table.
        put_back,
        // "SET BACK <count> <column>,<column>": an update of many rows, the old values of those columns kept in
        // the entry's set-aside table by id.
        set_back,
        // "UNLOGGED": rows changed outside any step with the trigger silent; replays as nothing.
        unlogged,
        // A "PUT BACK" or "SET BACK" entry not of its form.
        unreadable,
        // Any other text: runs as logged.
        other,
    };
    Kind kind = Kind::other;
    // insert: the column list as written, ", " between names; revert: the names, "," between them; restore:
    // left for the reader, who knows the kept table's columns.
    std::string columns;
    std::int64_t id = 0;
    std::int64_t seq = 0;
    std::vector<sqlite::Value> values;
    // put_back, set_back: the rows the entry holds.
    std::uint64_t count = 0;
    // set_back: its columns, each a known column name.
    std::vector<std::string> names;
    // Whether running the entry inserts rows: insert, restore, and a text that reads as an insertion.
    bool inserts = false;

    // Takes `sql` apart into this entry, the buffers of the last one reused.
    void read(std::string_view sql);
};

inline constexpr std::string_view kDeleteEveryRow = "DELETE FROM recipients";
inline constexpr std::string_view kUnlogged = "UNLOGGED";
std::string delete_range_text(std::int64_t first, std::int64_t last);
std::string put_back_text(std::uint64_t count);
std::string set_back_text(std::uint64_t count, const std::vector<std::string>& columns);

// The triggers' halves of the forms, SQL expressions over the trigger's row.
inline constexpr std::string_view kDeleteOneLogged = "'DELETE FROM recipients WHERE id=' || new.id";
inline constexpr std::string_view kRestoreLogged = "'RESTORE ' || old.id";
// One column's piece of a revert, its name when `differs` holds; `names` joins the pieces with ||.
std::string revert_column_logged(std::string_view differs, std::string_view name);
std::string revert_logged(std::string_view names);

// A condition on the log's rows: the entry has a set-aside table.
inline constexpr std::string_view kHasSetAside = "(sql LIKE 'PUT BACK %' OR sql LIKE 'SET BACK %')";

}  // namespace tolvix::undo::detail
