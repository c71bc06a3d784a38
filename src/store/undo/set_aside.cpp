// Rows in bulk: an insertion logs its runs of ids as ranged deletions, and a deletion of every row or of a range
// keeps the rows whole in a table of its own (set aside) under one entry, which its replay puts back.
#include <sqlite3.h>

#include <algorithm>

#include "store/connection.h"
#include "store/schema/schema.h"
#include "store/states.h"
#include "store/undo/batch.h"
#include "store/undo/entries.h"
#include "store/undo/journal.h"
#include "store/undo/undo.h"

namespace tolvix::undo::detail {

namespace {

// Runs `sql`, with the range's ends bound as ?1 and ?2 when it names one.
Result<void> run_ranged(store::CampaignDoc& doc, const std::string& sql, const std::optional<IdRange>& range) {
    if (!range) {
        if (auto ran = doc.conn.exec(sql); !ran) return fail(store::file_error(ran.error()));
        return {};
    }
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(range->first, range->last); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

}  // namespace

// The rows go with the trigger silent: every row by freeing the table's pages rather than row by row, a range in
// one statement instead of one trigger run per row. A range that holds every row goes as every row. SQLite
// copies rows between two tables of one form page by page, far faster than row by row, in both directions.
Result<std::optional<std::uint64_t>> set_aside_rows(store::CampaignDoc& doc, const std::vector<std::string>& columns,
                                                    std::optional<IdRange> range) {
    if (range) {
        auto outside = doc.conn.cached(
            "SELECT EXISTS (SELECT 1 FROM main.recipients WHERE id < ?1) OR EXISTS (SELECT 1 FROM main.recipients "
            "WHERE id > ?2)");
        if (!outside) return fail(store::file_error(outside.error()));
        if (auto bound = outside->bind_values(range->first, range->last); !bound)
            return fail(store::file_error(bound.error()));
        auto row = outside->step();
        if (!row) return fail(store::file_error(row.error()));
        const bool others = *row && outside->integer(0) != 0;
        outside->reset();
        if (!others) range.reset();
    }
    const std::string where = range ? " WHERE id BETWEEN ?1 AND ?2" : "";
    auto any = single_integer(doc, "SELECT EXISTS (SELECT 1 FROM main.recipients)");
    if (!any) return Error(any.error());
    if (*any == 0) return std::optional<std::uint64_t>(0);
    // The counts' noting would only cost the deletion its bulk form.
    store::BulkCounts counts(doc, store::BulkCounts::kAnySize);
    // With the triggers dropped, as for the anonymisation, a deletion logs nothing.
    auto logged = trigger_there(doc, "undo_del");
    if (!logged) return Error(logged.error());
    if (!*logged) {
        if (auto emptied = run_ranged(doc, "DELETE FROM main.recipients" + where, range); !emptied)
            return Error(emptied.error());
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw())));
    }
    if (columns.size() < kFixedColumns.size() || !std::equal(kFixedColumns.begin(), kFixedColumns.end(), columns.begin()))
        return std::optional<std::uint64_t>();
    const std::vector<std::string> user_columns(columns.begin() + kFixedColumns.size(), columns.end());
    for (const auto& name : user_columns)
        if (!known_column(name)) return std::optional<std::uint64_t>();
    auto sequence = single_integer(doc, "SELECT COALESCE(MAX(seq), 0) FROM temp.sqlite_sequence WHERE name = 'undolog'");
    if (!sequence) return Error(sequence.error());
    const std::int64_t seq = std::max(doc.last_seq, *sequence) + 1;
    const std::string table = set_aside_table(seq);
    if (auto opened = doc.conn.exec("SAVEPOINT undo_set_aside"); !opened) return fail(store::file_error(opened.error()));
    auto undone = [&] { (void)doc.conn.exec("ROLLBACK TO undo_set_aside; RELEASE undo_set_aside"); };
    // A list whose table differs from the form (a file of another make) takes the ordinary way. A range's rows
    // come back beside others, so row by row whatever their table: theirs is a plain one, untyped so that every
    // value stays as it was stored, which takes them faster than the form with its indexes.
    const std::string made = range ? "CREATE TABLE " + table + " (" + column_list(columns) + ")"
                                   : schema::recipients_form(table.substr(5), user_columns);
    if (!doc.conn.exec(made) ||
        !run_ranged(doc, "INSERT INTO " + table + " SELECT * FROM main.recipients" + where, range)) {
        undone();
        return std::optional<std::uint64_t>();
    }
    const auto kept = static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
    auto done = [&]() -> Result<void> {
        if (auto logged = append_at(doc.conn, seq, put_back_text(kept)); !logged) return logged;
        if (auto dropped = doc.conn.exec("DROP TRIGGER IF EXISTS temp.undo_del"); !dropped)
            return fail(store::file_error(dropped.error()));
        if (auto emptied = run_ranged(doc, "DELETE FROM main.recipients" + where, range); !emptied) return emptied;
        const auto deleted = static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
        if (auto recreated = doc.conn.exec(delete_trigger_text(columns)); !recreated)
            return fail(store::file_error(recreated.error()));
        if (deleted != kept) return fail(store::file_error("journal d'annulation incomplet"));
        if (auto released = doc.conn.exec("RELEASE undo_set_aside"); !released) return fail(store::file_error(released.error()));
        return {};
    }();
    if (!done) {
        undone();
        return Error(done.error());
    }
    return std::optional<std::uint64_t>(kept);
}

// Back in the list with the triggers silent (SQLite copies pages only into a table without triggers). Into an
// empty list their reversal is the deletion of every row; into any other, the ranged deletions of their ids,
// logged with the replay's other insertions.
Result<void> put_back(store::CampaignDoc& doc, const std::vector<std::string>& columns, const Entry& entry,
                      Batch& batch) {
    const std::uint64_t count = entry.count;
    auto any = single_integer(doc, "SELECT EXISTS (SELECT 1 FROM main.recipients)");
    if (!any) return Error(any.error());
    const std::string table = set_aside_table(entry.seq);
    store::BulkCounts counts(doc, store::BulkCounts::kAnySize);
    if (auto dropped = doc.conn.exec("DROP TRIGGER IF EXISTS temp.undo_del; DROP TRIGGER IF EXISTS temp.undo_upd");
        !dropped)
        return fail(store::file_error(dropped.error()));
    if (auto put = doc.conn.exec("INSERT INTO main.recipients SELECT * FROM " + table); !put)
        return fail(store::file_error(put.error()));
    if (static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw())) != count)
        return fail(store::file_error("journal d'annulation incomplet"));
    if (auto recreated = doc.conn.exec(delete_trigger_text(columns) + "\n" + update_trigger_text(columns)); !recreated)
        return fail(store::file_error(recreated.error()));
    if (*any == 0) return append(doc.conn, std::string(kDeleteEveryRow));
    auto ids = doc.conn.prepare("SELECT id FROM " + table + " ORDER BY id");
    if (!ids) return fail(store::file_error(ids.error()));
    for (;;) {
        auto row = ids->step();
        if (!row) return fail(store::file_error(row.error()));
        if (!*row) return {};
        batch.inserted(ids->integer(0));
    }
}

}  // namespace tolvix::undo::detail

namespace tolvix::undo {

using namespace detail;

Result<std::optional<std::uint64_t>> delete_every_row(store::CampaignDoc& doc) {
    auto columns = known_recipient_columns(doc);
    if (!columns) return Error(columns.error());
    return set_aside_rows(doc, *columns, std::nullopt);
}

void add_id(IdRuns& runs, std::int64_t id) {
    if (!runs.empty() && runs.back().second + 1 == id)
        runs.back().second = id;
    else
        runs.emplace_back(id, id);
}

Result<BulkInsert> BulkInsert::open(store::CampaignDoc& doc) {
    if (auto dropped = doc.conn.exec(kDropInsertTrigger); !dropped) return fail(store::file_error(dropped.error()));
    return BulkInsert(doc);
}

BulkInsert::~BulkInsert() {
    // Inside the caller's transaction the rollback would bring the trigger back too; this also covers a caller
    // that commits after a failed close.
    if (doc_) (void)doc_->conn.exec(kCreateInsertTrigger);
}

Result<void> BulkInsert::close(const IdRuns& runs) {
    if (!doc_) return {};
    for (auto [first, last] : runs)
        if (auto logged = append(doc_->conn, delete_range_text(first, last)); !logged) return logged;
    if (auto recreated = doc_->conn.exec(kCreateInsertTrigger); !recreated)
        return fail(store::file_error(recreated.error()));
    doc_ = nullptr;
    return {};
}

}  // namespace tolvix::undo
