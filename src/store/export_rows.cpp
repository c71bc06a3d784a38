#include "store/export_rows.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "store/columns.h"
#include "store/connection.h"
#include "store/states.h"

namespace tolvix::store {

namespace {

// Ascending ids spread over no more than this many times their count are read by one scan of their id range,
// skipping the rows between them; sparser ones are looked up one by one.
constexpr std::uint64_t kDenseSpread = 4;
// The leading columns, before the user columns.
constexpr int kPhone = 1, kCountry = 2, kHighlight = 3, kState = 4, kValues = 5;

std::string select_sql(std::span<const ColumnRec> columns, bool state, bool range) {
    std::string sql = "SELECT r.id, r.phone, r.country, r.highlight, ";
    sql += state ? kRowStateExpr : std::string_view("''");
    for (const auto& column : columns) sql += ", r." + cell_name(column);
    sql += range ? " FROM recipients r WHERE r.id BETWEEN ?1 AND ?2 ORDER BY r.id"
                 : " FROM recipients r WHERE r.id IN (SELECT value FROM json_each(?1)) ORDER BY r.id";
    return sql;
}

std::string json_ids(std::span<const std::int64_t> ids) {
    std::string out = "[";
    char number[24];
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ',';
        out.append(number, std::to_chars(number, number + sizeof number, ids[i]).ptr);
    }
    out += ']';
    return out;
}

void decode(const sqlite::Statement& s, ExportRow& row, std::vector<std::string_view>& values) {
    row.id = s.integer(0);
    row.phone = s.text_view(kPhone);
    row.country = s.text_view(kCountry);
    row.highlight = s.optional_integer(kHighlight);
    row.state = s.text_view(kState);
    for (std::size_t c = 0; c < values.size(); ++c) values[c] = s.text_view(kValues + static_cast<int>(c));
    row.values = values;
}

// Steps the rows of strictly ascending ids in that order; `on_match(stmt, i)` gets the statement on the row of
// ascending[i].
template <class F>
Result<void> each_by_id(CampaignDoc& doc, std::span<const std::int64_t> ascending, std::span<const ColumnRec> columns,
                        bool state, F&& on_match) {
    // The difference of two signed ids always fits the unsigned type.
    const std::uint64_t spread =
        static_cast<std::uint64_t>(ascending.back()) - static_cast<std::uint64_t>(ascending.front());
    const bool range = spread / kDenseSpread < ascending.size();
    auto stmt = doc.conn.cached(select_sql(columns, state, range));
    if (!stmt) return fail(file_error(stmt.error()));
    const std::string listed = range ? std::string() : json_ids(ascending);
    auto bound = range ? stmt->bind_values(ascending.front(), ascending.back()) : stmt->bind_text(1, listed);
    if (!bound) return fail(file_error(bound.error()));
    std::size_t next = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return {};
        const std::int64_t id = stmt->integer(0);
        while (next < ascending.size() && ascending[next] < id) ++next;
        if (next == ascending.size()) return {};
        if (ascending[next] != id) continue;
        if (auto done = on_match(*stmt, next); !done) return done;
        ++next;
    }
}

// The cells of the rows of a slice that is not in id order, copied once into one buffer so that the rows can
// be handed over in the slice's order.
struct Stash {
    explicit Stash(std::size_t columns) : texts(3 + columns) {}

    std::size_t texts;  // per row: phone, country, state, then the values
    std::string bytes;
    std::vector<std::size_t> ends;
    std::vector<std::int64_t> ids;
    std::vector<std::optional<std::int64_t>> highlights;

    std::size_t add(const sqlite::Statement& s) {
        ids.push_back(s.integer(0));
        highlights.push_back(s.optional_integer(kHighlight));
        for (int column : {kPhone, kCountry, kState}) keep(s.text_view(column));
        for (std::size_t c = 0; c + 3 < texts; ++c) keep(s.text_view(kValues + static_cast<int>(c)));
        return ids.size() - 1;
    }
    void keep(std::string_view text) {
        bytes += text;
        ends.push_back(bytes.size());
    }
    std::string_view text(std::size_t row, std::size_t i) const {
        const std::size_t at = row * texts + i;
        const std::size_t from = at == 0 ? 0 : ends[at - 1];
        return std::string_view(bytes).substr(from, ends[at] - from);
    }
    void fill(std::size_t at, ExportRow& row, std::vector<std::string_view>& values) const {
        row.id = ids[at];
        row.highlight = highlights[at];
        row.phone = text(at, 0);
        row.country = text(at, 1);
        row.state = text(at, 2);
        for (std::size_t c = 0; c < values.size(); ++c) values[c] = text(at, 3 + c);
        row.values = values;
    }
};

}  // namespace

Result<std::uint64_t> read_export_rows(CampaignDoc& doc, std::span<const std::int64_t> ids,
                                       std::span<const ColumnRec> columns, bool state, const ExportRowSink& on_row) {
    if (ids.empty()) return 0;
    std::uint64_t handed = 0;
    ExportRow row;
    std::vector<std::string_view> values(columns.size());
    if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end()) {
        auto done = each_by_id(doc, ids, columns, state, [&](const sqlite::Statement& s, std::size_t) -> Result<void> {
            decode(s, row, values);
            ++handed;
            return on_row(row);
        });
        if (!done) return fail(done.error());
        return handed;
    }

    std::vector<std::int64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
    std::vector<std::size_t> stashed(sorted.size(), kAbsent);
    Stash stash(columns.size());
    auto done = each_by_id(doc, sorted, columns, state, [&](const sqlite::Statement& s, std::size_t i) -> Result<void> {
        stashed[i] = stash.add(s);
        return {};
    });
    if (!done) return fail(done.error());
    for (const std::int64_t id : ids) {
        const std::size_t i = static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), id) - sorted.begin());
        if (stashed[i] == kAbsent) continue;
        stash.fill(stashed[i], row, values);
        stashed[i] = kAbsent;  // an id given twice is handed over once
        ++handed;
        if (auto written = on_row(row); !written) return fail(written.error());
    }
    return handed;
}

}  // namespace tolvix::store
