#include "store/selection.h"

#include "store/columns.h"
#include "store/connection.h"

namespace tolvix::store {

namespace {

// A sending that the service accepted for the row's token since the row's last reset.
constexpr std::string_view kAlreadySent =
    "(r.sent_marked_at IS NOT NULL OR EXISTS (SELECT 1 FROM sending_recipients sr JOIN sendings s2 ON s2.id = "
    "sr.sending_id WHERE sr.token = r.token AND sr.result = 'ok' AND s2.kind IN ('real', 'legacy') AND s2.status <> "
    "'cancelled' AND s2.id > COALESCE(r.sent_reset, 0)))";
constexpr std::string_view kFiltered =
    "r.token IN (SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE "
    "sf.result = 'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS (SELECT "
    "1 FROM sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND so.result "
    "= 'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled'))";

constexpr int kFixedColumns = 11;

std::string selection_sql(const std::vector<ColumnRec>& columns) {
    std::string sql =
        "SELECT r.token, r.msisdn, r.number_ok, r.block_reason IS NOT NULL, EXISTS (SELECT 1 FROM recipients d WHERE "
        "d.msisdn = r.msisdn AND d.id < r.id AND d.number_ok = 1), ";
    sql += kAlreadySent;
    sql += ", r.highlight, r.mobile, r.country, ";
    sql += kFiltered;
    sql += ", r.id";
    for (const auto& column : columns) sql += ", COALESCE(r." + cell_name(column) + ", '')";
    sql += " FROM recipients r ORDER BY r.id";
    return sql;
}

}  // namespace

std::vector<std::string> SelectionRow::cells() const {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(cell_count_));
    for (int i = 0; i < cell_count_; ++i) out.push_back(stmt_->text(first_cell_ + i));
    return out;
}

Result<void> scan_selection(CampaignDoc& doc, const std::vector<ColumnRec>& columns,
                            const std::function<void(const SelectionRow&)>& each) {
    auto stmt = doc.conn.cached(selection_sql(columns));
    if (!stmt) return fail(file_error(stmt.error()));
    SelectionRow row;
    row.stmt_ = &*stmt;
    row.first_cell_ = kFixedColumns;
    row.cell_count_ = static_cast<int>(columns.size());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(file_error(more.error()));
        if (!*more) return {};
        row.token = stmt->text_view(0);
        row.msisdn = stmt->text_view(1);
        row.number_ok = stmt->integer(2) != 0;
        row.blocked = stmt->integer(3) != 0;
        row.repeats_valid = stmt->integer(4) != 0;
        row.already_sent = stmt->integer(5) != 0;
        row.highlight = stmt->optional_integer(6);
        row.mobile = stmt->integer(7) != 0;
        row.country = stmt->text_view(8);
        row.filtered = stmt->integer(9) != 0;
        row.id = stmt->integer(10);
        each(row);
    }
}

}  // namespace tolvix::store
