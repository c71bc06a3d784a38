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

// The sendings whose results count, in ascending id, those without a result left out: a token accepted at any
// of them is sent (since the row's last reset); one filtered at a real one neither cancelled nor failed, and
// accepted at none, is filtered.
constexpr std::string_view kCountingSendings =
    "SELECT s.id, s.kind = 'real' AND s.status NOT IN ('cancelled', 'error'), s.nb_requested FROM sendings s "
    "WHERE s.kind IN ('real', 'legacy') AND s.status <> 'cancelled' AND EXISTS (SELECT 1 FROM sending_recipients "
    "sr WHERE sr.sending_id = s.id) ORDER BY s.id";
// One sending's results in token order, which its primary key keeps.
constexpr std::string_view kSendingResults =
    "SELECT token, result = 'ok', result = 'filtered' FROM sending_recipients WHERE sending_id = ?1 ORDER BY token";
// The numbers in order, along their index: equal numbers come together, in ascending id.
constexpr std::string_view kNumbersInOrder = "SELECT msisdn, id FROM recipients ORDER BY msisdn";
constexpr std::string_view kIdRange =
    "SELECT (SELECT COUNT(*) FROM recipients), (SELECT MIN(id) FROM recipients), (SELECT MAX(id) FROM recipients)";

constexpr int kFixedColumns = 10;

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TokenSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// A few bits per recipient id: packed at a fixed width over the span of the ids, or, for ids far sparser than
// their span, as sorted pairs. Codes set for one id are or-ed together.
class IdCodes {
public:
    IdCodes() = default;
    IdCodes(std::int64_t first, std::int64_t last, std::size_t count, unsigned bits)
        : first_(first), last_(last), width_(std::bit_ceil(std::max(bits, 1u))) {
        const std::uint64_t span = offset(last);  // less one
        dense_ = first <= last && span < 4 * static_cast<std::uint64_t>(count) + (std::uint64_t{1} << 20);
        if (dense_) words_.assign(((span + 1) * width_ + 63) / 64, 0);
    }
    void set(std::int64_t id, std::uint32_t code) {
        if (id < first_ || id > last_ || code == 0) return;
        if (!dense_) {
            pairs_.emplace_back(id, code);
            return;
        }
        const std::uint64_t bit = offset(id) * width_;
        words_[bit / 64] |= std::uint64_t{code} << (bit % 64);
    }
    // Once every code is set, before the first get.
    void seal() {
        if (dense_) return;
        std::sort(pairs_.begin(), pairs_.end());
        std::size_t kept = 0;
        for (const auto& pair : pairs_) {
            if (kept > 0 && pairs_[kept - 1].first == pair.first) pairs_[kept - 1].second |= pair.second;
            else pairs_[kept++] = pair;
        }
        pairs_.resize(kept);
    }
    std::uint32_t get(std::int64_t id) const {
        if (id < first_ || id > last_) return 0;
        if (dense_) {
            const std::uint64_t bit = offset(id) * width_;
            const std::uint64_t mask = width_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width_) - 1;
            return static_cast<std::uint32_t>(words_[bit / 64] >> (bit % 64) & mask);
        }
        auto at = std::lower_bound(pairs_.begin(), pairs_.end(), std::pair<std::int64_t, std::uint32_t>(id, 0));
        return at != pairs_.end() && at->first == id ? at->second : 0;
    }

private:
    std::uint64_t offset(std::int64_t id) const {
        return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first_);
    }

    std::int64_t first_ = 1, last_ = 0;
    unsigned width_ = 1;
    bool dense_ = true;
    std::vector<std::uint64_t> words_;
    std::vector<std::pair<std::int64_t, std::uint32_t>> pairs_;
};

// Open addressing with linear probing over a power-of-two table kept at most half full, each slot one word: a
// recipient's lookup touches one slot, most often empty, with neither a node to follow nor a key to rehash.
std::size_t table_size(std::size_t entries) { return std::bit_ceil(std::max<std::size_t>(16, 2 * entries)); }
// The top bits of a multiplicative hash, which depend on every bit of the key.
std::size_t first_slot(std::uint64_t hash, std::size_t mask) {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - std::countr_zero(mask + 1)));
}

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

// The id of each token asked for, the tokens coming in ascending order: searched one by one in the token index
// while they are few, then read along it, which costs less once they are more than about one row in sixteen.
class TokenIds {
public:
    TokenIds(sqlite::Connection& conn, std::size_t recipients, std::size_t expected)
        : conn_(conn), searches_left_(expected > recipients / 16 ? 0 : recipients / 16 + 64) {}
    Result<std::optional<std::int64_t>> find(std::string_view token) {
        if (searches_left_ > 0) {
            --searches_left_;
            auto stmt = conn_.cached("SELECT id FROM recipients WHERE token = ?1");
            if (!stmt) return fail(file_error(stmt.error()));
            if (auto bound = stmt->bind_text(1, token); !bound) return fail(file_error(bound.error()));
            auto found = stmt->step();
            if (!found) return fail(file_error(found.error()));
            std::optional<std::int64_t> id;
            if (*found) id = stmt->integer(0);
            stmt->reset();
            return id;
        }
        if (!along_) {
            auto stmt = conn_.prepare("SELECT token, id FROM recipients WHERE token >= ?1 ORDER BY token");
            if (!stmt) return fail(file_error(stmt.error()));
            if (auto bound = stmt->bind_text(1, token); !bound) return fail(file_error(bound.error()));
            along_ = std::move(*stmt);
            if (auto stepped = step(); !stepped) return fail(stepped.error());
        }
        while (more_ && along_->text_view(0) < token)
            if (auto stepped = step(); !stepped) return fail(stepped.error());
        if (more_ && along_->text_view(0) == token) return std::optional(along_->integer(1));
        return std::optional<std::int64_t>();
    }

private:
    Result<void> step() {
        auto more = along_->step();
        if (!more) return fail(file_error(more.error()));
        more_ = *more;
        return {};
    }
    sqlite::Connection& conn_;
    std::size_t searches_left_;
    std::optional<sqlite::Statement> along_;
    bool more_ = false;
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

// Per id: whether an earlier and a later row hold the same number, and what the past sendings say of its token
// (above these two bits: 0 nothing, 1 filtered, 1 + r accepted, the newest time at the r-th counting sending).
// Both are read beforehand in the order of an index (the numbers', the tokens'), so that the scan in id order
// holds a few bits per row and the numbers still awaited by a later row, and neither a token nor every number
// (a short list keeps its numbers instead, see kNumbersHeldUpTo).
struct SelectionScan::State {
    static constexpr std::uint32_t kEarlier = 1, kLater = 2;
    static constexpr unsigned kPastShift = 2;

    IdCodes codes;
    std::vector<std::int64_t> accepting;  // the counting sendings' ids, ascending: rank r is accepting[r - 1]
    // The numbers that a valid row held and a later row holds too, until the last of these rows is passed.
    TokenSet awaited;
    // Instead, on a list short enough: every valid number passed so far.
    std::optional<NumberSet> passed_numbers;
    sqlite::Statement stmt;
    SelectionRow row;

    Result<void> read_numbers(sqlite::Connection& conn);
    // `expected` results in all, about.
    Result<void> read_past(sqlite::Connection& conn, std::size_t recipients, const std::vector<bool>& filtering,
                           std::size_t expected);
};

Result<void> SelectionScan::State::read_numbers(sqlite::Connection& conn) {
    std::string previous;
    std::int64_t previous_id = 0;
    bool first = true;
    return each(conn, kNumbersInOrder, [&](sqlite::Statement& s) {
        const std::string_view msisdn = s.text_view(0);
        const std::int64_t id = s.integer(1);
        if (!first && msisdn == previous) {
            codes.set(previous_id, kLater);
            codes.set(id, kEarlier);
        } else {
            previous.assign(msisdn);
        }
        first = false;
        previous_id = id;
    });
}

// The counting sendings' results merged in token order, each token's facts taken from all its results at once.
// A send leaves a sending per request, so that there are often a thousand of them: a heap of their statements,
// each with its current token at hand, picks the next.
Result<void> SelectionScan::State::read_past(sqlite::Connection& conn, std::size_t recipients,
                                             const std::vector<bool>& filtering, std::size_t expected) {
    struct Results {
        sqlite::Statement stmt;
        std::string token;
        bool ok = false, filtered = false;
        Result<bool> step() {
            auto row = stmt.step();
            if (!row) return fail(file_error(row.error()));
            if (*row) {
                token.assign(stmt.text_view(0));
                ok = stmt.integer(1) != 0;
                filtered = stmt.integer(2) != 0;
            }
            return *row;
        }
    };
    std::vector<Results> results(accepting.size());
    std::vector<std::size_t> heap;  // of the statements on a row, the smallest token first
    for (std::size_t i = 0; i < accepting.size(); ++i) {
        auto stmt = conn.cached(kSendingResults);
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind_int(1, accepting[i]); !bound) return fail(file_error(bound.error()));
        results[i].stmt = std::move(*stmt);
        auto row = results[i].step();
        if (!row) return fail(row.error());
        if (*row) heap.push_back(i);
    }
    const auto sift_down = [&](std::size_t at) {
        for (;;) {
            std::size_t least = at;
            for (std::size_t child = 2 * at + 1; child <= 2 * at + 2 && child < heap.size(); ++child)
                if (results[heap[child]].token < results[heap[least]].token) least = child;
            if (least == at) return;
            std::swap(heap[at], heap[least]);
            at = least;
        }
    };
    for (std::size_t at = heap.size() / 2; at-- > 0;) sift_down(at);
    TokenIds ids(conn, recipients, expected);
    std::string token;
    while (!heap.empty()) {
        token = results[heap.front()].token;
        std::uint32_t newest = 0;
        bool filtered = false;
        while (!heap.empty() && results[heap.front()].token == token) {
            const std::size_t i = heap.front();
            if (results[i].ok) newest = std::max(newest, static_cast<std::uint32_t>(i + 1));
            else if (results[i].filtered && filtering[i]) filtered = true;
            auto more = results[i].step();
            if (!more) return fail(more.error());
            if (!*more) {
                heap.front() = heap.back();
                heap.pop_back();
            }
            sift_down(0);
        }
        const std::uint32_t past = newest != 0 ? newest + 1 : filtered ? 1 : 0;
        if (past == 0) continue;
        auto id = ids.find(token);
        if (!id) return fail(id.error());
        if (*id) codes.set(**id, past << kPastShift);
    }
    return {};
}

SelectionScan::SelectionScan(std::unique_ptr<State> state) : state_(std::move(state)) {}
SelectionScan::SelectionScan(SelectionScan&&) noexcept = default;
SelectionScan& SelectionScan::operator=(SelectionScan&&) noexcept = default;
SelectionScan::~SelectionScan() = default;

// Each recipient then costs a look at its bits rather than index searches in the file: the recipients table is
// read once, in id order.
Result<SelectionScan> SelectionScan::open(sqlite::Connection& conn, const std::vector<ColumnRec>& columns,
                                          std::size_t numbers_held_up_to) {
    auto state = std::make_unique<State>();
    std::vector<bool> filtering;
    std::size_t expected = 0;
    if (auto read = each(conn, kCountingSendings,
                         [&](sqlite::Statement& s) {
                             state->accepting.push_back(s.integer(0));
                             filtering.push_back(s.integer(1) != 0);
                             expected += static_cast<std::size_t>(std::max<std::int64_t>(0, s.integer(2)));
                         });
        !read)
        return fail(read.error());
    auto range = conn.cached(kIdRange);
    if (!range) return fail(file_error(range.error()));
    auto ranged = range->step();
    if (!ranged) return fail(file_error(ranged.error()));
    const std::size_t recipients = *ranged ? static_cast<std::size_t>(range->integer(0)) : 0;
    if (recipients > 0) {
        const unsigned bits = State::kPastShift + static_cast<unsigned>(std::bit_width(state->accepting.size() + 1));
        state->codes = IdCodes(range->integer(1), range->integer(2), recipients, bits);
    }
    range->reset();
    if (recipients > 0) {
        if (recipients <= numbers_held_up_to) state->passed_numbers.emplace(recipients);
        else if (auto read = state->read_numbers(conn); !read) return fail(read.error());
        if (!state->accepting.empty())
            if (auto read = state->read_past(conn, recipients, filtering, expected); !read) return fail(read.error());
        state->codes.seal();
    }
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
    row.highlight = s.optional_integer(6);
    row.mobile = s.integer(7) != 0;
    row.country = s.text_view(8);
    row.id = s.integer(9);
    const std::uint32_t code = state_->codes.get(row.id);
    const std::uint32_t past = code >> State::kPastShift;
    row.already_sent = s.integer(4) != 0 || (past >= 2 && state_->accepting[past - 2] > s.integer(5));
    row.filtered = past == 1;
    // Only a valid number can repeat one, and only a valid number is kept for the rows after it.
    if (auto& passed = state_->passed_numbers) {
        row.repeats_valid = row.number_ok ? passed->add(row.msisdn) : passed->contains(row.msisdn);
        return &row;
    }
    TokenSet& awaited = state_->awaited;
    row.repeats_valid = (code & State::kEarlier) != 0 && awaited.contains(row.msisdn);
    if (!(code & State::kLater)) {
        if (auto at = awaited.find(row.msisdn); at != awaited.end()) awaited.erase(at);
    } else if (row.number_ok && !row.repeats_valid) {
        awaited.emplace(row.msisdn);
    }
    return &row;
}

Result<void> scan_selection(CampaignDoc& doc, const std::vector<ColumnRec>& columns,
                            const std::function<void(const SelectionRow&)>& each_row, std::size_t numbers_held_up_to) {
    auto scan = SelectionScan::open(doc.conn, columns, numbers_held_up_to);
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
