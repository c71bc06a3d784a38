/*
 * Reads the user columns and ties each to the cell column that holds its values in recipients.
 * Lookups by id go through the full ordered list, and column_values relies on them before it puts
 * a cell name into its SQL. Label checks yield the trimmed label and its merge key as a pair for
 * the caller to store.
 */
#include "store/columns.h"

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "store/connection.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::store {

// Column 7 gives "c7". Other statements insert this name unquoted, so it must stay a plain
// identifier; renaming the label does not affect it.
std::string cell_name(const ColumnRec& column) { return "c" + std::to_string(column.id); }

Result<std::vector<ColumnRec>> list_columns(CampaignDoc& doc) {
    // The id settles equal positions, so the order is the same on every call.
    auto stmt = doc.conn.cached("SELECT id, label, merge_key, position, width FROM columns ORDER BY position, id");
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<ColumnRec> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.push_back(ColumnRec{.id = stmt->integer(0),
                                .label = stmt->text(1),
                                .mergeKey = stmt->text(2),
                                .position = stmt->integer(3),
                                .width = stmt->optional_integer(4)});
    }
}

Result<ColumnRec> find_column(CampaignDoc& doc, std::int64_t id) {
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    for (auto& column : *columns)
        if (column.id == id) return std::move(column);
    return fail(i18n::say("Colonne introuvable."));
}

Result<std::pair<std::string, std::string>> check_column_label(CampaignDoc& doc, std::string_view label,
                                                               std::optional<std::int64_t> except) {
    std::string trimmed(i18n::trim_white_space(label));
    if (trimmed.empty()) return fail(i18n::say("Le nom de la colonne est vide."));
    std::string key = smstext::fold(trimmed);
    // The folded key is tested, not the label, so spellings that differ only in what folding
    // ignores are reserved too.
    if (key == "phone")
        return fail(i18n::say(
            "« {label} » est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement.",
            {{"label", trimmed}}));
    // IS NOT matters when ?2 is NULL: "id IS NOT NULL" holds for every row, while "id <> NULL"
    // would match none and let duplicates through.
    auto stmt = doc.conn.cached("SELECT label FROM columns WHERE merge_key = ?1 AND id IS NOT ?2");
    if (!stmt) return fail(file_error(stmt.error()));
    auto bound = stmt->bind(1, key);
    if (bound && except) bound = stmt->bind(2, *except);
    if (!bound) return fail(file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(file_error(row.error()));
    if (*row)
        return fail(i18n::say("« {label} » désigne le même champ de fusion que la colonne « {other} » "
                                "(majuscules, accents et ponctuation ne comptent pas).",
                                {{"label", trimmed}, {"other", stmt->text(0)}}));
    return std::pair{std::move(trimmed), std::move(key)};
}

Result<std::vector<std::string>> column_values(CampaignDoc& doc, std::int64_t id, std::int64_t limit) {
    // An unknown id ends here with a readable message instead of an SQL error about a missing
    // column.
    auto column = find_column(doc, id);
    if (!column) return Error(column.error());
    const std::string c = cell_name(*column);
    // Each distinct value comes once, most frequent first and ties by value; NULL and empty cells
    // are left out. SQLite takes a negative limit as no limit.
    auto stmt = doc.conn.cached("SELECT " + c + " FROM recipients WHERE " + c + " IS NOT NULL AND " + c +
                                " <> '' GROUP BY " + c + " ORDER BY COUNT(*) DESC, " + c + " LIMIT ?1");
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind(1, limit); !bound) return fail(file_error(bound.error()));
    std::vector<std::string> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.push_back(stmt->text(0));
    }
}

}  // namespace tolvix::store
