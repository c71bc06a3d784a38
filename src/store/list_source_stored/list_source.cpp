/*
 * Stores the link to a list source and gives access to the recipient cells that the link fills.
 * Cells are read as whole rows and written back one by one, in both cases through column names
 * built from ids. Those ids are checked against the campaign's columns before any SQL is built
 * from them. Changes to the link itself are noted for undo before they are made.
 */
#include "store/list_source_stored/list_source.h"

#include <unordered_set>

#include "i18n/i18n.h"
#include "records/codecs/import.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/message.h"
#include "store/transaction.h"
#include "store/undo/undo.h"

namespace tolvix::list_source {

namespace {

// Cell columns are named from their ids, so an id reaches SQL text only once the campaign is known to have it.
Result<void> check_columns(store::CampaignDoc& doc, const std::vector<std::int64_t>& ids) {
    // The columns are listed once into a set, so many ids cost a single query. One unknown id
    // refuses the whole request.
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    std::unordered_set<std::int64_t> known;
    for (const auto& column : *columns) known.insert(column.id);
    for (std::int64_t id : ids)
        if (!known.contains(id)) return fail(i18n::say("Colonne introuvable."));
    return {};
}

std::string cell_column(std::int64_t id) { return "c" + std::to_string(id); }

}  // namespace

Result<std::optional<ListSource>> get(store::CampaignDoc& doc) {
    auto stored = store::get_setting(doc, "listSource");
    if (!stored) return Error(stored.error());
    if (!*stored) return std::optional<ListSource>{};
    auto source = records::read<ListSource>(**stored);
    // An unreadable value counts as no link; only a failed query is an error.
    if (!source) return std::optional<ListSource>{};
    return std::optional<ListSource>{std::move(*source)};
}

Result<void> set(store::CampaignDoc& doc, const std::optional<ListSource>& source) {
    // Inside an undo step the link goes back and comes again with the step's rows.
    if (auto noted = undo::note_setting(doc, "listSource"); !noted) return noted;
    if (source) {
        auto json = records::write(*source);
        if (!json) return Error(json.error());
        return store::set_setting(doc, "listSource", *json);
    }
    if (auto done = doc.conn.exec("DELETE FROM settings WHERE key = 'listSource'"); !done)
        return fail(store::file_error(done.error()));
    return {};
}

Result<std::vector<MappedRow>> mapped_rows(store::CampaignDoc& doc, const std::vector<std::int64_t>& columns) {
    if (auto checked = check_columns(doc, columns); !checked) return Error(checked.error());
    // For ids 3 and 7 the text becomes: SELECT id, phone, msisdn, COALESCE(c3, ''), COALESCE(c7,
    // '') FROM recipients ORDER BY id.
    std::string sql = "SELECT id, phone, msisdn";
    for (std::int64_t id : columns) sql += ", COALESCE(" + cell_column(id) + ", '')";
    sql += " FROM recipients ORDER BY id";
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    std::vector<MappedRow> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(store::file_error(row.error()));
        if (!*row) return out;
        MappedRow mapped{.id = stmt->integer(0), .phone = stmt->text(1), .msisdn = stmt->text(2), .cells = {}};
        mapped.cells.reserve(columns.size());
        // The three fixed fields take indexes 0 to 2, so the cell of columns[k] is at k + 3 and
        // cells keep the order of the request.
        for (std::size_t k = 0; k < columns.size(); ++k) mapped.cells.push_back(stmt->text(static_cast<int>(k + 3)));
        out.push_back(std::move(mapped));
    }
}

Result<void> update_cells(store::CampaignDoc& doc, const std::vector<CellUpdate>& updates) {
    if (updates.empty()) return {};
    std::vector<std::int64_t> ids;
    // A column that appears in several updates is repeated here, which the check allows.
    for (const auto& update : updates) ids.push_back(update.column);
    if (auto checked = check_columns(doc, ids); !checked) return Error(checked.error());
    // One transaction covers the batch, so an update that fails partway does not leave the earlier
    // ones applied alone.
    return store::in_transaction(doc.conn, [&]() -> Result<void> {
        // Updates run in the order given: when two name the same cell, the later one stays.
        for (const auto& update : updates) {
            // Only the column name enters the text; the value and row id are bound. The SQL is
            // thus the same for all updates of one column, which lets the cached statement serve
            // again.
            auto stmt = doc.conn.cached("UPDATE recipients SET " + cell_column(update.column) + " = ?1 WHERE id = ?2");
            if (!stmt) return fail(store::file_error(stmt.error()));
            // Empty text is stored as NULL, which mapped_rows reads back as "".
            auto bound = update.text.empty() ? stmt->bind_null(1) : stmt->bind_text(1, update.text);
            if (bound) bound = stmt->bind_int(2, update.row);
            if (!bound) return fail(store::file_error(bound.error()));
            // A row id that matches no recipient changes nothing and is not an error, so a
            // recipient deleted meanwhile does not stop the batch.
            if (auto ran = stmt->step(); !ran) return fail(store::file_error(ran.error()));
        }
        return {};
    });
}

}  // namespace tolvix::list_source
