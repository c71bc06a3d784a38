#include "store/states.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "store/columns.h"
#include "store/connection.h"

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

namespace {

constexpr std::string_view kFilteredTokens =
    "SELECT sf.token FROM sending_recipients sf JOIN sendings s3 ON s3.id = sf.sending_id WHERE sf.result = "
    "'filtered' AND s3.kind = 'real' AND s3.status NOT IN ('cancelled', 'error') AND NOT EXISTS (SELECT 1 FROM "
    "sending_recipients so JOIN sendings s4 ON s4.id = so.sending_id WHERE so.token = sf.token AND so.result = "
    "'ok' AND s4.kind IN ('real', 'legacy') AND s4.status <> 'cancelled')";

// Text keys looked up by view, so that reading a row copies nothing.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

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

}  // namespace

// The same counts as grouping the state query by state, computed from one sequential read of the list: the
// query's window walks the msisdn index with one random row lookup per row, which a large list cannot afford
// after every change.
Result<RecipientCounts> count_states(CampaignDoc& doc) {
    // Every change to rows or sendings moves the connection's change count, so an unchanged count means
    // unchanged states. A rollback undoes rows without moving the count: nothing counted inside an open
    // transaction is kept.
    const std::int64_t changes = doc.conn.total_changes();
    const bool cacheable = !doc.conn.in_transaction();
    if (cacheable && doc.counts_cache.connection == doc.conn.serial() && doc.counts_cache.changes == changes)
        return doc.counts_cache.counts;

    TextSet filtered;
    {
        auto stmt = doc.conn.cached(kFilteredTokens);
        if (!stmt) return fail(file_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(file_error(row.error()));
            if (!*row) break;
            filtered.emplace(stmt->text_view(0));
        }
    }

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
        ++counts.total;
        const std::int64_t numberOk = stmt->integer(1);
        if (numberOk == 0) {
            ++counts.invalid;
            continue;
        }
        bool open = false;
        if (!stmt->is_null(2)) {
            std::string_view reason = stmt->text_view(2);
            if (reason == "blacklist") ++counts.blacklist;
            else if (reason == "bouncelist") ++counts.bouncelist;
        } else if (!filtered.empty() && filtered.contains(stmt->text_view(3))) {
            ++counts.filtered;
        } else {
            open = true;
        }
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
    if (cacheable) doc.counts_cache = {doc.conn.serial(), changes, counts};
    return counts;
}

results::RecipientSql recipient_sql() { return {&cell_name, kAlreadySent}; }

}  // namespace tolvix::store
