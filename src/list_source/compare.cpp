/*
 * Works out a refresh entirely in memory, then writes it only when asked, so a preview and a real
 * run get their counts from the same plan. The stored mapping is first resolved to positions in
 * the source's headers. Source rows are then indexed by number key, the campaign's recipients are
 * checked against that index for changed cells and missing numbers, and the source keys no
 * recipient has become new recipients. Writes share one transaction, and the view is refreshed
 * afterwards whether they succeeded or failed.
 */
#include "list_source/compare.h"

#include <unordered_map>
#include <unordered_set>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "import/table.h"
#include "store/columns.h"
#include "store/list_source_stored/list_source.h"
#include "store/rows.h"
#include "store/transaction.h"
#include "store/view.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::list_source {

namespace {

constexpr std::size_t kSample = 5;

// Only ASCII letters are folded: " NOM " equals "nom", but "É" and "é" differ because their UTF-8
// bytes lie outside A to Z.
bool same_header(std::string_view a, std::string_view b) {
    a = i18n::trim_white_space(a);
    b = i18n::trim_white_space(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Feeds both number_key and the phone given to a new recipient, so a restored zero counts in the
// comparison and in what is inserted.
std::string restored_phone(std::string_view cell) {
    std::string phone(i18n::trim_white_space(cell));
    if (import::lost_leading_zero(phone)) phone.insert(0, "0");
    return phone;
}

std::string trimmed(std::string_view cell) { return std::string(i18n::trim_white_space(cell)); }

// missing lists row ids whether or not the source asks for their removal; refresh_apply decides
// that.
struct Plan {
    RefreshSummary summary;
    std::vector<CellUpdate> updates;
    std::vector<std::int64_t> missing;
    std::vector<RowIn> added;
};

}  // namespace

// When normalize gives no msisdn, "12-34 x" becomes "1234". Text without a digit gives an empty
// key, which make_plan never indexes.
std::string number_key(std::string_view phone) {
    const std::string text = restored_phone(phone);
    std::string msisdn = phone::normalize(text).msisdn;
    if (!msisdn.empty()) return msisdn;
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// The first header that matches wins. A mapped header absent from the source fails the whole call,
// even if its campaign column has since been deleted, because the header is looked up before the
// column id is checked.
Result<ResolvedMapping> resolve_mapping(const std::vector<std::string>& headers,
                                        const std::vector<std::pair<std::string, import::Target>>& mapping,
                                        const std::vector<std::int64_t>& column_ids) {
    const std::unordered_set<std::int64_t> known(column_ids.begin(), column_ids.end());
    ResolvedMapping out;
    bool phone = false;
    for (const auto& [header, target] : mapping) {
        const bool is_phone = std::holds_alternative<import::PhoneTarget>(target);
        const auto* column = std::get_if<import::ColumnTarget>(&target);
        if (!is_phone && !column) continue;
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < headers.size() && !index; ++i)
            if (same_header(headers[i], header)) index = i;
        if (!index)
            return fail(i18n::say("La source n'a plus la colonne « {h} » : importez-la de nouveau pour refaire la "
                                  "correspondance.",
                                  {{"h", header}}));
        if (is_phone) {
            out.phone = *index;
            phone = true;
        } else if (known.contains(column->id)) {
            // A column id the campaign no longer has is dropped without an error, and the other
            // columns still refresh.
            out.columns.emplace_back(*index, column->id);
        }
    }
    if (!phone) return fail(i18n::say("La correspondance ne désigne plus la colonne des numéros de téléphone."));
    return out;
}

namespace {

Result<Plan> make_plan(store::CampaignDoc& doc, const ListSource& source, const SourceData& data) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    std::vector<std::int64_t> ids;
    for (const auto& column : *columns) ids.push_back(column.id);
    auto mapping = resolve_mapping(data.headers, source.mapping, ids);
    if (!mapping) return Error(mapping.error());

    Plan plan;
    RefreshSummary& s = plan.summary;
    s.sourceRows = data.rows.size();
    std::unordered_map<std::string, std::size_t> by_key;  // first source row of each number
    // The map has no useful order, so the keys are also kept in source order for the additions.
    std::vector<std::string> order;
    for (std::size_t r = 0; r < data.rows.size(); ++r) {
        std::string key = number_key(data.rows.cell(r, mapping->phone));
        // The first row of a number wins: keys A, B, A index two rows and count one as skipped.
        if (key.empty() || by_key.contains(key)) {
            ++s.skipped;
            continue;
        }
        by_key.emplace(key, r);
        order.push_back(std::move(key));
    }

    // row.cells[k] is later compared with mapping->columns[k], so the ids must be passed in that
    // same order.
    std::vector<std::int64_t> mapped_ids;
    for (const auto& [index, id] : mapping->columns) mapped_ids.push_back(id);
    auto rows = mapped_rows(doc, mapped_ids);
    if (!rows) return Error(rows.error());
    std::unordered_set<std::string> present;
    for (const MappedRow& row : *rows) {
        std::string key = row.msisdn.empty() ? number_key(row.phone) : row.msisdn;
        // The lookup must come before the insert, which moves key away.
        auto found = by_key.find(key);
        present.insert(std::move(key));
        if (found == by_key.end()) {
            ++s.missing;
            if (s.missingSample.size() < kSample) s.missingSample.push_back(row.phone);
            plan.missing.push_back(row.id);
            continue;
        }
        bool changed = false;
        for (std::size_t k = 0; k < mapping->columns.size(); ++k) {
            const auto [index, column] = mapping->columns[k];
            std::string text = trimmed(data.rows.cell(found->second, index));
            // The source text is trimmed before the comparison. A cell that is now empty in the
            // source differs from a filled one, so it is planned as an update to empty text.
            if (text == row.cells[k]) continue;
            plan.updates.push_back({.row = row.id, .column = column, .text = std::move(text)});
            changed = true;
        }
        // Counts recipients, not cells: three changed cells make three updates but add one to
        // updated.
        ++(changed ? s.updated : s.unchanged);
    }

    for (const std::string& key : order) {
        if (present.contains(key)) continue;
        const std::size_t r = by_key.at(key);
        RowIn row{.phone = restored_phone(data.rows.cell(r, mapping->phone)), .values = {}};
        // Empty cells are left out for a new recipient, unlike in the comparison above, where an
        // empty text can replace a stored one.
        for (const auto& [index, column] : mapping->columns)
            if (std::string text = trimmed(data.rows.cell(r, index)); !text.empty())
                row.values.emplace_back(column, std::move(text));
        if (s.addedSample.size() < kSample) s.addedSample.push_back(row.phone);
        plan.added.push_back(std::move(row));
    }
    s.added = plan.added.size();
    return plan;
}

}  // namespace

// The summary describes the plan, so missing recipients are counted even when removeMissing is off
// and they stay in the campaign.
Result<RefreshSummary> refresh_apply(store::CampaignDoc& doc, const ListSource& source, const SourceData& data,
                                     bool apply, const std::string& now) {
    auto plan = make_plan(doc, source, data);
    if (!plan) return Error(plan.error());
    if (!apply) return plan->summary;
    // One savepoint: a list half refreshed, with its old lastSync, would be compared wrongly next time.
    auto written = store::in_transaction(doc.conn, [&]() -> Result<void> {
        if (auto updated = update_cells(doc, plan->updates); !updated) return updated;
        if (source.removeMissing && !plan->missing.empty())
            if (auto deleted = store::delete_rows(doc, TargetIds{plan->missing}); !deleted)
                return Error(deleted.error());
        if (!plan->added.empty())
            if (auto inserted = store::insert_recipients(doc, plan->added, data.label); !inserted)
                return Error(inserted.error());
        // The source is const, so lastSync is set on a copy, stored in the same transaction as the
        // rows.
        ListSource synced = source;
        synced.lastSync = now;
        return set(doc, synced);
    });
    // The result of this refresh is ignored so that the caller receives the error that stopped the
    // write.
    if (!written) {
        // The deletion and the insertion also moved the view's rows in memory.
        (void)store::refresh_view(doc);
        return Error(written.error());
    }
    if (auto refreshed = store::refresh_view(doc); !refreshed) return Error(refreshed.error());
    return plan->summary;
}

}  // namespace tolvix::list_source
