#include "import/commit.h"

#include <algorithm>
#include <optional>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "import/preview.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/row_writer.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/undo/undo.h"
#include "store/view.h"

namespace tolvix::import {

namespace {


struct NewColumn {
    std::size_t index = 0;
    std::string label;  // trimmed
    std::string key;
};

// The labels of the new columns, refused before anything is written; two of them may not fold alike.
Result<std::vector<NewColumn>> check_new_columns(store::CampaignDoc& doc, const std::vector<Target>& mapping) {
    std::vector<NewColumn> out;
    for (std::size_t i = 0; i < mapping.size(); ++i) {
        const auto* wanted = std::get_if<NewColumnTarget>(&mapping[i]);
        if (!wanted) continue;
        auto checked = store::check_column_label(doc, wanted->label, std::nullopt);
        if (!checked) return Error(std::move(checked.error()));
        for (const auto& earlier : out)
            if (earlier.key == checked->second)
                return fail(i18n::say("Deux colonnes à créer portent le même nom : « {first} » et « {second} ». "
                                      "Renommez l'une ou associez-la à une colonne existante.",
                                      {{"first", earlier.label}, {"second", checked->first}}));
        out.push_back({i, std::move(checked->first), std::move(checked->second)});
    }
    return out;
}

struct Plan {
    std::size_t phone = 0;
    // Per campaign column, in the writer's order: the source columns that fill it, left to right.
    std::vector<std::vector<std::size_t>> sources;
};

// The table's cells handed to the store's writer row by row, as they stand: a million rows copied into row
// records first would cost several times the file's size.
// Often enough for a count that moves on the page, rarely enough to cost nothing beside a row's insertion.
constexpr std::size_t kProgressRows = 4096;

Result<undo::IdRuns> insert_rows(store::RowWriter& writer, const SourceTable& table, const Plan& plan,
                                 ImportResult& report, const CommitProgress& progress) {
    auto cell = [&table](std::size_t row, std::size_t column) {
        return column < table.rows.width(row) ? table.rows.cell(row, column) : std::string_view();
    };
    std::vector<std::optional<std::string_view>> cells(plan.sources.size());
    std::string phone;
    const std::size_t total = table.rows.size();
    for (std::size_t r = 0; r < total; ++r) {
        if (progress && r % kProgressRows == 0) progress(r, total);
        if (blank_row(table.rows, r)) {
            ++report.skippedEmpty;
            continue;
        }
        std::string_view typed = i18n::trim_white_space(cell(r, plan.phone));
        if (lost_leading_zero(typed)) {
            phone = "0";
            phone.append(typed);
            typed = phone;
            ++report.zeroAdded;
        }
        for (std::size_t k = 0; k < plan.sources.size(); ++k) {
            // Two source columns into one campaign column: the rightmost cell that holds something.
            cells[k].reset();
            for (std::size_t source : plan.sources[k])
                if (auto text = i18n::trim_white_space(cell(r, source)); !text.empty()) cells[k] = text;
        }
        if (auto added = writer.add(typed, cells); !added) return Error(std::move(added.error()));
    }
    auto runs = writer.close();
    if (!runs) return Error(std::move(runs.error()));
    if (progress) progress(total, total);
    return std::move(*runs);
}

}  // namespace

Result<Committed> commit_checks(store::CampaignDoc& doc, const Source& source, const StagedRows* staged,
                                const std::vector<Target>& mapping, const CommitProgress& progress) {
    auto table = read_source_for_commit(source, staged);
    if (!table) return Error(std::move(table.error()));
    if (mapping.size() != table->headers.size())
        return fail(i18n::say("La source a changé depuis l'aperçu : relancez l'import."));
    const auto phones = std::count_if(mapping.begin(), mapping.end(),
                                      [](const Target& t) { return std::holds_alternative<PhoneTarget>(t); });
    if (phones == 0) return fail(i18n::say("Indiquez quelle colonne contient le numéro de téléphone."));
    if (phones > 1) return fail(i18n::say("Une seule colonne de la source peut donner le numéro de téléphone."));
    auto wanted = check_new_columns(doc, mapping);
    if (!wanted) return Error(std::move(wanted.error()));
    if (auto room = store::check_column_room(doc, wanted->size()); !room) return Error(room.error());

    auto counts = store::BulkCounts::counted(doc);
    if (!counts) return Error(std::move(counts.error()));
    const RecipientCounts& before = counts->before();

    undo::Snapshot kept(doc);
    std::optional<store::LargeInsertion> large;
    if (table->rows.size() >= store::kLargeInsertionRows) large.emplace(doc);
    auto transaction = store::Transaction::begin(doc.conn);
    if (!transaction) return Error(std::move(transaction.error()));

    auto body = [&]() -> Result<Committed> {
        Committed out;
        std::vector<std::optional<std::int64_t>> ids(mapping.size());
        Plan plan;
        for (std::size_t i = 0; i < mapping.size(); ++i) {
            if (std::holds_alternative<PhoneTarget>(mapping[i])) plan.phone = i;
            if (const auto* column = std::get_if<ColumnTarget>(&mapping[i])) ids[i] = column->id;
        }
        // The store's column changes nest in the commit's savepoint; the columns belong to the import's undo step.
        std::vector<std::string> labels;
        for (const auto& column : *wanted) labels.push_back(column.label);
        auto made = store::add_columns(doc, labels, store::ColumnsUndo::joins_step);
        if (!made) return Error(std::move(made.error()));
        for (std::size_t k = 0; k < wanted->size(); ++k) ids[(*wanted)[k].index] = (*made)[k].id;
        out.report.newColumns = std::move(labels);

        auto writer = store::RowWriter::open(doc, *counts, table->label, table->rows.size());
        if (!writer) return Error(std::move(writer.error()));
        // Ids that name no column any more (deleted since the preview) fill nothing.
        const auto& columns = writer->columns();
        plan.sources.resize(columns.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!ids[i]) continue;
            for (std::size_t k = 0; k < columns.size(); ++k)
                if (columns[k].id == *ids[i]) plan.sources[k].push_back(i);
        }

        for (std::size_t i = 0; i < mapping.size(); ++i) {
            Target resolved = mapping[i];
            if (std::holds_alternative<NewColumnTarget>(resolved)) resolved = ColumnTarget{*ids[i]};
            out.mapping.emplace_back(table->headers[i], std::move(resolved));
        }

        auto added = insert_rows(*writer, *table, plan, out.report, progress);
        if (!added) return Error(std::move(added.error()));
        // The rows are done with: counting the states needs room of its own on a large list.
        table->rows = CellRows();
        for (auto [first, last] : *added) out.report.added += static_cast<std::uint64_t>(last - first + 1);
        out.added = std::move(*added);
        if (before.total == 0 && store::shows_every_row(doc.view)) {
            // The list is the new rows: a million ids need no query to be listed.
            doc.view_row_ids.clear();
            doc.view_row_ids.reserve(out.report.added);
            for (auto [first, last] : out.added)
                for (std::int64_t id = first; id <= last; ++id) doc.view_row_ids.push_back(id);
            if (!std::is_sorted(doc.view_row_ids.begin(), doc.view_row_ids.end()))
                std::sort(doc.view_row_ids.begin(), doc.view_row_ids.end());
        } else if (auto refreshed = store::refresh_view(doc); !refreshed) {
            return Error(std::move(refreshed.error()));
        }
        auto after = counts->after();
        if (!after) return Error(std::move(after.error()));
        out.report.invalid = after->invalid - before.invalid;
        out.report.duplicate = after->duplicate - before.duplicate;
        return out;
    };

    auto out = body();
    if (out)
        if (auto committed = counts->commit(*transaction); !committed) out = Error(std::move(committed.error()));
    if (!out) {
        transaction->rollback();
        kept.restore(doc);
    }
    return out;
}

}  // namespace tolvix::import
