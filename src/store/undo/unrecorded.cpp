// The writes the update trigger must not log row by row all pass here, by one of two ways. The connection's
// flag, read by the trigger before anything else: the send's marks (unlogged_update), which change no step and
// must not make a statement prepared again. The trigger dropped and made again around the write: an update of
// many rows kept whole under one entry (kept_update) and that entry's replay (set_back), both inside a
// transaction whose rollback brings the trigger back.
#include <sqlite3.h>

#include <algorithm>

#include "store/connection.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/undo/entries.h"
#include "store/undo/journal.h"
#include "store/undo/undo.h"

namespace tolvix::undo::detail {

namespace {

constexpr std::string_view kSetQuiet = "SELECT tol_undo_quiet(?1)";

// The flag the update trigger reads, one per connection: tol_undo_quiet() reads it, tol_undo_quiet(x) sets it
// and answers what it was. Raising it is a write of no page and no schema, so a statement prepared before it
// stays prepared after it.
void read_quiet(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_int(ctx, *static_cast<int*>(sqlite3_user_data(ctx)));
}
void set_quiet(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int* flag = static_cast<int*>(sqlite3_user_data(ctx));
    sqlite3_result_int(ctx, *flag);
    *flag = sqlite3_value_int(argv[0]) != 0;
}

Result<void> quiet(store::CampaignDoc& doc, bool up) {
    auto stmt = doc.conn.cached(kSetQuiet);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_int(1, up ? 1 : 0); !bound) return fail(store::file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    stmt->reset();
    return {};
}

// Runs `write` with the flag up, lowered whatever the write answered: a flag left up would keep every later
// edit out of the history.
Result<std::uint64_t> with_quiet_flag(store::CampaignDoc& doc, const std::function<Result<std::uint64_t>()>& write) {
    if (auto raised = quiet(doc, true); !raised) return Error(raised.error());
    auto changed = write();
    if (auto lowered = quiet(doc, false); !lowered) return Error(lowered.error());
    return changed;
}

// Runs `write` with the update trigger dropped, then makes it again for the list's columns.
Result<std::uint64_t> without_update_trigger(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                             const std::function<Result<std::uint64_t>()>& write) {
    if (auto dropped = doc.conn.exec("DROP TRIGGER IF EXISTS temp.undo_upd"); !dropped)
        return fail(store::file_error(dropped.error()));
    auto changed = write();
    if (!changed) return changed;
    if (auto recreated = doc.conn.exec(update_trigger_text(columns)); !recreated)
        return fail(store::file_error(recreated.error()));
    return changed;
}

struct Kept {
    std::int64_t seq = 0;
    std::uint64_t rows = 0;
};

// The values `columns` have now in the rows whose ids `rows` (a table or a subquery with the column id) names,
// copied into the table of a new entry's seq; the caller logs the entry, or drops the table when it keeps nothing.
Result<Kept> keep_values(store::CampaignDoc& doc, const std::vector<std::string>& columns, std::string_view rows) {
    auto seq = next_seq(doc);
    if (!seq) return Error(seq.error());
    const std::string table = set_aside_table(*seq);
    std::string olds;
    for (const auto& name : columns) olds += ", r." + name;
    const std::string sql = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, " + column_list(columns) +
                            ");\nINSERT INTO " + table + " (id, " + column_list(columns) + ") SELECT r.id" + olds +
                            " FROM " + std::string(rows) + " AS k JOIN main.recipients AS r ON r.id = k.id ORDER BY r.id";
    if (auto made = doc.conn.exec(sql); !made) return fail(store::file_error(made.error()));
    return Kept{*seq, static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()))};
}

Result<void> log_kept(store::CampaignDoc& doc, const Kept& kept, const std::vector<std::string>& columns) {
    if (kept.rows == 0) {
        if (auto dropped = doc.conn.exec("DROP TABLE " + set_aside_table(kept.seq)); !dropped)
            return fail(store::file_error(dropped.error()));
        return {};
    }
    return append_at(doc.conn, kept.seq, set_back_text(kept.rows, columns));
}

}  // namespace

Result<void> register_quiet_flag(store::CampaignDoc& doc) {
    // Defining a function again would expire every statement prepared on the connection.
    if (doc.conn.prepare("SELECT tol_undo_quiet()")) return {};
    auto* flag = new int(0);
    int rc = sqlite3_create_function_v2(doc.conn.raw(), "tol_undo_quiet", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, flag,
                                        read_quiet, nullptr, nullptr, [](void* p) { delete static_cast<int*>(p); });
    if (rc != SQLITE_OK) return fail(store::file_error(doc.conn.last_error()));
    rc = sqlite3_create_function_v2(doc.conn.raw(), "tol_undo_quiet", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, flag,
                                    set_quiet, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(store::file_error(doc.conn.last_error()));
    return {};
}

Result<void> set_back(store::CampaignDoc& doc, const std::vector<std::string>& columns, const Entry& entry) {
    const std::vector<std::string>& names = entry.names;
    const std::uint64_t count = entry.count;
    if (!std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return std::find(columns.begin(), columns.end(), name) != columns.end();
        }))
        return fail(store::file_error("journal d'annulation illisible"));
    // The counts read none of the user columns nor the time of the change.
    const bool counted = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name != "updated_at" && std::find(kFixedColumns.begin(), kFixedColumns.end(), name) != kFixedColumns.end();
    });
    store::BulkCounts counts(doc, counted ? count : 0);
    const std::string table = set_aside_table(entry.seq);
    auto kept = keep_values(doc, names, table);
    if (!kept) return Error(kept.error());
    if (kept->rows != count) return fail(store::file_error("journal d'annulation incomplet"));
    std::string set;
    for (const auto& name : names) (set.empty() ? set : set += ", ") += name + " = k." + name;
    auto changed = without_update_trigger(doc, columns, [&]() -> Result<std::uint64_t> {
        if (auto ran = doc.conn.exec("UPDATE main.recipients SET " + set + " FROM " + table +
                                     " AS k WHERE main.recipients.id = k.id");
            !ran)
            return fail(store::file_error(ran.error()));
        return static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
    });
    if (!changed) return Error(changed.error());
    if (*changed != count) return fail(store::file_error("journal d'annulation incomplet"));
    return log_kept(doc, *kept, names);
}

}  // namespace tolvix::undo::detail

namespace tolvix::undo {

using namespace detail;

Result<std::uint64_t> unlogged_update(store::CampaignDoc& doc, const std::function<Result<std::uint64_t>()>& write) {
    return store::in_transaction(doc.conn, [&]() -> Result<std::uint64_t> {
        auto logged = trigger_there(doc, "undo_upd");
        if (!logged) return Error(logged.error());
        if (!*logged) return write();
        auto changed = with_quiet_flag(doc, write);
        if (!changed) return changed;
        if (*changed > 0 && !doc.pending_label)
            if (auto noted = append(doc.conn, std::string(kUnlogged)); !noted) return Error(noted.error());
        return changed;
    });
}

Result<std::uint64_t> kept_update(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                  std::string_view rows, const std::function<Result<std::uint64_t>()>& write) {
    if (columns.empty() || !std::all_of(columns.begin(), columns.end(), [](const std::string& name) {
            return name != "id" && known_column(name);
        }))
        return fail(store::file_error("colonnes d'annulation inattendues"));
    auto logged = trigger_there(doc, "undo_upd");
    if (!logged) return Error(logged.error());
    if (!*logged) return write();
    auto all = known_recipient_columns(doc);
    if (!all) return Error(all.error());
    auto kept = keep_values(doc, columns, rows);
    if (!kept) return Error(kept.error());
    auto changed = without_update_trigger(doc, *all, write);
    if (!changed) return changed;
    if (auto noted = log_kept(doc, *kept, columns); !noted) return Error(noted.error());
    return changed;
}

}  // namespace tolvix::undo
