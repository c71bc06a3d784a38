/*
 * Brings each recipient's stored block reason in line with the blocked numbers: rows are read into
 * memory, compared, and only the differing ones written in one transaction. The same code
 * anonymises a campaign, writes highlight and reason together, and counts recipients per country.
 * Writes that must not show as user edits compare the connection's change counter with the saved
 * one first.
 */
#include "store/blocklist_marks.h"

#include <sqlite3.h>

#include "store/connection.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/undo/undo.h"
#include "store/view.h"

namespace tolvix::store {

namespace {

// Block marks can change which rows the view shows, or their order, only in these cases; otherwise
// write_marks spares itself the refresh.
bool view_depends_on_states(const ViewSpec& view) {
    return view.state || (view.sortBy && *view.sortBy == "state") || view.finder;
}

// A null pointer means no mark and ends up as SQL NULL in block_reason. The two texts are compared
// with the stored ones, so changing one here would rewrite the existing marks.
const char* reason_text(std::optional<bool> bounce) {
    if (!bounce) return nullptr;
    return *bounce ? "bouncelist" : "blacklist";
}

struct MarkRow {
    std::int64_t id;
    std::string msisdn;
    std::optional<std::string> reason;
};
using Changes = std::vector<std::pair<std::int64_t, const char*>>;

Changes wanted_changes(const std::vector<MarkRow>& rows, const BlockedNumbers& blocked) {
    Changes changes;
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // While row 0 is looked up, the slot for row 16 is already being fetched, so it can be in
        // the cache when its turn comes. The last 16 rows have nothing further ahead to ask for.
        if (i + kAhead < rows.size()) blocked.prefetch(rows[i + kAhead].msisdn);
        const auto& row = rows[i];
        // A row without a number is never marked, even if the set holds an empty text.
        const char* wanted = row.msisdn.empty() || blocked.empty() ? nullptr : reason_text(blocked.find(row.msisdn));
        // A row is skipped when its stored reason equals the wanted one, or when both are absent.
        // A stored "blacklist" with nothing wanted goes on as a null change, which clears the mark
        // of a number no longer blocked.
        if (row.reason ? (wanted && *row.reason == wanted) : wanted == nullptr) continue;
        changes.emplace_back(row.id, wanted);
    }
    return changes;
}

Result<std::uint64_t> write_marks(CampaignDoc& doc, const Changes& changes) {
    if (changes.empty()) return 0;
    // Must be read before the update, which moves the counter itself.
    const std::int64_t before = doc.conn.total_changes();
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = doc.conn.prepare(
            "UPDATE recipients SET block_reason = ?1, block_seen_at = CASE WHEN ?1 IS NULL THEN NULL ELSE "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?2");
        if (!stmt) return fail(file_error(stmt.error()));
        // One prepared statement serves all changes. A null reason also clears block_seen_at; any
        // other sets it to the current time. The first failure rolls back every row.
        for (const auto& [id, reason] : changes) {
            auto bound = reason ? stmt->bind(1, std::string(reason)) : stmt->bind(1, sqlite::Value());
            if (bound) bound = stmt->bind(2, id);
            if (bound) bound = stmt->run();
            if (!bound) return fail(file_error(bound.error()));
        }
        return {};
    });
    if (!done) return Error(done.error());
    // Equal counters mean there were no unsaved changes before this write, so the campaign is
    // marked saved again. If they differed, the user has edits of their own still to save and the
    // mark must not be renewed.
    if (before == doc.saved_changes) mark_saved(doc);
    if (view_depends_on_states(doc.view))
        if (auto refreshed = refresh_view(doc); !refreshed) return Error(refreshed.error());
    return changes.size();
}

// Appends the rows of a statement that selects id, msisdn and block_reason.
template <class Statement>
Result<void> read_mark_rows(Statement& stmt, std::vector<MarkRow>& rows) {
    // The step's result has three outcomes: an error, no further row, or a row whose texts are
    // copied out, since a text view into a statement does not outlive the next step.
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) return {};
        rows.push_back({stmt.integer(0), std::string(stmt.text_view(1)), stmt.optional_text(2)});
    }
}

}  // namespace

// The statement's block closes before write_marks updates the table it reads from.
Result<std::uint64_t> apply_blocklists(CampaignDoc& doc, const BlockedNumbers& blocked) {
    std::vector<MarkRow> rows;
    {
        auto stmt = doc.conn.cached("SELECT id, msisdn, block_reason FROM recipients");
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto read = read_mark_rows(*stmt, rows); !read) return fail(file_error(read.error()));
    }
    return write_marks(doc, wanted_changes(rows, blocked));
}

Result<std::uint64_t> apply_blocklists_to(CampaignDoc& doc, const BlockedNumbers& blocked, const undo::IdRuns& runs) {
    std::vector<MarkRow> rows;
    {
        auto stmt = doc.conn.cached("SELECT id, msisdn, block_reason FROM recipients WHERE id BETWEEN ?1 AND ?2");
        if (!stmt) return fail(file_error(stmt.error()));
        // BETWEEN takes in both ends: a run of 5 to 7 reads ids 5, 6 and 7. Rows of all runs
        // gather in one vector, so they are written in a single transaction.
        for (auto [first, last] : runs) {
            auto bound = stmt->bind_int(1, first);
            if (bound) bound = stmt->bind_int(2, last);
            if (!bound) return fail(file_error(bound.error()));
            if (auto read = read_mark_rows(*stmt, rows); !read) return fail(file_error(read.error()));
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the next run depends on this.
            stmt->reset();
        }
    }
    return write_marks(doc, wanted_changes(rows, blocked));
}

Result<std::uint64_t> anonymize(CampaignDoc& doc) {
    // Freed space is overwritten with zeros, so that deleted numbers do not linger in the file's pages.
    if (auto secure = doc.conn.exec("PRAGMA secure_delete = ON"); !secure) return fail(file_error(secure.error()));
    // Nor in the undo log: the deletion is not logged, and the history ends as after any change outside a step.
    if (auto dropped = undo::drop_triggers(doc); !dropped) return Error(dropped.error());
    BulkCounts counts(doc, BulkCounts::kAnySize);
    std::uint64_t deleted = 0;
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        auto erase = doc.conn.prepare("DELETE FROM recipients");
        if (!erase) return fail(file_error(erase.error()));
        if (auto ran = erase->run(); !ran) return fail(file_error(ran.error()));
        // Read straight after the deletion: the statements below would replace the count with
        // their own.
        deleted = static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
        auto rest = doc.conn.exec(
            // Replies are keyed by their text: two replies of one recipient at the same time become one.
            "UPDATE sending_recipients SET phone = ''; UPDATE OR REPLACE replies SET from_number = '', message = ''; "
            "DELETE FROM test_numbers; INSERT INTO meta (key, value) VALUES ('anonymized_at', "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) ON CONFLICT(key) DO UPDATE SET value = excluded.value;");
        if (!rest) return fail(file_error(rest.error()));
        return {};
    });
    // The triggers are put back whether or not the transaction succeeded, so a failed
    // anonymisation does not leave later edits unlogged. The transaction's own error is reported
    // first.
    auto installed = undo::install_triggers(doc);
    if (!done) return Error(done.error());
    if (!installed) return Error(installed.error());
    // The journal still holds the old pages until it is written back; afterwards neither file has them.
    (void)doc.conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    if (auto refreshed = refresh_view(doc); !refreshed) return Error(refreshed.error());
    return deleted;
}

// Each entry replaces both values: a missing colour or reason writes NULL instead of keeping the
// old one. If an id occurs twice the later entry wins, and an error undoes all of them.
Result<void> set_highlight_and_block(CampaignDoc& doc, const std::vector<HighlightAndBlock>& entries) {
    return in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = doc.conn.prepare(
            "UPDATE recipients SET highlight = ?2, block_reason = ?3, block_seen_at = CASE WHEN ?3 IS NULL THEN NULL "
            "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?1");
        if (!stmt) return fail(file_error(stmt.error()));
        for (const auto& entry : entries) {
            auto bound = stmt->bind(1, entry.id);
            if (bound) bound = entry.colour ? stmt->bind(2, *entry.colour) : stmt->bind(2, sqlite::Value());
            if (bound) bound = entry.reason ? stmt->bind(3, *entry.reason) : stmt->bind(3, sqlite::Value());
            if (bound) bound = stmt->run();
            if (!bound) return fail(file_error(bound.error()));
        }
        return {};
    });
}

// A campaign without recipients gives an empty list, not an error.
Result<std::vector<std::pair<std::string, std::int64_t>>> country_counts(CampaignDoc& doc) {
    auto stmt = doc.conn.cached("SELECT country, COUNT(*) FROM recipients GROUP BY country ORDER BY COUNT(*) DESC, country");
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.emplace_back(stmt->text(0), stmt->integer(1));
    }
}

}  // namespace tolvix::store
