#include "store/selection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "store/columns.h"
#include "store/connection.h"

namespace tolvix::store {

namespace {

// Per token, the newest sending that the service accepted it in (real or converted, not cancelled): the row is
// already sent when that sending is newer than the row's last reset.
// The newest is taken while reading: a GROUP BY would walk the token index and look up every row it finds.
constexpr std::string_view kAcceptedTokens =
    "SELECT sr.token, s2.id FROM sendings s2 JOIN sending_recipients sr ON sr.sending_id = s2.id WHERE sr.result = "
    "'ok' AND s2.kind IN ('real', 'legacy') AND s2.status <> 'cancelled'";
// Filtered at a real sending that counts; the tokens accepted since any time are taken off afterwards.
constexpr std::string_view kFilteredTokens =
    "SELECT DISTINCT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.result = "
    "'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error')";

constexpr int kFixedColumns = 10;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TokenSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using TokenMap = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

// A valid number is at most 15 digits: its digits and its length make one integer key. Anything else keeps its
// text apart, so that two different numbers never share a key.
class NumberSet {
public:
    explicit NumberSet(std::size_t expected) { keys_.reserve(expected); }
    // Whether the number was there already; it is added either way.
    bool add(std::string_view msisdn) {
        if (auto key = key_of(msisdn)) return !keys_.insert(*key).second;
        return !others_.emplace(msisdn).second;
    }
    bool contains(std::string_view msisdn) const {
        if (auto key = key_of(msisdn)) return keys_.contains(*key);
        return others_.contains(msisdn);
    }

private:
    static std::optional<std::uint64_t> key_of(std::string_view msisdn) {
        if (msisdn.empty() || msisdn.size() > 15) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : msisdn) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value << 4 | msisdn.size();
    }
    std::unordered_set<std::uint64_t> keys_;
    TokenSet others_;
};

std::string scan_sql(const std::vector<ColumnRec>& columns) {
    std::string sql =
        "SELECT r.token, r.msisdn, r.number_ok, r.block_reason IS NOT NULL, r.sent_marked_at IS NOT NULL, "
        "COALESCE(r.sent_reset, 0), r.highlight, r.mobile, r.country, r.id";
    for (const auto& column : columns) sql += ", COALESCE(r." + cell_name(column) + ", '')";
    sql += " FROM recipients r ORDER BY r.id";
    return sql;
}

template <class F>
Result<void> each(CampaignDoc& doc, std::string_view sql, F&& f) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(file_error(more.error()));
        if (!*more) return {};
        f(*stmt);
    }
}

}  // namespace

std::vector<std::string> SelectionRow::cells() const {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(cell_count_));
    for (int i = 0; i < cell_count_; ++i) out.push_back(stmt_->text(first_cell_ + i));
    return out;
}

// The past sendings are read first into hash tables and the earlier valid numbers are kept as the scan goes,
// so that each recipient costs lookups in memory rather than index searches in the file: the recipients table
// is read once, in id order.
Result<void> scan_selection(CampaignDoc& doc, const std::vector<ColumnRec>& columns,
                            const std::function<void(const SelectionRow&)>& each_row) {
    TokenMap accepted;
    if (auto read = each(doc, kAcceptedTokens,
                         [&](sqlite::Statement& s) {
                             auto [at, added] = accepted.try_emplace(s.text(0), s.integer(1));
                             if (!added) at->second = std::max(at->second, s.integer(1));
                         });
        !read)
        return read;
    TokenSet filtered;
    if (auto read = each(doc, kFilteredTokens,
                         [&](sqlite::Statement& s) {
                             if (!accepted.contains(s.text_view(0))) filtered.emplace(s.text(0));
                         });
        !read)
        return read;
    auto count = doc.conn.cached("SELECT COUNT(*) FROM recipients");
    if (!count) return fail(file_error(count.error()));
    auto counted = count->step();
    if (!counted) return fail(file_error(counted.error()));
    NumberSet valid_numbers(*counted ? static_cast<std::size_t>(count->integer(0)) : 0);
    count->reset();

    SelectionRow row;
    row.first_cell_ = kFixedColumns;
    row.cell_count_ = static_cast<int>(columns.size());
    return each(doc, scan_sql(columns), [&](sqlite::Statement& s) {
        row.stmt_ = &s;
        row.token = s.text_view(0);
        row.msisdn = s.text_view(1);
        row.number_ok = s.integer(2) != 0;
        row.blocked = s.integer(3) != 0;
        row.already_sent = s.integer(4) != 0;
        if (!row.already_sent && !accepted.empty())
            if (auto at = accepted.find(row.token); at != accepted.end()) row.already_sent = at->second > s.integer(5);
        row.highlight = s.optional_integer(6);
        row.mobile = s.integer(7) != 0;
        row.country = s.text_view(8);
        row.id = s.integer(9);
        row.filtered = !filtered.empty() && filtered.contains(row.token);
        // Only a valid number can repeat one, and only a valid number is kept for the rows after it.
        row.repeats_valid = row.number_ok ? valid_numbers.add(row.msisdn) : valid_numbers.contains(row.msisdn);
        each_row(row);
    });
}

}  // namespace tolvix::store
