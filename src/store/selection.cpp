#include "store/selection.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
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
// accepted. After a send every recipient has a token here, so an entry is its token's bytes behind a few bytes
// of facts, back to back in blocks that never move; a slot holds the top of the token's hash beside the entry's
// place, so that a lookup touches one slot and compares a text on a likely match only.
class PastTokens {
public:
    struct Past {
        std::optional<std::int64_t> newest_accepted;
        bool filtered = false;
    };

    std::optional<Past> find(std::string_view token) const {
        if (count_ == 0) return std::nullopt;
        const std::uint64_t hash = hash_of(token);
        for (std::size_t at = first_slot(hash, mask_);; at = (at + 1) & mask_) {
            const std::uint64_t slot = slots_[at];
            if (slot == 0) return std::nullopt;
            if ((slot >> kPlaceBits) == (hash >> kPlaceBits) && token_of(slot) == token) {
                const Facts f = facts(slot);
                return Past{f.flags & kAccepted ? std::optional(f.newest) : std::nullopt, (f.flags & kFiltered) != 0};
            }
        }
    }
    void accept(std::string_view token, std::int64_t sending) {
        const std::uint64_t slot = entry(token);
        Facts f = facts(slot);
        f.newest = f.flags & kAccepted ? std::max(f.newest, sending) : sending;
        f.flags |= kAccepted;
        set_facts(slot, f);
    }
    // Only a token never accepted stays filtered; the accepted ones are read first.
    void filter(std::string_view token) {
        const std::uint64_t slot = entry(token);
        Facts f = facts(slot);
        if (f.flags & kAccepted) return;
        f.flags |= kFiltered;
        set_facts(slot, f);
    }

private:
    static constexpr unsigned kPlaceBits = 40;  // 1 TiB of entries; the top 24 bits keep the hash's
    static constexpr std::size_t kBlock = std::size_t{1} << 22;
    static constexpr std::uint8_t kAccepted = 1, kFiltered = 2;
    // Unaligned, read and written through memcpy.
    struct Facts {
        std::int64_t newest = 0;
        std::uint8_t flags = 0;
    };
    static constexpr std::size_t kHead = sizeof(std::int64_t) + 1 + sizeof(std::uint32_t);

    static std::uint64_t hash_of(std::string_view token) { return std::hash<std::string_view>{}(token); }
    // The entry at a slot's place (the slot holds place + 1, so that 0 stays empty).
    const char* at(std::uint64_t slot) const {
        const std::uint64_t place = (slot & ((std::uint64_t{1} << kPlaceBits) - 1)) - 1;
        return blocks_[place / kBlock].get() + place % kBlock;
    }
    std::string_view token_of(std::uint64_t slot) const {
        const char* e = at(slot);
        std::uint32_t length;
        std::memcpy(&length, e + 9, sizeof length);
        return {e + kHead, length};
    }
    Facts facts(std::uint64_t slot) const {
        Facts f;
        std::memcpy(&f.newest, at(slot), sizeof f.newest);
        f.flags = static_cast<std::uint8_t>(at(slot)[8]);
        return f;
    }
    void set_facts(std::uint64_t slot, const Facts& f) {
        char* e = const_cast<char*>(at(slot));
        std::memcpy(e, &f.newest, sizeof f.newest);
        e[8] = static_cast<char>(f.flags);
    }
    // The slot of the token's entry, made when it had none.
    std::uint64_t entry(std::string_view token) {
        const std::uint64_t hash = hash_of(token);
        if (2 * (count_ + 1) > slots_.size()) grow();
        std::size_t at_slot = first_slot(hash, mask_);
        for (; slots_[at_slot] != 0; at_slot = (at_slot + 1) & mask_) {
            const std::uint64_t slot = slots_[at_slot];
            if ((slot >> kPlaceBits) == (hash >> kPlaceBits) && token_of(slot) == token) return slot;
        }
        const std::size_t bytes = kHead + token.size();
        // An entry larger than a block gets one of its own, so that it stays whole.
        if (blocks_.empty() || used_ + bytes > kBlock) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlock, bytes)));
            used_ = 0;
        }
        char* e = blocks_.back().get() + used_;
        const std::uint64_t place = (blocks_.size() - 1) * kBlock + used_;
        used_ = bytes > kBlock ? kBlock : used_ + bytes;
        const std::uint32_t length = static_cast<std::uint32_t>(token.size());
        std::memset(e, 0, 9);
        std::memcpy(e + 9, &length, sizeof length);
        if (!token.empty()) std::memcpy(e + kHead, token.data(), token.size());
        const std::uint64_t slot = (hash >> kPlaceBits << kPlaceBits) | (place + 1);
        slots_[at_slot] = slot;
        ++count_;
        return slot;
    }
    void grow() {
        std::vector<std::uint64_t> old(table_size(count_ + 1), 0);
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (std::uint64_t slot : old) {
            if (slot == 0) continue;
            std::size_t at_slot = first_slot(hash_of(token_of(slot)), mask_);
            while (slots_[at_slot] != 0) at_slot = (at_slot + 1) & mask_;
            slots_[at_slot] = slot;
        }
    }

    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
    std::vector<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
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
    const auto sent = state_->past.find(row.token);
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

Result<void> scan_cells(sqlite::Connection& conn, const std::vector<ColumnRec>& columns, std::int64_t from,
                        std::int64_t to, const std::function<void(const SelectionRow&)>& each_row) {
    std::string sql = "SELECT r.id, r.msisdn, r.country";
    for (const auto& column : columns) sql += ", COALESCE(r." + cell_name(column) + ", '')";
    sql += " FROM recipients r WHERE r.id >= ?1 AND r.id < ?2 ORDER BY r.id";
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_int(1, from); !bound) return fail(file_error(bound.error()));
    if (auto bound = stmt->bind_int(2, to); !bound) return fail(file_error(bound.error()));
    SelectionRow row;
    row.stmt_ = &*stmt;
    row.first_cell_ = 3;
    row.cell_count_ = static_cast<int>(columns.size());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(file_error(more.error()));
        if (!*more) return {};
        row.id = stmt->integer(0);
        row.msisdn = stmt->text_view(1);
        row.country = stmt->text_view(2);
        each_row(row);
    }
}

Result<std::optional<std::pair<std::int64_t, std::int64_t>>> id_bounds(sqlite::Connection& conn) {
    // Apart: SQLite finds a lone MIN or MAX at one end of the key, but reads every row for both at once.
    std::optional<std::int64_t> ends[2];
    const std::string_view sql[2] = {"SELECT MIN(id) FROM recipients", "SELECT MAX(id) FROM recipients"};
    for (int e = 0; e < 2; ++e) {
        auto stmt = conn.cached(sql[e]);
        if (!stmt) return fail(file_error(stmt.error()));
        auto got = stmt->step();
        if (!got) return fail(file_error(got.error()));
        if (*got) ends[e] = stmt->optional_integer(0);
    }
    if (!ends[0] || !ends[1]) return std::optional<std::pair<std::int64_t, std::int64_t>>();
    return std::optional(std::pair(*ends[0], *ends[1]));
}

}  // namespace tolvix::store
