#include "store/states.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/columns.h"
#include "store/connection.h"
#include "store/transaction.h"

namespace tolvix::store {

#define TOLVIX_FILTERED_TOKENS                                                                                     \
    "(SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.result = "    \
    "'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS (SELECT 1 FROM "  \
    "sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND so.result = "  \
    "'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled'))"

// The same rule as the state query's, but the filtered test looks up this row's own token: the expression
// serves a window of rows, and building the set of every filtered token would cost as much as the whole list.
const std::string_view kRowStateExpr =
    "CASE WHEN r.number_ok = 0 THEN 'invalid' WHEN r.block_reason IS NOT NULL THEN r.block_reason WHEN EXISTS "
    "(SELECT 1 FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.token = r.token AND "
    "sf.result = 'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS "
    "(SELECT 1 FROM sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND "
    "so.result = 'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled'))"
    " THEN 'filtered' WHEN EXISTS (SELECT 1 FROM recipients d WHERE d.msisdn = r.msisdn AND d.id < r.id AND "
    "d.number_ok = 1) THEN 'duplicate' ELSE 'ok' END";

const std::string_view kStateQuery =
    "SELECT rr.id AS id, CASE WHEN rr.number_ok = 0 THEN 'invalid' WHEN rr.block_reason IS NOT NULL THEN "
    "rr.block_reason WHEN rr.token IN " TOLVIX_FILTERED_TOKENS
    " THEN 'filtered' WHEN ROW_NUMBER() OVER (PARTITION BY rr.msisdn, rr.number_ok ORDER BY rr.id) > 1 THEN "
    "'duplicate' ELSE 'ok' END AS state FROM recipients rr";

#undef TOLVIX_FILTERED_TOKENS

const std::string_view kAlreadySent =
    "(r.sent_marked_at IS NOT NULL OR EXISTS (SELECT 1 FROM sending_recipients sr JOIN sendings s2 ON s2.id = "
    "sr.sending_id WHERE sr.token = r.token AND sr.result = 'ok' AND s2.kind IN ('real', 'legacy') AND s2.status "
    "<> 'cancelled' AND s2.id > COALESCE(r.sent_reset, 0)))";

const std::string_view kLastSent =
    "(SELECT COALESCE(MAX(r.sent_marked_at, MAX(COALESCE(s2.scheduled_for, s2.requested_at))), r.sent_marked_at, "
    "MAX(COALESCE(s2.scheduled_for, s2.requested_at))) FROM sending_recipients sr JOIN sendings s2 ON s2.id = "
    "sr.sending_id WHERE sr.token = r.token AND sr.result = 'ok' AND s2.kind IN ('real', 'legacy') AND s2.status "
    "<> 'cancelled' AND s2.id > COALESCE(r.sent_reset, 0))";

// The counts' invariants. While counts_cache.valid holds for this connection, the cached counts are those of
// the list as it was at the last count outside a transaction, and since then:
//   - temp.count_notes holds one entry per row id whose id, msisdn, number_ok, block_reason or token may have
//     changed, with the values the row had at that count (present = 0: no row had the id); the first note of
//     an id wins, so later changes of the row never overwrite what it was;
//   - temp.count_stale holds a row when a sending or a sending's result may have changed the filtered tokens;
//   - all nine triggers are in place. recount_later drops them and clears valid; a count that finds one
//     missing all the same reads every row again.
// The notes are taken and cleared only outside a transaction, so a rollback can never take back rows that the
// cache already counts; inside one the count adds the notes to the cached counts and keeps both. The one
// exception is a held count: it installs the triggers and clears the notes inside the transaction, and its
// counts become valid only when that transaction has committed (a rollback takes back the triggers and the
// cleared notes together, and the cache, never made valid, counts every row again). Appended counts taken
// outside a transaction stand as a count of every row would. Writes of many rows reach the held counts, the
// appended ones and recount_later only through a BulkCounts, which takes each step in its turn.
namespace {

constexpr std::string_view kFilteredTokens =
    "SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.result = "
    "'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS (SELECT 1 FROM "
    "sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND so.result = "
    "'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled')";

#define TOLVIX_NOTE_OLD                                                                                          \
    "INSERT INTO count_notes (id, present, msisdn, number_ok, block_reason, token) SELECT old.id, 1, "           \
    "old.msisdn, old.number_ok, old.block_reason, old.token WHERE NOT EXISTS (SELECT 1 FROM count_notes WHERE " \
    "id = old.id);"
#define TOLVIX_NOTE_STALE "INSERT INTO count_stale (id) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM count_stale);"

// No statement in a trigger can meet a constraint, so the conflict clause of the statement that fires it (an
// OR REPLACE, an OR ABORT) never applies to the notes.
constexpr std::string_view kInstallNotes =
    "CREATE TEMP TABLE IF NOT EXISTS count_notes (id INTEGER PRIMARY KEY, present INTEGER NOT NULL, msisdn, "
    "number_ok, block_reason, token);\n"
    "CREATE TEMP TABLE IF NOT EXISTS count_stale (id INTEGER PRIMARY KEY);\n"
    "DELETE FROM temp.count_notes;\n"
    "DELETE FROM temp.count_stale;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_ins AFTER INSERT ON main.recipients BEGIN\n"
    " INSERT INTO count_notes (id, present) SELECT new.id, 0 WHERE NOT EXISTS (SELECT 1 FROM count_notes WHERE id "
    "= new.id);\nEND;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_del AFTER DELETE ON main.recipients BEGIN\n " TOLVIX_NOTE_OLD
    "\nEND;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_upd AFTER UPDATE OF id, msisdn, number_ok, block_reason, token ON "
    "main.recipients WHEN old.id IS NOT new.id OR old.msisdn IS NOT new.msisdn OR old.number_ok IS NOT "
    "new.number_ok OR old.block_reason IS NOT new.block_reason OR old.token IS NOT new.token BEGIN\n " TOLVIX_NOTE_OLD
    "\n INSERT INTO count_notes (id, present) SELECT new.id, 0 WHERE new.id IS NOT old.id AND NOT EXISTS (SELECT 1 "
    "FROM count_notes WHERE id = new.id);\nEND;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_sending_ins AFTER INSERT ON main.sendings BEGIN " TOLVIX_NOTE_STALE
    " END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_sending_del AFTER DELETE ON main.sendings BEGIN " TOLVIX_NOTE_STALE
    " END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_sending_upd AFTER UPDATE OF id, kind, status ON main.sendings WHEN "
    "old.id IS NOT new.id OR old.kind IS NOT new.kind OR old.status IS NOT new.status BEGIN " TOLVIX_NOTE_STALE
    " END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_result_ins AFTER INSERT ON main.sending_recipients BEGIN "
    TOLVIX_NOTE_STALE " END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_result_del AFTER DELETE ON main.sending_recipients BEGIN "
    TOLVIX_NOTE_STALE " END;\n"
    "CREATE TEMP TRIGGER IF NOT EXISTS count_result_upd AFTER UPDATE OF sending_id, token, result ON "
    "main.sending_recipients WHEN old.sending_id IS NOT new.sending_id OR old.token IS NOT new.token OR "
    "old.result IS NOT new.result BEGIN " TOLVIX_NOTE_STALE " END;";

#undef TOLVIX_NOTE_OLD
#undef TOLVIX_NOTE_STALE

constexpr std::string_view kDropNotes =
    "DROP TRIGGER IF EXISTS temp.count_ins; DROP TRIGGER IF EXISTS temp.count_del; DROP TRIGGER IF EXISTS "
    "temp.count_upd; DROP TRIGGER IF EXISTS temp.count_sending_ins; DROP TRIGGER IF EXISTS temp.count_sending_del; "
    "DROP TRIGGER IF EXISTS temp.count_sending_upd; DROP TRIGGER IF EXISTS temp.count_result_ins; DROP TRIGGER IF "
    "EXISTS temp.count_result_del; DROP TRIGGER IF EXISTS temp.count_result_upd;";

constexpr std::string_view kNotesState =
    "SELECT (SELECT COUNT(*) FROM temp.sqlite_master WHERE type = 'trigger' AND name IN ('count_ins', 'count_del', "
    "'count_upd', 'count_sending_ins', 'count_sending_del', 'count_sending_upd', 'count_result_ins', "
    "'count_result_del', 'count_result_upd')) = 9, EXISTS (SELECT 1 FROM temp.count_notes), EXISTS (SELECT 1 FROM "
    "temp.count_stale)";

constexpr std::string_view kClearNotes = "DELETE FROM temp.count_notes; DELETE FROM temp.count_stale;";

constexpr std::string_view kReadNotes =
    "SELECT n.id, n.present, n.msisdn, n.number_ok, n.block_reason, n.token, r.id IS NOT NULL, r.msisdn, "
    "r.number_ok, r.block_reason, r.token FROM temp.count_notes n LEFT JOIN main.recipients r ON r.id = n.id";

constexpr std::string_view kRowsOfNumber =
    "SELECT id, number_ok, block_reason, token FROM main.recipients WHERE msisdn = ?1";

// Text keys looked up by view, so that reading a row copies nothing.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The filtered tokens as the cache keeps them: sorted, looked up by halving.
bool is_filtered(const std::vector<std::string>& filtered, std::string_view token) {
    auto at = std::lower_bound(filtered.begin(), filtered.end(), token,
                               [](const std::string& a, std::string_view b) { return a < b; });
    return at != filtered.end() && *at == token;
}

Result<std::vector<std::string>> read_filtered(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kFilteredTokens);
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<std::string> tokens;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) break;
        tokens.emplace_back(stmt->text_view(0));
    }
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    return tokens;
}

// What one row adds to the counts that its own values decide, which is all but ok and duplicate; true when the
// row is open to those two, which depend on the other rows of its number.
bool tally_row(RecipientCounts& counts, std::int64_t numberOk, std::optional<std::string_view> reason,
               bool filtered, std::int64_t sign) {
    counts.total += sign;
    if (numberOk == 0) {
        counts.invalid += sign;
        return false;
    }
    if (reason) {
        if (*reason == "blacklist") counts.blacklist += sign;
        else if (*reason == "bouncelist") counts.bouncelist += sign;
        return false;
    }
    if (filtered) {
        counts.filtered += sign;
        return false;
    }
    return true;
}

struct Ranked {
    std::int64_t numberOk;
    std::uint64_t key;
    std::int64_t id;
    bool open;  // no earlier-ranking state applies
};

struct RankedText {
    std::int64_t numberOk;
    std::size_t offset;
    std::size_t length;
    std::int64_t id;
    bool open;
};

// An ASCII digit text of at most 17 digits as one integer that keeps texts apart: leading zeros count through
// the length in the top bits.
std::optional<std::uint64_t> digits_key(std::string_view text) {
    if (text.size() > 17) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return (static_cast<std::uint64_t>(text.size()) << 59) | value;
}

struct FullCount {
    RecipientCounts counts;
    std::vector<std::string> filtered;
};

// The same counts as grouping the state query by state, computed from one sequential read of the list: the
// query's window walks the msisdn index with one random row lookup per row, which a large list cannot afford.
Result<FullCount> count_every_row(CampaignDoc& doc) {
    auto tokens = read_filtered(doc);
    if (!tokens) return fail(tokens.error());
    const TextSet filtered(tokens->begin(), tokens->end());

    // A row is a duplicate when a row with a smaller id has the same (number_ok, msisdn), whatever that row's
    // own state: the window of the state query numbers the rows so. Every row with a valid number is ranked
    // within its number; a number of up to 17 digits (every E.164 number) ranks as one integer.
    RecipientCounts counts;
    std::vector<Ranked> ranked;
    std::vector<RankedText> rankedText;
    std::string texts;
    auto stmt = doc.conn.cached("SELECT msisdn, number_ok, block_reason, token, id FROM recipients");
    if (!stmt) return fail(file_error(stmt.error()));
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) break;
        const std::int64_t numberOk = stmt->integer(1);
        std::optional<std::string_view> reason;
        if (!stmt->is_null(2)) reason = stmt->text_view(2);
        const bool open = tally_row(counts, numberOk, reason,
                                    numberOk != 0 && !reason && !filtered.empty() &&
                                        filtered.contains(stmt->text_view(3)),
                                    1);
        if (numberOk == 0) continue;
        const std::string_view msisdn = stmt->text_view(0);
        const std::int64_t id = stmt->integer(4);
        if (auto key = digits_key(msisdn)) {
            ranked.push_back({numberOk, *key, id, open});
        } else {
            rankedText.push_back({numberOk, texts.size(), msisdn.size(), id, open});
            texts += msisdn;
        }
    }
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return std::tie(a.numberOk, a.key, a.id) < std::tie(b.numberOk, b.key, b.id);
    });
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        if (!ranked[i].open) continue;
        const bool first = i == 0 || ranked[i - 1].numberOk != ranked[i].numberOk || ranked[i - 1].key != ranked[i].key;
        ++(first ? counts.ok : counts.duplicate);
    }
    auto text_of = [&](const RankedText& r) { return std::string_view(texts).substr(r.offset, r.length); };
    std::sort(rankedText.begin(), rankedText.end(), [&](const RankedText& a, const RankedText& b) {
        if (a.numberOk != b.numberOk) return a.numberOk < b.numberOk;
        if (int c = text_of(a).compare(text_of(b)); c != 0) return c < 0;
        return a.id < b.id;
    });
    for (std::size_t i = 0; i < rankedText.size(); ++i) {
        if (!rankedText[i].open) continue;
        const bool first = i == 0 || rankedText[i - 1].numberOk != rankedText[i].numberOk ||
                           text_of(rankedText[i - 1]) != text_of(rankedText[i]);
        ++(first ? counts.ok : counts.duplicate);
    }
    return FullCount{counts, std::move(*tokens)};
}

// One row of a number, as the ok and duplicate counts see it.
struct Member {
    std::int64_t id;
    std::int64_t numberOk;
    bool open;
};

// The ok and duplicate counts of one number's rows: within each number_ok, the row with the smallest id is ok
// when open, and every other open row is a duplicate.
void tally_number(RecipientCounts& counts, std::vector<Member>& rows, std::int64_t sign) {
    std::sort(rows.begin(), rows.end(),
              [](const Member& a, const Member& b) { return std::tie(a.numberOk, a.id) < std::tie(b.numberOk, b.id); });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].open) continue;
        const bool first = i == 0 || rows[i - 1].numberOk != rows[i].numberOk;
        (first ? counts.ok : counts.duplicate) += sign;
    }
}

struct Noted {
    std::int64_t id;
    bool was;
    std::string msisdn;
    std::int64_t numberOk = 0;
    std::optional<std::string> reason;
    std::string token;
};

// The cached counts moved by the noted rows: each noted row's old values are taken out and its current ones put
// in, and the ok and duplicate counts of every number a noted row had or has are taken again from that
// number's rows, as they are and as they were. None when there are more notes than looking them up is worth.
Result<std::optional<RecipientCounts>> count_noted(CampaignDoc& doc, const CampaignDoc::CountsCache& cache) {
    // Past a few per cent of the list, one sequential read costs less than a lookup per number.
    const std::size_t limit = std::max<std::size_t>(kBulkRows, static_cast<std::size_t>(cache.counts.total / 32));
    RecipientCounts counts = cache.counts;
    std::unordered_set<std::int64_t> noted;
    std::unordered_map<std::string, std::vector<Member>> before;  // by msisdn: the noted rows as they were
    {
        auto stmt = doc.conn.cached(kReadNotes);
        if (!stmt) return fail(file_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(file_error(row.error()));
            if (!*row) break;
            if (noted.size() == limit) return std::optional<RecipientCounts>();
            const std::int64_t id = stmt->integer(0);
            noted.insert(id);
            if (stmt->integer(1) != 0) {
                const std::int64_t numberOk = stmt->integer(3);
                std::optional<std::string_view> reason;
                if (!stmt->is_null(4)) reason = stmt->text_view(4);
                const bool filtered = is_filtered(cache.filtered, stmt->text_view(5));
                const bool open = tally_row(counts, numberOk, reason, filtered, -1);
                if (numberOk != 0) before[std::string(stmt->text_view(2))].push_back({id, numberOk, open});
            }
            if (stmt->integer(6) != 0) {
                const std::int64_t numberOk = stmt->integer(8);
                std::optional<std::string_view> reason;
                if (!stmt->is_null(9)) reason = stmt->text_view(9);
                tally_row(counts, numberOk, reason, is_filtered(cache.filtered, stmt->text_view(10)), 1);
                if (numberOk != 0) before.try_emplace(std::string(stmt->text_view(7)));
            }
        }
    }
    auto stmt = doc.conn.cached(kRowsOfNumber);
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<Member> now;
    for (auto& [msisdn, was] : before) {
        now.clear();
        if (auto bound = stmt->bind(1, msisdn); !bound) return fail(file_error(bound.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(file_error(row.error()));
            if (!*row) break;
            const std::int64_t numberOk = stmt->integer(1);
            if (numberOk == 0) continue;
            const std::int64_t id = stmt->integer(0);
            const bool open = stmt->is_null(2) && !is_filtered(cache.filtered, stmt->text_view(3));
            now.push_back({id, numberOk, open});
            if (!noted.contains(id)) was.push_back(now.back());
        }
        stmt->reset();
        tally_number(counts, now, 1);
        tally_number(counts, was, -1);
    }
    return std::optional<RecipientCounts>(counts);
}

struct NotesState {
    bool complete;  // every trigger in place
    bool notes;
    bool stale;
};

std::optional<NotesState> notes_state(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kNotesState);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return NotesState{stmt->integer(0) != 0, stmt->integer(1) != 0, stmt->integer(2) != 0};
}

struct FromCache {
    RecipientCounts counts;
    bool moved;  // notes were counted, and go once the counts are kept
};

// The cached counts with the changes noted since, or none when only a full count will do.
Result<std::optional<FromCache>> count_from_cache(CampaignDoc& doc) {
    auto& cache = doc.counts_cache;
    if (!cache.valid || cache.connection != doc.conn.serial()) return std::nullopt;
    auto state = notes_state(doc);
    if (!state || !state->complete) return std::nullopt;
    if (!state->notes && !state->stale) return FromCache{cache.counts, false};
    // Sendings change the counts only through the filtered tokens; when those changed, every row may have.
    if (state->stale) {
        auto filtered = read_filtered(doc);
        if (!filtered) return fail(filtered.error());
        if (*filtered != cache.filtered) return std::nullopt;
    }
    auto counted = count_noted(doc, cache);
    if (!counted) return fail(counted.error());
    if (!*counted) return std::nullopt;
    return FromCache{**counted, true};
}

}  // namespace

Result<RecipientCounts> count_states(CampaignDoc& doc) {
    auto& cache = doc.counts_cache;
    const bool keeps = !doc.conn.in_transaction();
    auto counted = count_from_cache(doc);
    if (!counted) return fail(counted.error());
    if (*counted) {
        if (keeps && (*counted)->moved) {
            if (doc.conn.exec_unseen(kClearNotes)) cache.counts = (*counted)->counts;
            else cache.valid = false;
        }
        return (*counted)->counts;
    }
    // Noting from here, before the rows are read: nothing else writes meanwhile, the document lock being held.
    bool noting = false;
    if (keeps) {
        cache.valid = false;
        noting = doc.conn.exec_unseen(kInstallNotes).has_value();
    }
    auto full = count_every_row(doc);
    if (!full) return fail(full.error());
    if (noting) cache = {doc.conn.serial(), true, full->counts, std::move(full->filtered)};
    return full->counts;
}

void AppendedNumbers::add(bool valid, std::string_view msisdn) {
    is_valid_.push_back(valid);
    if (!valid) {
        ++invalid_;
        return;
    }
    if (auto key = digits_key(msisdn)) valid_.push_back(*key);
    else keyed_ = false;
}

void AppendedNumbers::block(std::size_t row, std::string_view reason) { blocks_.emplace_back(row, reason); }

namespace {

// For a write that counts inside its own transaction and commits it (the import, for its report): the same
// counts, and the noting starts with them inside the transaction. keep_held_counts, called once that transaction
// has committed, makes them the cached counts; a transaction that rolls back takes the noting with it, and
// nothing is kept.
Result<RecipientCounts> count_states_held(CampaignDoc& doc) {
    if (!doc.conn.in_transaction()) return count_states(doc);
    auto& cache = doc.counts_cache;
    cache.held = false;
    auto counted = count_from_cache(doc);
    if (!counted) return fail(counted.error());
    // The notes stay for the next count outside the transaction.
    if (*counted) return (*counted)->counts;
    cache.valid = false;
    const bool noting = doc.conn.exec_unseen(kInstallNotes).has_value();
    auto full = count_every_row(doc);
    if (!full) return fail(full.error());
    if (noting) cache = {doc.conn.serial(), false, full->counts, std::move(full->filtered), true};
    return full->counts;
}

void keep_held_counts(CampaignDoc& doc) {
    auto& cache = doc.counts_cache;
    // Still inside a transaction, the one that held them was a savepoint of a caller's, which may yet roll back.
    if (!cache.held || doc.conn.in_transaction() || cache.connection != doc.conn.serial()) return;
    cache.held = false;
    cache.valid = true;
}

}  // namespace

Result<std::optional<RecipientCounts>> BulkCounts::hold_appended_counts(CampaignDoc& doc, AppendedNumbers appended) {
    auto& cache = doc.counts_cache;
    cache.held = false;
    if (!appended.keyed_) return std::optional<RecipientCounts>();
    // A new row's token is its own, but the rule is the state query's: any filtered token, and the rows decide.
    auto filtered = read_filtered(doc);
    if (!filtered) return fail(filtered.error());
    if (!filtered->empty()) return std::optional<RecipientCounts>();
    RecipientCounts counts;
    counts.invalid = appended.invalid_;
    auto& keys = appended.valid_;
    counts.total = appended.invalid_ + static_cast<std::int64_t>(keys.size());
    if (appended.blocks_.empty()) {
        // No row is marked nor filtered: every valid row is ok when it is the first of its number, else a
        // duplicate.
        std::sort(keys.begin(), keys.end());
        const auto distinct = static_cast<std::int64_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
        counts.ok = distinct;
        counts.duplicate = static_cast<std::int64_t>(keys.size()) - distinct;
    } else {
        // A blocked row counts under its reason (an invalid one stays invalid), yet its number still makes the
        // later rows of that number duplicates.
        std::vector<std::optional<std::string_view>> reasons(appended.is_valid_.size());
        for (const auto& [row, reason] : appended.blocks_)
            if (row < reasons.size()) reasons[row] = reason;
        struct Keyed {
            std::uint64_t key;
            std::size_t row;
            bool open;
        };
        std::vector<Keyed> rows;
        rows.reserve(keys.size());
        for (std::size_t row = 0, k = 0; row < appended.is_valid_.size(); ++row) {
            if (!appended.is_valid_[row]) continue;
            const auto& reason = reasons[row];
            if (reason && *reason == "blacklist") ++counts.blacklist;
            else if (reason && *reason == "bouncelist") ++counts.bouncelist;
            rows.push_back({keys[k++], row, !reason});
        }
        std::sort(rows.begin(), rows.end(),
                  [](const Keyed& a, const Keyed& b) { return std::tie(a.key, a.row) < std::tie(b.key, b.row); });
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].open) continue;
            const bool first = i == 0 || rows[i - 1].key != rows[i].key;
            ++(first ? counts.ok : counts.duplicate);
        }
    }
    cache.valid = false;
    const bool inside = doc.conn.in_transaction();
    if (doc.conn.exec_unseen(kInstallNotes)) cache = {doc.conn.serial(), !inside, counts, {}, inside};
    return std::optional<RecipientCounts>(counts);
}

void recount_later(CampaignDoc& doc) {
    doc.counts_cache.valid = false;
    doc.counts_cache.held = false;
    // Should the triggers stay, they only go on noting rows that the next count reads anyway.
    (void)doc.conn.exec(kDropNotes);
}

BulkCounts::BulkCounts(CampaignDoc& doc, std::uint64_t rows) : doc_(&doc) { add_rows(rows); }

Result<BulkCounts> BulkCounts::counted(CampaignDoc& doc) {
    auto before = count_states(doc);
    if (!before) return Error(std::move(before.error()));
    BulkCounts out(doc);
    out.before_ = *before;
    // Into an empty list the writer knows the counts as it writes: no need to read a million rows back.
    if (before->total == 0) out.appended_.emplace();
    return out;
}

BulkCounts::BulkCounts(BulkCounts&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)), rows_(other.rows_), before_(std::move(other.before_)),
      appended_(std::move(other.appended_)), held_(std::exchange(other.held_, false)) {}

BulkCounts::~BulkCounts() {
    // Counts held in a transaction that never committed count nothing: they may never become the cache's.
    if (doc_ && held_) doc_->counts_cache.held = false;
}

void BulkCounts::add_rows(std::uint64_t rows) {
    const bool bulk = rows_ > kBulkRows;
    rows_ = rows > kAnySize - rows_ ? kAnySize : rows_ + rows;
    if (!bulk && rows_ > kBulkRows) recount_later(*doc_);
}

void BulkCounts::block(std::size_t row, std::string_view reason) {
    if (appended_) appended_->block(row, reason);
}

Result<RecipientCounts> BulkCounts::after() {
    if (appended_) {
        AppendedNumbers appended = std::move(*appended_);
        appended_.reset();
        auto held = hold_appended_counts(*doc_, std::move(appended));
        if (!held) return Error(std::move(held.error()));
        if (*held) {
            held_ = doc_->conn.in_transaction();
            return **held;
        }
    }
    auto counted = count_states_held(*doc_);
    if (counted) held_ = doc_->conn.in_transaction();
    return counted;
}

Result<void> BulkCounts::commit(Transaction& transaction) {
    if (auto committed = transaction.commit(); !committed) return committed;
    keep_held_counts(*doc_);
    held_ = false;
    return {};
}

results::RecipientSql recipient_sql() { return {&cell_name, kAlreadySent}; }

}  // namespace tolvix::store
