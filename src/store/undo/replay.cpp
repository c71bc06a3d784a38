// A step replayed: its entries read newest first and run, batched where they can be, each logging its reversal.
#include <sqlite3.h>

#include "store/connection.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/undo/batch.h"
#include "store/undo/entries.h"
#include "store/undo/journal.h"

namespace tolvix::undo::detail {

namespace {

// The rows a ranged deletion names, at most; a reversed range names none.
std::uint64_t range_rows(const Entry& entry) {
    const auto first = std::get<std::int64_t>(entry.values[0]), last = std::get<std::int64_t>(entry.values[1]);
    return last < first ? 0 : static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) + 1;
}

bool batched(Entry::Kind kind) {
    using Kind = Entry::Kind;
    return kind == Kind::delete_one || kind == Kind::insert || kind == Kind::restore || kind == Kind::revert;
}

}  // namespace

// The step's statements, newest first, replayed in one transaction as they are read, so that memory does not
// grow with the step; the triggers log their reversal above the range being read, which the reading never
// reaches, and the range goes once it is replayed.
Result<void> replay(store::CampaignDoc& doc, const store::UndoStep& step) {
    return store::in_transaction(doc.conn, [&]() -> Result<void> {
        using Kind = Entry::Kind;
        // Within the transaction, so that a failure brings the trigger back with the rollback.
        if (auto dropped = doc.conn.exec(kDropInsertTrigger); !dropped) return fail(store::file_error(dropped.error()));
        auto columns = recipient_columns(doc);
        if (!columns) return Error(columns.error());
        const std::string list = column_list(*columns);
        auto stmt =
            doc.conn.prepare("SELECT sql, seq FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 ORDER BY seq DESC");
        if (!stmt) return fail(store::file_error(stmt.error()));
        if (auto bound = stmt->bind_values(step.from_seq, step.to_seq); !bound)
            return fail(store::file_error(bound.error()));
        Batch batch(doc.conn);
        Entry entry;
        // Past a few thousand rows the replay is a bulk write: the counts are taken again once after it.
        store::BulkCounts counts(doc);
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(store::file_error(row.error()));
            if (!*row) break;
            const std::string_view sql = stmt->text_view(0);
            entry.read(sql);
            entry.seq = stmt->integer(1);
            if (entry.kind == Kind::unlogged) continue;
            if (entry.kind == Kind::set_back || entry.kind == Kind::put_back || entry.kind == Kind::unreadable) {
                // Rows still waiting in the batch are in the list before it is found empty or not.
                if (auto logged = batch.log_insertions(); !logged) return logged;
                if (auto flushed = batch.flush(); !flushed) return flushed;
                if (entry.kind == Kind::unreadable) return fail(store::file_error("journal d'annulation illisible"));
                auto back = entry.kind == Kind::set_back ? set_back(doc, *columns, entry)
                                                         : put_back(doc, *columns, entry, batch);
                if (!back) return back;
                continue;
            }
            const bool parsed = batched(entry.kind);
            counts.add_rows(entry.kind == Kind::delete_range ? range_rows(entry) : 1);
            if (entry.kind == Kind::restore) entry.columns = list;
            if (!entry.inserts)
                if (auto logged = batch.log_insertions(); !logged) return logged;
            if (parsed) {
                if (auto added = batch.add(entry); !added) return added;
                continue;
            }
            if (auto flushed = batch.flush(); !flushed) return flushed;
            if (entry.kind == Kind::every_row) {
                auto gone = set_aside_rows(doc, *columns, std::nullopt);
                if (!gone) return Error(gone.error());
                if (*gone) continue;
            }
            // A bulk insertion's reversal: its rows go in one statement, kept whole for the redo.
            if (entry.kind == Kind::delete_range && range_rows(entry) > store::kBulkRows) {
                const IdRange range{std::get<std::int64_t>(entry.values[0]), std::get<std::int64_t>(entry.values[1])};
                auto gone = set_aside_rows(doc, *columns, range);
                if (!gone) return Error(gone.error());
                if (*gone) continue;
            }
            if (auto ran = doc.conn.exec(std::string(sql)); !ran) return fail(store::file_error(ran.error()));
            if (entry.inserts) batch.inserted(sqlite3_last_insert_rowid(doc.conn.raw()));
        }
        if (auto flushed = batch.flush(); !flushed) return flushed;
        if (auto logged = batch.log_insertions(); !logged) return logged;
        if (auto recreated = doc.conn.exec(kCreateInsertTrigger); !recreated)
            return fail(store::file_error(recreated.error()));
        return drop_entries(doc, step);
    });
}

}  // namespace tolvix::undo::detail
