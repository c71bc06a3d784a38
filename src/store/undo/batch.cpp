/*
 * Replays undo entries in groups: add gathers compatible entries, flush runs the group as one
 * bound statement, and log_insertions writes the deletions that reverse the rows inserted. Entries
 * of kind delete_one and insert bring their values along, while restore and revert entries
 * contribute their seq, and the group becomes a rowid range over temp.undorows or temp.undoold. An
 * entry that does not fit the pending group flushes it first, so the last group waits until flush
 * is called once more. Successful insertions feed inserted_, which log_insertions empties.
 */
#include "store/undo/batch.h"

#include <sqlite3.h>

#include <algorithm>

#include "store/connection.h"
#include "store/undo/journal.h"

namespace tolvix::undo::detail {

Batch::Batch(sqlite::Connection& conn) : conn_(conn) {
    // Passing -1 reads the connection's limit on bound values without changing it.
    const int limit = sqlite3_limit(conn.raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    max_values_ = static_cast<std::size_t>(std::clamp(limit, 1, 32766));
}

Result<void> Batch::add(Entry& entry) {
    if (kept(entry.kind)) return add_kept(entry);
    // A delete_one entry has no values of its own: its id is what gets bound, hence the extra one.
    // Wide rows fill a batch before kMaxRows does: with 200 values a row and a limit of 32766, 163
    // rows bind 32600 values and the next would reach 32800, so it starts a new batch.
    const std::size_t width = entry.values.size() + (entry.kind == Entry::Kind::delete_one ? 1 : 0);
    const bool fits = rows_ > 0 && entry.kind == kind_ && entry.columns == columns_ && rows_ < kMaxRows &&
                      values_.size() + width <= max_values_ && !ids_.contains(entry.id);
    if (!fits) {
        if (auto flushed = flush(); !flushed) return flushed;
        kind_ = entry.kind;
        columns_ = entry.columns;
        width_ = width;
    }
    if (entry.kind == Entry::Kind::delete_one) values_.emplace_back(entry.id);
    for (auto& value : entry.values) values_.push_back(std::move(value));
    ids_.insert(entry.id);
    order_.push_back(entry.id);
    ++rows_;
    return {};
}

Result<void> Batch::flush() {
    if (rows_ == 0) return {};
    // Kept rows lie under the seq of their entry, so the two ends of the range, both inclusive,
    // are all that gets bound.
    if (kept(kind_)) values_ = {first_seq_, last_seq_};
    auto stmt = statement();
    if (!stmt) return Error(stmt.error());
    if (auto bound = (*stmt)->bind_all(values_); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = (*stmt)->run(); !ran) return fail(store::file_error(ran.error()));
    // A kept row missing would leave its row out without a word.
    if (kept(kind_) && static_cast<std::size_t>(sqlite3_changes(conn_.raw())) != rows_)
        return fail(store::file_error("journal d'annulation incomplet"));
    // Recorded once the statement has succeeded, and from order_ rather than ids_, because Runs
    // extends just its latest run: 9, 8, 7, 3 give the runs 7 to 9 and 3 to 3, while the order of
    // a hash set could split them.
    if (kind_ == Entry::Kind::insert || kind_ == Entry::Kind::restore)
        for (std::int64_t id : order_) inserted_.add(id);
    values_.clear();
    ids_.clear();
    order_.clear();
    rows_ = 0;
    return {};
}

Result<void> Batch::log_insertions() {
    // Pending insertions must reach the table first: flush is what puts their ids in inserted_,
    // and holds_only compares the runs with the rows really there.
    if (kind_ == Entry::Kind::insert || kind_ == Entry::Kind::restore)
        if (auto flushed = flush(); !flushed) return flushed;
    const IdRuns runs = inserted_.take();
    if (runs.empty()) return {};
    auto whole = holds_only(runs);
    if (!whole) return Error(whole.error());
    if (*whole) return append(conn_, std::string(kDeleteEveryRow));
    for (auto [first, last] : runs)
        if (auto logged = append(conn_, delete_range_text(first, last)); !logged) return logged;
    return {};
}

// Whether the list holds these rows and no others: then the deletion of every row reverses them, and replays
// without a trigger firing per row.
Result<bool> Batch::holds_only(const IdRuns& runs) {
    // The runs 7 to 9 and 3 to 3 give low 3, high 9 and total 4. The total is right as long as the
    // runs do not overlap.
    std::int64_t low = runs.front().first, high = runs.front().second, total = 0;
    for (auto [first, last] : runs) {
        low = std::min(low, first);
        high = std::max(high, last);
        total += last - first + 1;
    }
    auto span = conn_.cached("SELECT min(id), max(id) FROM main.recipients");
    if (!span) return fail(store::file_error(span.error()));
    auto row = span->step();
    if (!row) return fail(store::file_error(row.error()));
    const bool same_span = *row && !span->is_null(0) && span->integer(0) == low && span->integer(1) == high;
    span->reset();
    if (!same_span) return false;
    // Every id of the span inserted: the list, lying within it, can hold no other.
    if (total == high - low + 1) return true;
    // With gaps between the runs, equal ends say nothing of the ids in between: 3 to 9 spans 7 ids
    // for a total of 4, so the list must hold exactly 4 rows. The count comes last because it
    // scans the table.
    auto count = conn_.cached("SELECT count(*) FROM main.recipients");
    if (!count) return fail(store::file_error(count.error()));
    auto counted = count->step();
    if (!counted) return fail(store::file_error(counted.error()));
    const bool same = *counted && count->integer(0) == total;
    count->reset();
    return same;
}

// Deleted rows whose entries are consecutive come back in one INSERT ... SELECT of their kept values, and
// updated rows that changed the same columns get their old values back in one UPDATE ... FROM; the log is read
// newest first, so a run grows downwards.
Result<void> Batch::add_kept(const Entry& entry) {
    // Entries must touch because the statement selects by seq range: after 12 and 11 comes 10,
    // whereas taking 9 would make BETWEEN 9 AND 12 reach whatever is kept under 10. Ids must
    // differ because an UPDATE ... FROM that finds two matches for a row uses an arbitrary one.
    const bool fits = rows_ > 0 && kind_ == entry.kind && entry.columns == columns_ && entry.seq + 1 == first_seq_ &&
                      rows_ < kMaxRestoredRows && !ids_.contains(entry.id);
    if (!fits) {
        if (auto flushed = flush(); !flushed) return flushed;
        kind_ = entry.kind;
        columns_ = entry.columns;
        last_seq_ = entry.seq;
    }
    first_seq_ = entry.seq;
    ids_.insert(entry.id);
    order_.push_back(entry.id);
    ++rows_;
    return {};
}

std::string Batch::sql() const {
    std::string tuple = "(?";
    for (std::size_t k = 1; k < width_; ++k) tuple += ",?";
    tuple += ')';
    std::string tuples = tuple;
    for (std::size_t r = 1; r < rows_; ++r) (tuples += ',') += tuple;
    switch (kind_) {
    case Entry::Kind::delete_one: {
        std::string list = "?";
        for (std::size_t r = 1; r < rows_; ++r) list += ",?";
        return "DELETE FROM recipients WHERE id IN (" + list + ")";
    }
    case Entry::Kind::delete_range: return "DELETE FROM recipients WHERE id BETWEEN ? AND ?";
    case Entry::Kind::restore:
        return "INSERT INTO recipients (" + columns_ + ") SELECT " + columns_ +
               " FROM temp.undorows WHERE rowid BETWEEN ? AND ? ORDER BY rowid";
    case Entry::Kind::insert: return "INSERT INTO recipients (" + columns_ + ") VALUES " + tuples;
    case Entry::Kind::revert: {
        std::string set;
        std::size_t from = 0;
        // The list "c1,c4" becomes "c1 = k.c1, c4 = k.c4". After the last name, from is one past
        // the size, which ends the loop.
        while (from <= columns_.size()) {
            std::size_t comma = columns_.find(',', from);
            if (comma == std::string::npos) comma = columns_.size();
            const std::string name = columns_.substr(from, comma - from);
            if (!set.empty()) set += ", ";
            set += name + " = k." + name;
            from = comma + 1;
        }
        return "UPDATE recipients SET " + set +
               " FROM temp.undoold AS k WHERE k.rowid BETWEEN ? AND ? AND recipients.id = k.id";
    }
    default: break;
    }
    return {};
}

Result<sqlite::Statement*> Batch::statement() {
    std::string key = sql();
    auto at = statements_.find(key);
    if (at == statements_.end()) {
        // Clearing invalidates pointers returned earlier, so a caller uses its statement before
        // asking for the next, as flush does.
        if (statements_.size() == kMaxStatements) statements_.clear();
        auto stmt = conn_.prepare(key);
        if (!stmt) return fail(store::file_error(stmt.error()));
        at = statements_.emplace(std::move(key), std::move(*stmt)).first;
    }
    return &at->second;
}

}  // namespace tolvix::undo::detail
