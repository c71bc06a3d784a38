#include "store/selection.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <string>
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

// Open addressing with linear probing over a power-of-two table kept at most half full, each slot one word: a
// recipient's lookup touches one slot, most often empty, with neither a node to follow nor a key to rehash.
std::size_t table_size(std::size_t entries) { return std::bit_ceil(std::max<std::size_t>(16, 2 * entries)); }
// The top bits of a multiplicative hash, which depend on every bit of the key.
std::size_t first_slot(std::uint64_t hash, std::size_t mask) {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(mask + 1)));
}

// Per token of the past sendings, the newest sending that accepted it, or that it was filtered and never
// accepted: the slot holds the top of the token's hash, so that the text is compared on a likely match only.
class PastTokens {
public:
    struct Entry {
        std::uint64_t hash = 0;
        std::string token;
        std::optional<std::int64_t> newest_accepted;
        bool filtered = false;
    };

    const Entry* find(std::string_view token) const {
        if (entries_.empty()) return nullptr;
        const std::uint64_t hash = std::hash<std::string_view>{}(token);
        for (std::size_t at = first_slot(hash, mask_);; at = (at + 1) & mask_) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) return nullptr;
            const Entry& e = entries_[(slot & 0xFFFFFFFF) - 1];
            if ((slot >> 32) == (hash >> 32) && e.token == token) return &e;
        }
    }
    void accept(std::string_view token, std::int64_t sending) {
        Entry& e = entry(token);
        e.newest_accepted = std::max(e.newest_accepted.value_or(sending), sending);
    }
    // Only a token never accepted stays filtered; the accepted ones are read first.
    void filter(std::string_view token) {
        if (const Entry* e = find(token); e && e->newest_accepted) return;
        entry(token).filtered = true;
    }

private:
    Entry& entry(std::string_view token) {
        const std::uint64_t hash = std::hash<std::string_view>{}(token);
        if (2 * (entries_.size() + 1) > slots_.size()) grow();
        std::size_t at = first_slot(hash, mask_);
        for (; slots_[at] != 0; at = (at + 1) & mask_) {
            Entry& e = entries_[(slots_[at] & 0xFFFFFFFF) - 1];
            if (e.hash == hash && e.token == token) return e;
        }
        entries_.push_back({hash, std::string(token), std::nullopt, false});
        slots_[at] = (hash >> 32 << 32) | entries_.size();
        return entries_.back();
    }
    void grow() {
        slots_.assign(table_size(entries_.size() + 1), 0);
        mask_ = slots_.size() - 1;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t at = first_slot(entries_[i].hash, mask_);
            while (slots_[at] != 0) at = (at + 1) & mask_;
            slots_[at] = (entries_[i].hash >> 32 << 32) | (i + 1);
        }
    }
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
};

// A valid number is at most 15 digits: its digits and its length make one integer key, never 0. Anything else
// keeps its text apart, so that two different numbers never share a key.
class NumberSet {
public:
    explicit NumberSet(std::size_t expected) : slots_(table_size(expected), 0), mask_(slots_.size() - 1) {}
    // Whether the number was there already; it is added either way.
    bool add(std::string_view msisdn) {
        const auto key = key_of(msisdn);
        if (!key) return !others_.emplace(msisdn).second;
        std::size_t at = slot_of(*key);
        if (slots_[at] == *key) return true;
        if (2 * (size_ + 1) > slots_.size()) {
            grow();
            at = slot_of(*key);
        }
        slots_[at] = *key;
        ++size_;
        return false;
    }
    bool contains(std::string_view msisdn) const {
        if (auto key = key_of(msisdn)) return slots_[slot_of(*key)] == *key;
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
    // The key's slot, or the empty one where it would go.
    std::size_t slot_of(std::uint64_t key) const {
        std::size_t at = first_slot(key, mask_);
        while (slots_[at] != 0 && slots_[at] != key) at = (at + 1) & mask_;
        return at;
    }
    void grow() {
        std::vector<std::uint64_t> old(table_size(size_ + 1), 0);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (std::uint64_t key : old)
            if (key != 0) slots_[slot_of(key)] = key;
    }
    std::vector<std::uint64_t> slots_;
    std::size_t mask_;
    std::size_t size_ = 0;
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
Result<void> each(sqlite::Connection& conn, std::string_view sql, F&& f) {
    auto stmt = conn.cached(sql);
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

std::string_view SelectionRow::cell(int i) const { return stmt_->text_view(first_cell_ + i); }
bool SelectionRow::cell_is_text(int i) const { return stmt_->is_text(first_cell_ + i); }

struct SelectionScan::State {
    PastTokens past;
    NumberSet valid_numbers{0};
    sqlite::Statement stmt;
    SelectionRow row;
};

SelectionScan::SelectionScan(std::unique_ptr<State> state) : state_(std::move(state)) {}
SelectionScan::SelectionScan(SelectionScan&&) noexcept = default;
SelectionScan& SelectionScan::operator=(SelectionScan&&) noexcept = default;
SelectionScan::~SelectionScan() = default;

// The past sendings are read first into hash tables and the earlier valid numbers are kept as the scan goes,
// so that each recipient costs lookups in memory rather than index searches in the file: the recipients table
// is read once, in id order.
Result<SelectionScan> SelectionScan::open(sqlite::Connection& conn, const std::vector<ColumnRec>& columns) {
    auto state = std::make_unique<State>();
    PastTokens& past = state->past;
    if (auto read = each(conn, kAcceptedTokens, [&](sqlite::Statement& s) { past.accept(s.text_view(0), s.integer(1)); });
        !read)
        return fail(read.error());
    if (auto read = each(conn, kFilteredTokens, [&](sqlite::Statement& s) { past.filter(s.text_view(0)); }); !read)
        return fail(read.error());
    auto count = conn.cached("SELECT COUNT(*) FROM recipients");
    if (!count) return fail(file_error(count.error()));
    auto counted = count->step();
    if (!counted) return fail(file_error(counted.error()));
    state->valid_numbers = NumberSet(*counted ? static_cast<std::size_t>(count->integer(0)) : 0);
    count->reset();
    auto stmt = conn.cached(scan_sql(columns));
    if (!stmt) return fail(file_error(stmt.error()));
    state->stmt = std::move(*stmt);
    state->row.first_cell_ = kFixedColumns;
    state->row.cell_count_ = static_cast<int>(columns.size());
    state->row.stmt_ = &state->stmt;
    return SelectionScan(std::move(state));
}

Result<const SelectionRow*> SelectionScan::next() {
    sqlite::Statement& s = state_->stmt;
    auto more = s.step();
    if (!more) return fail(file_error(more.error()));
    if (!*more) return nullptr;
    SelectionRow& row = state_->row;
    row.token = s.text_view(0);
    row.msisdn = s.text_view(1);
    row.number_ok = s.integer(2) != 0;
    row.blocked = s.integer(3) != 0;
    const PastTokens::Entry* sent = state_->past.find(row.token);
    row.already_sent = s.integer(4) != 0 || (sent && sent->newest_accepted && *sent->newest_accepted > s.integer(5));
    row.highlight = s.optional_integer(6);
    row.mobile = s.integer(7) != 0;
    row.country = s.text_view(8);
    row.id = s.integer(9);
    row.filtered = sent && sent->filtered;
    // Only a valid number can repeat one, and only a valid number is kept for the rows after it.
    row.repeats_valid = row.number_ok ? state_->valid_numbers.add(row.msisdn) : state_->valid_numbers.contains(row.msisdn);
    return &row;
}

Result<void> scan_selection(CampaignDoc& doc, const std::vector<ColumnRec>& columns,
                            const std::function<void(const SelectionRow&)>& each_row) {
    auto scan = SelectionScan::open(doc.conn, columns);
    if (!scan) return fail(scan.error());
    for (;;) {
        auto row = scan->next();
        if (!row) return fail(row.error());
        if (!*row) return {};
        each_row(**row);
    }
}

}  // namespace tolvix::store
