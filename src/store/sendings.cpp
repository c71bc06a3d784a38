/*
 * Records a campaign's sendings in SQLite and merges into one database the sendings, statuses,
 * replies, marks and resets held by another copy of it. A request starts as a pending row holding
 * its intent, a JSON array of recipient tokens; an outcome closes it, and
 * finish_abandoned_sendings settles rows whose process ended before that. Merging attaches the
 * other copy as "other", pairs its rows with this copy's, then moves everything through that
 * pairing, kept in temp tables. Throughout, the owner on a pending row, taken from the working
 * file's name, decides whether this copy may settle it or must respect it as another's.
 */
#include "store/sendings.h"

#include <sqlite3.h>

#include <span>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "store/connection.h"
#include "store/schema/schema.h"
#include "store/states.h"
#include "store/transaction.h"
#include "store/undo/undo.h"

namespace tolvix::store {

namespace {

// Counts recipients still in the campaign, so a sending whose recipients have all been removed
// gives 0. Status is not tested: a pending real sending counts as soon as 'ok' rows are recorded
// under it. Tests are left out.
constexpr std::string_view kHasSendings =
    "SELECT COUNT(DISTINCT r.id) FROM recipients r JOIN sending_recipients sr ON sr.token = r.token "
    "JOIN sendings s ON s.id = sr.sending_id WHERE s.kind IN ('real', 'legacy') AND sr.result = 'ok'";
// MAX over no matching row still yields one row, holding NULL, which last_sending_time turns into
// an empty optional. The times are compared as text, so they must share one sortable format.
constexpr std::string_view kLastSending =
    "SELECT MAX(requested_at) FROM sendings WHERE kind IN ('real', 'legacy') AND requested_at <> ''";

// The highest id stands for the latest test. Pending tests and those that ended in another status
// are passed over, so an older successful test may answer.
constexpr std::string_view kLastTestText =
    "SELECT json_extract(snapshot, '$.text') FROM sendings WHERE kind = 'test' AND status IN ('sent', 'scheduled') "
    "ORDER BY id DESC LIMIT 1";
// A row without a group is listed as its own group. The last column is 1 for a pending row of
// another copy; IS NOT rather than <> makes a pending row without an owner give 1 too, where <>
// would give NULL.
constexpr std::string_view kListSendings =
    "SELECT id, COALESCE(group_id, id), kind, campaign_name, api_sending_id, status, requested_at, scheduled_for, "
    "nb_requested, nb_ok, nb_invalid, nb_filtered, total_cost, error, batch_index, batch_count, statuses_at, status = "
    "'pending' AND owner IS NOT ?1 FROM sendings ORDER BY id DESC";

// The schema name is fixed because the statements below spell it out as "other."; one connection
// can therefore hold one such copy at a time.
constexpr std::string_view kAttachOther = "ATTACH DATABASE ?1 AS other";
constexpr std::string_view kDetachOther = "DETACH DATABASE other";
// The carry's own bookkeeping: which sending of the other copy is which here (and whether its results come
// with it), the recipients that may count as sent only since (and why), the other copy's resets as they read
// here.
constexpr std::string_view kCarryTables =
    "CREATE TEMP TABLE IF NOT EXISTS carried_ids (other_id INTEGER PRIMARY KEY, own_id INTEGER NOT NULL, results "
    "INTEGER NOT NULL); DELETE FROM temp.carried_ids; "
    "CREATE TEMP TABLE IF NOT EXISTS newly_sent (token TEXT PRIMARY KEY, why INTEGER NOT NULL) WITHOUT ROWID; "
    "DELETE FROM temp.newly_sent; "
    "CREATE TEMP TABLE IF NOT EXISTS reset_map (other_reset INTEGER PRIMARY KEY, own_reset INTEGER); "
    "DELETE FROM temp.reset_map";
// The temp tables live as long as the connection, so a carry empties them at its end as well as at
// its start.
constexpr std::string_view kClearCarryTables =
    "DELETE FROM temp.carried_ids; DELETE FROM temp.newly_sent; DELETE FROM temp.reset_map";
// The order by id is needed by pair_sendings: the first request of a group must be met before the
// others, which look up its new id. The columns are read by position there.
constexpr std::string_view kOtherSendings =
    "SELECT id, group_id, kind, campaign_name, requested_at, batch_index, scheduled_for, nb_requested, api_sending_id, "
    "token, owner, status FROM other.sendings ORDER BY id";
// The token names one sending in every copy; the service's sending id names one request and nothing else (two
// requests of one send, or of two copies' sends in the same second, share every other value). Those values
// only pair rows that have neither. A row already paired is never paired twice.
constexpr std::string_view kSameSending =
    "SELECT id, owner, status FROM main.sendings WHERE ((?8 IS NOT NULL AND token = ?8) OR (?7 IS NOT NULL AND "
    "api_sending_id = ?7) OR (?8 IS NULL AND ?7 IS NULL AND token IS NULL AND api_sending_id IS NULL AND kind = ?1 "
    "AND campaign_name = ?2 AND requested_at = ?3 AND batch_index IS ?4 AND scheduled_for IS ?5 AND nb_requested = "
    "?6)) AND id NOT IN (SELECT own_id FROM temp.carried_ids) ORDER BY token IS ?8 DESC, id LIMIT 1";
// The id is not copied, since the same number may already name another sending here; SQLite
// assigns a new one. For the same reason group_id comes translated in ?2, or NULL when the row is
// to become its own group.
constexpr std::string_view kCarrySending =
    "INSERT INTO main.sendings (group_id, kind, campaign_name, api_sending_id, status, requested_at, scheduled_for, "
    "batch_index, batch_count, nb_requested, nb_ok, nb_invalid, nb_filtered, total_cost, snapshot, error, statuses_at, "
    "token, owner, intent) SELECT ?2, kind, campaign_name, api_sending_id, status, requested_at, scheduled_for, "
    "batch_index, batch_count, nb_requested, nb_ok, nb_invalid, nb_filtered, total_cost, snapshot, error, statuses_at, "
    "token, owner, intent FROM other.sendings WHERE id = ?1";
// A second statement, because the new row's id is not known until it has been inserted.
constexpr std::string_view kOwnGroup = "UPDATE main.sendings SET group_id = id WHERE id = ?1";
// A pending row given the outcome of the same sending: its values, and its results in place of its intent's.
constexpr std::string_view kTakeOutcome =
    "UPDATE main.sendings SET (api_sending_id, status, batch_count, nb_requested, nb_ok, nb_invalid, nb_filtered, "
    "total_cost, snapshot, error, statuses_at, intent) = (SELECT api_sending_id, status, batch_count, nb_requested, "
    "nb_ok, nb_invalid, nb_filtered, total_cost, snapshot, error, statuses_at, intent FROM other.sendings WHERE id = ?1) "
    "WHERE id = ?2";
// Clears what was recorded from the intent before kCarryResults runs. That statement ignores a row
// that clashes with an existing one, so an intent's provisional 'ok' would otherwise win over the
// real result.
constexpr std::string_view kDropResults = "DELETE FROM main.sending_recipients WHERE sending_id = ?1";
// Two pending rows of one sending: what either knows. Only when the other knows more, so that a take-in of
// what this copy already holds changes nothing.
constexpr std::string_view kFillPending =
    "UPDATE main.sendings SET api_sending_id = COALESCE(main.sendings.api_sending_id, o.api_sending_id), error = "
    "COALESCE(main.sendings.error, o.error), intent = COALESCE(main.sendings.intent, o.intent) FROM "
    "(SELECT api_sending_id, error, intent FROM other.sendings WHERE id = ?1) AS o WHERE main.sendings.id = ?2 AND "
    "((main.sendings.api_sending_id IS NULL AND o.api_sending_id IS NOT NULL) OR (main.sendings.error IS NULL AND "
    "o.error IS NOT NULL) OR (main.sendings.intent IS NULL AND o.intent IS NOT NULL))";
// Besides driving the joins below, own_id here is what kSameSending excludes, so a row must be
// noted before the next one of the other copy is looked up.
constexpr std::string_view kNoteCarried = "INSERT OR REPLACE INTO temp.carried_ids (other_id, own_id, results) VALUES (?1, ?2, ?3)";
// The join replaces the other copy's sending id by this copy's. Sendings noted with results = 0
// are paired but bring no results.
constexpr std::string_view kCarryResults =
    "INSERT OR IGNORE INTO main.sending_recipients (sending_id, token, phone, result, reason, cost) "
    "SELECT m.own_id, o.token, o.phone, o.result, o.reason, o.cost FROM other.sending_recipients o "
    "JOIN temp.carried_ids m ON m.other_id = o.sending_id WHERE m.results";
// Unlike the results, statuses come for every noted sending, this copy's own included: another
// copy may have fetched them. A status already here is kept as it is.
constexpr std::string_view kCarryStatuses =
    "INSERT OR IGNORE INTO main.statuses (sending_id, token, state, code, label, sent_at, updated_at) "
    "SELECT m.own_id, o.token, o.state, o.code, o.label, o.sent_at, o.updated_at FROM other.statuses o "
    "JOIN temp.carried_ids m ON m.other_id = o.sending_id";
constexpr std::string_view kCarryReplies =
    "INSERT OR IGNORE INTO main.replies (sending_id, token, from_number, message, received_at) "
    "SELECT m.own_id, o.token, o.from_number, o.message, o.received_at FROM other.replies o "
    "JOIN temp.carried_ids m ON m.other_id = o.sending_id";
// The pending rows of another owner that the file no longer holds, or of the other copy itself that it no
// longer holds: ?1 the other copy is the file, ?2 this copy's owner, ?3 the owners whose sendings the other copy
// holds as they stand (a JSON array).
#define TOLVIX_FINISHED_ELSEWHERE                                                                                  \
    "SELECT id FROM main.sendings WHERE status = 'pending' AND owner IS NOT NULL AND id NOT IN (SELECT own_id FROM " \
    "temp.carried_ids) AND ((?1 AND owner IS NOT ?2) OR owner IN (SELECT value FROM json_each(?3)))"
// The sendings go last because the other three deletes find their rows through them; deleted
// first, they would leave results, statuses and replies that nothing selects any more. A row
// without an owner is not touched, and with ?1 = 0 and ?3 = [] nothing matches.
constexpr std::string_view kDropFinishedElsewhere[] = {
    "DELETE FROM main.sending_recipients WHERE sending_id IN (" TOLVIX_FINISHED_ELSEWHERE ")",
    "DELETE FROM main.statuses WHERE sending_id IN (" TOLVIX_FINISHED_ELSEWHERE ")",
    "DELETE FROM main.replies WHERE sending_id IN (" TOLVIX_FINISHED_ELSEWHERE ")",
    "DELETE FROM main.sendings WHERE id IN (" TOLVIX_FINISHED_ELSEWHERE ")",
};
#undef TOLVIX_FINISHED_ELSEWHERE

// The recipients of this campaign that nothing here counts as sent yet and that the other copy's sendings or
// marks may make count as sent, by cause: 1 a finished sending reached them, 2 a pending one holds them (?1:
// this copy's owner, whose own pending rows are its own business), 3 a mark.
constexpr std::string_view kMaybeReached =
    "INSERT OR IGNORE INTO temp.newly_sent (token, why) SELECT r.token, 1 FROM main.recipients r WHERE r.token IN "
    "(SELECT o.token FROM other.sending_recipients o JOIN other.sendings s ON s.id = o.sending_id WHERE o.result = "
    "'ok' AND s.kind IN ('real', 'legacy') AND s.status NOT IN ('cancelled', 'pending')) AND NOT ";
// A held recipient can be known from a recorded result row or from the intent alone, hence both
// sources. The text stops at NOT: kAlreadySent is appended when it is run, and relies on
// recipients being named r.
constexpr std::string_view kMaybeHeld =
    "INSERT OR IGNORE INTO temp.newly_sent (token, why) SELECT r.token, 2 FROM main.recipients r WHERE r.token IN "
    "(SELECT o.token FROM other.sending_recipients o JOIN other.sendings s ON s.id = o.sending_id WHERE o.result = "
    "'ok' AND s.kind = 'real' AND s.status = 'pending' AND s.owner IS NOT ?1 UNION ALL SELECT j.value FROM "
    "other.sendings s, json_each(s.intent) j WHERE s.kind = 'real' AND s.status = 'pending' AND s.intent IS NOT NULL "
    "AND s.owner IS NOT ?1) AND NOT ";
// Takes the other copy's marks without weighing them against a reset here. A mark that kCarryMarks
// then refuses is sorted out by count_now_sent, which tests again after the writes.
constexpr std::string_view kMaybeMarked =
    "INSERT OR IGNORE INTO temp.newly_sent (token, why) SELECT r.token, 3 FROM main.recipients r WHERE r.token IN "
    "(SELECT token FROM other.recipients WHERE sent_marked_at IS NOT NULL) AND NOT ";
// Ends on WHERE so that kAlreadySent can follow, this time without NOT: the recipients noted as
// not sent before the carry that count as sent after it.
constexpr std::string_view kNowSent =
    "SELECT n.why, COUNT(*) FROM temp.newly_sent n JOIN main.recipients r ON r.token = n.token WHERE ";

// A mark of the other copy is carried unless a reset here came after it (its row changed since).
constexpr std::string_view kCarryMarks =
    "UPDATE main.recipients AS r SET sent_marked_at = o.sent_marked_at FROM other.recipients AS o WHERE o.token = "
    "r.token AND o.sent_marked_at IS NOT NULL AND r.sent_marked_at IS NULL AND NOT (r.sent_reset IS NOT NULL AND "
    "r.updated_at > o.sent_marked_at)";
// A reset of the other copy covers its sendings up to its threshold; here it covers the longest run of this
// copy's sendings, from the first, that are all among those: a sending only this copy knows is never reset by
// another's hand. A mark here older than that reset goes with it.
constexpr std::string_view kResetThresholds =
    "INSERT OR IGNORE INTO temp.reset_map (other_reset) SELECT DISTINCT sent_reset FROM other.recipients WHERE "
    "sent_reset IS NOT NULL AND sent_marked_at IS NULL";
// Finds the first sending here that is not paired with one the reset covers, and stops just before
// it. With sendings 1, 2, 3 here, 1 and 2 paired with 10 and 11, and a reset at 11, sending 3 is
// the first not covered, so the threshold is 2. If all three are covered it is the highest id, 3;
// if sending 1 is already uncovered it is 0, which resets nothing.
constexpr std::string_view kMapResets =
    "UPDATE temp.reset_map SET own_reset = COALESCE((SELECT MIN(s.id) - 1 FROM main.sendings s WHERE NOT EXISTS "
    "(SELECT 1 FROM temp.carried_ids m WHERE m.own_id = s.id AND m.other_id <= reset_map.other_reset)), (SELECT "
    "COALESCE(MAX(id), 0) FROM main.sendings))";
// The threshold can rise but not fall: with 5 here and 2 mapped, 5 stays. COALESCE is needed
// because SQLite's two-argument MAX gives NULL if either value is NULL. The last condition leaves
// out rows that would not change, so that they do not count as changes.
constexpr std::string_view kCarryResets =
    "UPDATE main.recipients AS r SET sent_reset = MAX(COALESCE(r.sent_reset, 0), m.own_reset), sent_marked_at = CASE "
    "WHEN r.sent_marked_at < o.updated_at THEN NULL ELSE r.sent_marked_at END FROM other.recipients AS o JOIN "
    "temp.reset_map AS m ON m.other_reset = o.sent_reset WHERE o.token = r.token AND o.sent_marked_at IS NULL AND "
    "(m.own_reset > COALESCE(r.sent_reset, 0) OR r.sent_marked_at < o.updated_at)";

// The intents of other copies' pending sendings, as rows of those sendings, once each.
constexpr std::string_view kRecordIntents =
    "INSERT OR IGNORE INTO main.sending_recipients (sending_id, token, phone, result, reason, cost) SELECT s.id, "
    "r.token, r.msisdn, 'ok', NULL, NULL FROM main.sendings s, json_each(s.intent) j, main.recipients r WHERE r.token "
    "= j.value AND s.status = 'pending' AND s.kind = 'real' AND s.intent IS NOT NULL AND s.owner IS NOT ?1 AND NOT "
    "EXISTS (SELECT 1 FROM main.sending_recipients c WHERE c.sending_id = s.id)";
// The number of intent entries that record_other_intents may have to write, used to size the bulk
// write beforehand. COALESCE covers the case of no such row, where SUM gives NULL.
constexpr std::string_view kIntentSize =
    "SELECT COALESCE(SUM(json_array_length(intent)), 0) FROM main.sendings WHERE status = 'pending' AND kind = 'real' "
    "AND intent IS NOT NULL AND owner IS NOT ?1";

// An absent text is bound as SQL NULL, not as an empty string; the IS NULL tests on token, owner,
// error and intent depend on that difference.
sqlite::Value text_or_null(const std::optional<std::string>& text) {
    return text ? sqlite::Value(*text) : sqlite::Value();
}

// For statements of the open campaign, taken from the connection's cache. The values are bound in
// order to ?1, ?2 and so on, so an array passed here must follow the numbering in its SQL.
Result<void> run_one(CampaignDoc& doc, std::string_view sql, std::span<const sqlite::Value> values) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_all(values); !bound) return fail(file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
    return {};
}

}  // namespace

Result<bool> has_sendings(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kHasSendings);
    if (!stmt) return std::unexpected(file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(file_error(row.error()));
    return *row && stmt->integer(0) > 0;
}

Result<std::optional<std::string>> last_sending_time(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kLastSending);
    if (!stmt) return std::unexpected(file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(file_error(row.error()));
    if (!*row) return std::optional<std::string>();
    return stmt->optional_text(0);
}

// The optional is empty both when there is no such test and when the test's snapshot holds no
// text.
Result<std::optional<std::string>> last_test_text(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kLastTestText);
    if (!stmt) return std::unexpected(file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(file_error(row.error()));
    if (!*row) return std::optional<std::string>();
    return stmt->optional_text(0);
}

// The file name without its last extension: "dir/ab12.db" gives "ab12". The name is the identity,
// so a working file that is renamed sees its earlier pending rows as another copy's.
std::string owner_of(const std::filesystem::path& work_path) { return work_path.stem().string(); }

namespace {

// One JSON array instead of a list of placeholders, so the SQL stays the same for any number of
// owners. No owners gives [], from which json_each returns no row.
std::string owners_json(const std::vector<std::string>& owners) { return nlohmann::json(owners).dump(); }

// One carry's statements, run on the connection written into. `doc` is the open campaign when that is what is
// written: its recipients' marks are then no step of the history, and a write of many results stops the
// counts' noting first.
class Carry {
public:
    Carry(sqlite::Connection& conn, CampaignDoc* doc, const CarrySides& sides) : conn_(conn), doc_(doc), sides_(sides) {}

    // The order of the steps carries the meaning. Who might newly count as sent is noted before
    // the first write, since it is defined by what did not count until then; the counting comes
    // after the last write, and before the temp tables it reads are emptied.
    Result<Carried> run() {
        if (auto made = conn_.exec_unseen(kCarryTables); !made) return fail(file_error(made.error()));
        // Only the open campaign tells its user what now counts as sent; a copy of the file is only written.
        if (doc_)
            if (auto counted = note_maybe_sent(); !counted) return Error(counted.error());
        // Fills temp.carried_ids, through which the next three statements translate sending ids;
        // run before it, they would copy nothing.
        if (auto paired = pair_sendings(); !paired) return Error(paired.error());
        for (auto sql : {kCarryResults, kCarryStatuses, kCarryReplies})
            if (auto done = write(sql, {}); !done) return Error(done.error());
        // Bound to ?1, ?2 and ?3 of each delete. They run after the pairing because a pending row
        // the other copy still holds is spared by being in carried_ids.
        const sqlite::Value drop[] = {std::int64_t{sides_.from_file}, text_or_null(sides_.into_owner),
                                      owners_json(sides_.from_owners)};
        for (auto sql : kDropFinishedElsewhere)
            if (auto done = write(sql, drop); !done) return Error(done.error());
        // Comes after the deletes: a row about to go is paired with nothing, and kMapResets would
        // stop the reset's range in front of it.
        if (auto marked = carry_marks(); !marked) return Error(marked.error());
        // Without a known owner, this copy's own pending rows could not be told from the others',
        // so no intent is recorded. It precedes the counting so that the recipients held by
        // pending sendings are seen as sent there.
        if (sides_.into_owner)
            if (auto recorded = record(kRecordIntents, *sides_.into_owner); !recorded) return Error(recorded.error());
        if (doc_)
            if (auto counted = count_now_sent(); !counted) return Error(counted.error());
        if (auto cleared = conn_.exec_unseen(kClearCarryTables); !cleared) return fail(file_error(cleared.error()));
        return out_;
    }

private:
    // Runs one statement and adds its rows to the total reported to the caller. The count is read
    // straight after the run, because the next write on the connection replaces it. Rows skipped
    // by OR IGNORE are not in it, so repeating a carry does not inflate the total with them.
    Result<void> write(std::string_view sql, std::span<const sqlite::Value> values) {
        auto stmt = conn_.prepare(sql);
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind_all(values); !bound) return fail(file_error(bound.error()));
        if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
        out_.changes += sqlite3_changes64(conn_.raw());
        return {};
    }
    // The same as write() but for the temp tables: their rows are no change to the campaign, so
    // out_.changes is left alone.
    Result<void> bookkeep(std::string_view sql, std::span<const sqlite::Value> values) {
        auto stmt = conn_.prepare(sql);
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind_all(values); !bound) return fail(file_error(bound.error()));
        if (auto ran = conn_.run_unseen(*stmt); !ran) return fail(file_error(ran.error()));
        return {};
    }
    // A write of the recipients table: in the open campaign, outside the history's steps.
    Result<void> write_recipients(std::string_view sql) {
        // With no campaign open on this connection there is no history to keep the write out of,
        // and the plain path does.
        if (!doc_) return write(sql, {});
        auto changed = undo::unlogged_update(*doc_, [&]() -> Result<std::uint64_t> {
            auto stmt = conn_.prepare(sql);
            if (!stmt) return fail(file_error(stmt.error()));
            if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
            return static_cast<std::uint64_t>(sqlite3_changes64(conn_.raw()));
        });
        if (!changed) return Error(changed.error());
        // This path does not go through write(), so the rows it changed are added here.
        out_.changes += static_cast<std::int64_t>(*changed);
        return {};
    }
    Result<void> record(std::string_view sql, const std::string& owner) {
        const sqlite::Value values[] = {owner};
        return write(sql, values);
    }

    // The order of the three gives the precedence. The token is the primary key and later inserts
    // are ignored, so a recipient that is both reached by a finished sending and marked in the
    // other copy is noted once, with cause 1.
    Result<void> note_maybe_sent() {
        const std::string already(kAlreadySent);
        const sqlite::Value owner[] = {text_or_null(sides_.into_owner)};
        if (auto done = bookkeep(std::string(kMaybeReached) + already, {}); !done) return done;
        if (auto done = bookkeep(std::string(kMaybeHeld) + already, owner); !done) return done;
        return bookkeep(std::string(kMaybeMarked) + already, {});
    }
    // Tests the noted recipients again now that everything is written. If 5 were noted for a mark
    // and 2 of those marks were refused because of a later reset here, 3 are counted. A cause
    // without any recipient returns no row, and its field keeps its initial value.
    Result<void> count_now_sent() {
        auto stmt = conn_.prepare(std::string(kNowSent) + std::string(kAlreadySent) + " GROUP BY n.why");
        if (!stmt) return fail(file_error(stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(file_error(row.error()));
            if (!*row) return {};
            const std::int64_t n = stmt->integer(1);
            switch (stmt->integer(0)) {
            case 1: out_.reached = n; break;
            case 2: out_.pending = n; break;
            default: out_.marked = n; break;
            }
        }
    }

    // An absent owner on either side is nobody's: a row without an owner is not this copy's, and
    // when into_owner is absent no row is.
    bool mine(const std::optional<std::string>& owner) const {
        return owner && sides_.into_owner && *owner == *sides_.into_owner;
    }

    // Walks the other copy's sendings, finds or creates the row of each here, and notes the pair.
    // A sending unknown here is inserted; one this copy owns is left alone; a pending one takes
    // the outcome if the other has it, or fills its gaps if both are pending. When both are
    // finished the row stays as it is and just its results, statuses and replies are completed.
    Result<void> pair_sendings() {
        auto rows = conn_.prepare(kOtherSendings);
        // Prepared once and run again for each row. Its NOT IN reads carried_ids afresh on every
        // run, so it sees the pairs noted by the earlier turns of this same loop.
        auto same = conn_.prepare(kSameSending);
        if (!rows) return fail(file_error(rows.error()));
        if (!same) return fail(file_error(same.error()));
        // From the other copy's sending ids to this copy's, for translating group ids.
        std::unordered_map<std::int64_t, std::int64_t> own_of;
        for (;;) {
            auto row = rows->step();
            if (!row) return fail(file_error(row.error()));
            if (!*row) return {};
            const std::int64_t other_id = rows->integer(0);
            const std::optional<std::string> owner = rows->optional_text(10);
            const bool pending = rows->text_view(11) == "pending";
            // Follows ?1 to ?8 of kSameSending, not the column order of the table: kind, campaign
            // name, request time, batch index, scheduled time, number requested, service id,
            // token.
            const sqlite::Value key[] = {rows->text(2),
                                         rows->text(3),
                                         rows->text(4),
                                         rows->optional_integer(5) ? sqlite::Value(*rows->optional_integer(5)) : sqlite::Value(),
                                         text_or_null(rows->optional_text(6)),
                                         rows->integer(7),
                                         text_or_null(rows->optional_text(8)),
                                         text_or_null(rows->optional_text(9))};
            if (auto bound = same->bind_all(key); !bound) return fail(file_error(bound.error()));
            auto found = same->step();
            if (!found) return fail(file_error(found.error()));
            std::optional<std::int64_t> own;
            std::optional<std::string> own_owner;
            bool own_pending = false;
            if (*found) {
                own = same->integer(0);
                own_owner = same->optional_text(1);
                own_pending = same->text_view(2) == "pending";
            }
            // SQLite refuses new values on a statement that has been stepped and not reset, so
            // this is needed before the next turn. It also ends the read of main.sendings before
            // the writes below, which is why the found values are taken out first.
            same->reset();
            // A pending row's results are its intent's recipients, which each side records from the intent
            // itself: only an outcome's results travel.
            bool results = !pending;
            if (!own) {
                // A pending sending of this very copy that it no longer holds is one it removed: no request left.
                if (pending && mine(owner)) continue;
                // The group is its first request's id, carried before the others of its group.
                std::optional<std::int64_t> group;
                // Suppose the other copy holds 4 and 5, both in group 4, and the inserts here give
                // 10 and 11. Row 4 finds no entry for its own group, so it becomes group 10; row 5
                // then finds 4 mapped to 10 and joins it.
                if (auto g = rows->optional_integer(1)) {
                    if (auto it = own_of.find(*g); it != own_of.end()) group = it->second;
                }
                const sqlite::Value values[] = {other_id, group ? sqlite::Value(*group) : sqlite::Value()};
                if (auto done = write(kCarrySending, values); !done) return done;
                // Must be read before anything else is inserted: noting the pair in the temp table
                // below changes the connection's last row id.
                own = sqlite3_last_insert_rowid(conn_.raw());
                // True for a group's first request, which is not in the map yet when it is its own
                // turn, and for a request whose group's first row was not carried. Either becomes
                // its own group.
                if (!group) {
                    const sqlite::Value self[] = {*own};
                    if (auto done = write(kOwnGroup, self); !done) return done;
                }
            } else if (mine(own_owner)) {
                // This copy's own sending is as it knows it; only the statuses and replies fetched elsewhere join it.
                results = false;
            } else if (own_pending && !pending) {
                // The other side knows how the request ended. The outcome also brings its intent
                // column, and the rows recorded from the old intent are removed so that the
                // results, still flagged to travel, take their place.
                const sqlite::Value pair[] = {other_id, *own};
                if (auto done = write(kTakeOutcome, pair); !done) return done;
                const sqlite::Value self[] = {*own};
                if (auto done = write(kDropResults, self); !done) return done;
            } else if (own_pending) {
                // Neither side has an outcome, so the row stays pending and the result flag stays
                // off.
                const sqlite::Value pair[] = {other_id, *own};
                if (auto done = write(kFillPending, pair); !done) return done;
            }
            // Recorded for sendings that were found as well as for inserted ones, since a group
            // may have its first request here already and a later one still to be carried.
            own_of[other_id] = *own;
            const sqlite::Value note[] = {other_id, *own, std::int64_t{results}};
            if (auto done = bookkeep(kNoteCarried, note); !done) return done;
        }
    }

    // The two updates of recipients do not compete: one takes rows the other copy has marked, the
    // other rows it has reset and not marked. Between them the thresholds must be collected, then
    // mapped, because kCarryResets reads own_reset.
    Result<void> carry_marks() {
        if (auto done = write_recipients(kCarryMarks); !done) return done;
        if (auto done = bookkeep(kResetThresholds, {}); !done) return done;
        if (auto done = bookkeep(kMapResets, {}); !done) return done;
        return write_recipients(kCarryResets);
    }

    sqlite::Connection& conn_;
    // Null when the database written is not the open campaign; then nothing is counted for the
    // user and recipients are written directly.
    CampaignDoc* doc_;
    // A reference, so the caller's sides must outlive the object; carry_into builds it and runs it
    // within one expression.
    const CarrySides& sides_;
    Carried out_;
};

// Attaches the other copy, runs the carry and detaches, whatever the carry's result. The database
// written gets its identity columns before anything else, since the carry's statements name them.
Result<Carried> carry_into(sqlite::Connection& conn, CampaignDoc* doc, const std::filesystem::path& other,
                           const CarrySides& sides) {
    if (auto own = schema::add_sending_identity(conn); !own) return Error(own.error());
    {
        // The inner scope ends the attach statement as soon as it has run.
        const std::string path = other.string();
        auto attach = conn.prepare(kAttachOther);
        if (!attach) return fail(file_error(attach.error()));
        if (auto bound = attach->bind_text(1, path); !bound) return fail(file_error(bound.error()));
        if (auto ran = attach->run(); !ran) return fail(file_error(ran.error()));
    }
    // Wrapped in a lambda so that each early return still reaches the detach below, and so that
    // the statements and the transaction inside are over by then: SQLite will not detach a
    // database that is still in use.
    auto carried = [&]() -> Result<Carried> {
        // The other copy may have been written before the sendings had an identity.
        if (auto theirs = schema::add_sending_identity(conn, "other"); !theirs) return Error(theirs.error());
        // Declared outside the transaction so that it lasts until in_transaction has returned. The
        // size given is the other copy's result rows plus its intent entries: 300 results and
        // intents of 40 and 60 make 400. It is an estimate, since many of them may be here
        // already.
        std::optional<BulkCounts> counts;
        if (doc) {
            auto stmt = conn.prepare("SELECT (SELECT COUNT(*) FROM other.sending_recipients) + (SELECT "
                                     "COALESCE(SUM(json_array_length(intent)), 0) FROM other.sendings WHERE intent IS NOT NULL)");
            if (!stmt) return fail(file_error(stmt.error()));
            auto row = stmt->step();
            if (!row) return fail(file_error(row.error()));
            counts.emplace(*doc, *row ? static_cast<std::uint64_t>(stmt->integer(0)) : 0);
        }
        // One transaction for the whole carry, because its steps rely on each other: results refer
        // to rows inserted by the pairing, and the counting compares the state before with the
        // state after.
        return in_transaction(conn, [&]() -> Result<Carried> { return Carry(conn, doc, sides).run(); });
    }();
    (void)conn.exec(kDetachOther);
    return carried;
}

}  // namespace

// The sides come by value because the owner is overwritten: for the open campaign it is derived
// from its working path, whatever the caller had set.
Result<Carried> carry_sendings(CampaignDoc& doc, const std::filesystem::path& other, CarrySides sides) {
    sides.into_owner = owner_of(doc.work_path);
    return carry_into(doc.conn, &doc, other, sides);
}

// For a database that is not the open campaign. The caller's into_owner is used as given; if
// absent, no row is treated as this copy's own and no intent is recorded. The reached, pending and
// marked counts are not filled in.
Result<Carried> carry_sendings(sqlite::Connection& conn, const std::filesystem::path& other, const CarrySides& sides) {
    return carry_into(conn, nullptr, other, sides);
}

namespace {

// The recipients the intents of other copies' pending sendings hold, recorded under those sendings so that
// they count as sent here; once per sending.
Result<void> record_other_intents(sqlite::Connection& conn, const std::optional<std::string>& owner) {
    const sqlite::Value values[] = {text_or_null(owner)};
    auto stmt = conn.prepare(kRecordIntents);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_all(values); !bound) return fail(file_error(bound.error()));
    return stmt->run();
}

}  // namespace

// Adds the row as pending, before any outcome is known, and returns its id for the later updates.
// The recipients stay in the intent; none is recorded as a result here.
Result<std::int64_t> insert_sending(CampaignDoc& doc, const NewSending& row) {
    const sqlite::Value values[] = {row.group ? sqlite::Value(*row.group) : sqlite::Value(),
                                    row.kind,
                                    row.campaign_name,
                                    row.requested_at,
                                    text_or_null(row.scheduled_for),
                                    row.nb_requested,
                                    row.batch_index,
                                    row.batch_count,
                                    text_or_null(row.snapshot),
                                    text_or_null(row.token),
                                    text_or_null(row.owner),
                                    text_or_null(row.intent)};
    if (auto done = run_one(doc,
                            "INSERT INTO sendings (group_id, kind, campaign_name, status, requested_at, scheduled_for, "
                            "nb_requested, batch_index, batch_count, snapshot, token, owner, intent) VALUES (?1, ?2, ?3, "
                            "'pending', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                            values);
        !done)
        return Error(done.error());
    const std::int64_t id = sqlite3_last_insert_rowid(doc.conn.raw());
    // The first request of a send names the group. If it gets id 7, its group becomes 7, and the
    // following requests of that send pass 7 as their group.
    if (!row.group) {
        const sqlite::Value self[] = {id};
        if (auto done = run_one(doc, "UPDATE sendings SET group_id = id WHERE id = ?1", self); !done)
            return Error(done.error());
    }
    return id;
}

// An error on a pending row says that its request may have left. Setting one therefore also
// records the intent's recipients as 'ok', so that they count as sent; clearing it removes those
// results again. finish_abandoned_sendings later tells the two kinds of pending row apart by this
// error.
Result<void> set_unconfirmed_error(CampaignDoc& doc, std::int64_t id, const std::optional<std::string>& error) {
    const sqlite::Value values[] = {id, text_or_null(error)};
    if (!error) {
        if (auto cleared = delete_sending_results(doc, id); !cleared) return cleared;
        // Just the first value is passed: the SQL has no ?2, and SQLite reports an error for a
        // value bound to a parameter that does not exist.
        return run_one(doc, "UPDATE sendings SET error = NULL WHERE id = ?1 AND status = 'pending'",
                       std::span<const sqlite::Value>(values, 1));
    }
    if (auto set = run_one(doc, "UPDATE sendings SET error = ?2 WHERE id = ?1 AND status = 'pending'", values); !set)
        return set;
    // The join leaves out tokens whose recipient is no longer in the campaign. Calling this again
    // with another error adds nothing twice, as rows already there are ignored.
    return run_one(doc,
                   "INSERT OR IGNORE INTO sending_recipients (sending_id, token, phone, result) SELECT s.id, r.token, "
                   "r.msisdn, 'ok' FROM sendings s, json_each(s.intent) j JOIN recipients r ON r.token = j.value "
                   "WHERE s.id = ?1 AND s.status = 'pending' AND s.intent IS NOT NULL",
                   std::span<const sqlite::Value>(values, 1));
}

namespace {

// Like run_one, but prepares the statement anew instead of using the cache, and needs just a
// connection.
Result<void> run_on(sqlite::Connection& conn, std::string_view sql, std::span<const sqlite::Value> values) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_all(values); !bound) return fail(file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
    return {};
}

// The requests whose post had begun may have reached the service: their recipients count as sent, by their
// mark once the row holds no result of its own.
constexpr std::string_view kMarkUnconfirmed =
    "UPDATE recipients AS r SET sent_marked_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), updated_at = "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE r.token IN (SELECT "
    "j.value FROM sendings s, json_each(s.intent) j WHERE s.status = 'pending' AND s.owner = ?1 AND s.error IS NOT "
    "NULL AND s.api_sending_id IS NULL AND s.intent IS NOT NULL) AND r.sent_marked_at IS NULL";
// What other copies recorded of such a row's intent: its mark holds its recipients now.
constexpr std::string_view kUnconfirmedIntents =
    "DELETE FROM sending_recipients WHERE sending_id IN (SELECT id FROM sendings WHERE status = 'pending' AND error IS "
    "NOT NULL AND api_sending_id IS NULL AND owner = ?1)";
// Turns the row into a finished one, with zero counts and no intent, so the deletes that follow no
// longer select it. It also takes rows without an owner, whose recorded recipients are left in
// place.
constexpr std::string_view kUnconfirmedToError =
    "UPDATE sendings SET status = 'error', nb_ok = 0, nb_invalid = 0, nb_filtered = 0, total_cost = 0, intent = NULL "
    "WHERE status = 'pending' AND error IS NOT NULL AND api_sending_id IS NULL AND (owner IS NULL OR owner = ?1)";
// A row with the service's id was taken by the service, whatever wrote it; so was a row without an owner that
// has recorded recipients: removing either would open those recipients to the next send. This copy's own rows
// hold no result before their reply, so one still pending never left.
#define TOLVIX_NEVER_LEFT                                                                                        \
    "SELECT id FROM sendings WHERE status = 'pending' AND api_sending_id IS NULL AND ((owner IS NULL AND NOT "   \
    "EXISTS (SELECT 1 FROM sending_recipients sr WHERE sr.sending_id = sendings.id)) OR owner = ?1)"
// Results before sendings, as the first delete finds its rows through the second's table.
constexpr std::string_view kDropNeverLeft[] = {
    "DELETE FROM sending_recipients WHERE sending_id IN (" TOLVIX_NEVER_LEFT ")",
    "DELETE FROM sendings WHERE id IN (" TOLVIX_NEVER_LEFT ")",
};
#undef TOLVIX_NEVER_LEFT

}  // namespace

// Settles what an ended process left pending for this owner. Of three own rows, one with an error
// and no service id has its recipients marked and becomes 'error'; one with neither is deleted;
// one with a service id stays pending, since the service took it. Pending rows of other owners
// stay, and their recipients are recorded as held.
Result<void> finish_abandoned_sendings(CampaignDoc& doc, std::string_view owner) {
    const sqlite::Value own[] = {std::string(owner)};
    std::uint64_t held = 0;
    {
        // Measured before the transaction, in its own scope so that the statement is finished with
        // when the writing starts.
        auto stmt = doc.conn.cached(kIntentSize);
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind_all(own); !bound) return fail(file_error(bound.error()));
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (*row) held = static_cast<std::uint64_t>(stmt->integer(0));
    }
    BulkCounts counts(doc, held);
    return in_transaction(doc.conn, [&]() -> Result<void> {
        // First, because it reads the intent and the pending status that kUnconfirmedToError
        // wipes. Run after it, no recipient would be marked and all of them would be open to the
        // next send.
        auto marked = undo::unlogged_update(doc, [&]() -> Result<std::uint64_t> {
            if (auto ran = run_on(doc.conn, kMarkUnconfirmed, own); !ran) return Error(ran.error());
            return static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
        });
        if (!marked) return Error(marked.error());
        if (auto cleared = run_on(doc.conn, kUnconfirmedIntents, own); !cleared) return cleared;
        if (auto kept = run_on(doc.conn, kUnconfirmedToError, own); !kept) return kept;
        // Must follow the change to 'error': this selection does not look at the error column, so
        // it would delete an unconfirmed row that was still pending.
        for (auto sql : kDropNeverLeft)
            if (auto dropped = run_on(doc.conn, sql, own); !dropped) return dropped;
        // Last, because a pending row without an owner escapes the deletion above once it has
        // recorded recipients; recording the intents earlier would keep rows that should go.
        return record_other_intents(doc.conn, std::string(owner));
    });
}

// True for any row bearing this copy's owner, whatever its status or kind.
Result<bool> holds_own_sendings(CampaignDoc& doc) {
    auto stmt = doc.conn.cached("SELECT EXISTS (SELECT 1 FROM sendings WHERE owner = ?1)");
    if (!stmt) return fail(file_error(stmt.error()));
    const sqlite::Value own[] = {owner_of(doc.work_path)};
    if (auto bound = stmt->bind_all(own); !bound) return fail(file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(file_error(row.error()));
    return *row && stmt->integer(0) != 0;
}

// Counts recorded rows, not intents, so it depends on the intents having been recorded by a carry
// or by finish_abandoned_sendings. A recipient held by two pending sendings counts once.
Result<std::int64_t> held_by_other_copies(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(
        "SELECT COUNT(DISTINCT sr.token) FROM sendings s JOIN sending_recipients sr ON sr.sending_id = s.id WHERE "
        "s.status = 'pending' AND s.kind = 'real' AND s.intent IS NOT NULL AND s.owner IS NOT ?1");
    if (!stmt) return fail(file_error(stmt.error()));
    const sqlite::Value own[] = {owner_of(doc.work_path)};
    if (auto bound = stmt->bind_all(own); !bound) return fail(file_error(bound.error()));
    auto row = stmt->step();
    if (!row) return fail(file_error(row.error()));
    return *row ? stmt->integer(0) : 0;
}

// Replaces the whole outcome: an absent error or service id overwrites the earlier one with NULL,
// which removes the text set while the request was unconfirmed. The intent is cleared because it
// has a meaning for pending rows and the row's results now speak for it.
Result<void> set_sending_outcome(CampaignDoc& doc, std::int64_t id, const SendingOutcome& outcome) {
    const sqlite::Value values[] = {id,          text_or_null(outcome.api_sending_id), outcome.status,
                                    outcome.nb_ok, outcome.nb_invalid, outcome.nb_filtered,
                                    outcome.total_cost, text_or_null(outcome.error)};
    return run_one(doc,
                   "UPDATE sendings SET api_sending_id = ?2, status = ?3, nb_ok = ?4, nb_invalid = ?5, nb_filtered = "
                   "?6, total_cost = ?7, error = ?8, intent = NULL WHERE id = ?1",
                   values);
}

// Updates the status and counts and leaves the service id, cost, error and intent untouched. Note
// the order of the arguments, filtered before invalid, the reverse of SendingOutcome's use above;
// both are integers, so a swap would compile.
Result<void> set_sending_sent(CampaignDoc& doc, std::int64_t id, std::int64_t ok, std::int64_t filtered,
                              std::int64_t invalid) {
    const sqlite::Value values[] = {id, ok, filtered, invalid};
    return run_one(doc, "UPDATE sendings SET status = 'sent', nb_ok = ?2, nb_filtered = ?3, nb_invalid = ?4 WHERE id = ?1",
                   values);
}

Result<void> delete_sending(CampaignDoc& doc, std::int64_t id) {
    const sqlite::Value values[] = {id};
    return run_one(doc, "DELETE FROM sendings WHERE id = ?1", values);
}

// Also the way set_unconfirmed_error takes back the recipients it had recorded.
Result<void> delete_sending_results(CampaignDoc& doc, std::int64_t id) {
    const sqlite::Value values[] = {id};
    return run_one(doc, "DELETE FROM sending_recipients WHERE sending_id = ?1", values);
}

// Finds the sending by the service's id, not the row id. An id that matches no row changes nothing
// and is still a success. Once cancelled, a sending no longer counts as having reached its
// recipients when another copy carries it.
Result<void> set_sending_cancelled(CampaignDoc& doc, std::string_view api_sending_id) {
    const sqlite::Value values[] = {std::string(api_sending_id), std::string("cancelled")};
    return run_one(doc, "UPDATE sendings SET status = ?2 WHERE api_sending_id = ?1", values);
}

// Returns the sendings newest first. For a pending row the stored error is not shown: it is
// replaced by a notice if the row belongs to another copy or to none, and by nothing if it is this
// copy's own.
Result<std::vector<SendingRecord>> list_sendings(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kListSendings);
    if (!stmt) return fail(file_error(stmt.error()));
    const sqlite::Value own[] = {owner_of(doc.work_path)};
    if (auto bound = stmt->bind_all(own); !bound) return fail(file_error(bound.error()));
    std::vector<SendingRecord> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        SendingRecord r;
        // The positions follow the column list of kListSendings; a column added in the middle
        // there shifts the ones read here.
        r.id = stmt->integer(0);
        r.groupId = stmt->integer(1);
        r.kind = stmt->text(2);
        r.campaignName = stmt->text(3);
        r.apiSendingId = stmt->optional_text(4);
        r.status = stmt->text(5);
        r.requestedAt = stmt->text(6);
        r.scheduledFor = stmt->optional_text(7);
        r.nbRequested = stmt->integer(8);
        r.nbOk = stmt->optional_integer(9);
        r.nbInvalid = stmt->optional_integer(10);
        r.nbFiltered = stmt->optional_integer(11);
        // The null test keeps an unknown cost apart from a cost of 0.
        if (!stmt->is_null(12)) r.totalCost = stmt->real(12);
        r.error = stmt->optional_text(13);
        r.batchIndex = stmt->optional_integer(14);
        r.batchCount = stmt->optional_integer(15);
        r.statusesAt = stmt->optional_text(16);
        // This copy's own pending row keeps the text for a process that ends during its post, not for its listing;
        // another copy's may have left, and its recipients count as sent here meanwhile.
        if (r.status == "pending")
            r.error = stmt->integer(17) != 0
                          ? std::optional<std::string>(i18n::say(
                                "Envoi en cours dans une autre copie de la campagne, ou interrompu : le message est "
                                "peut-être parti. Ses destinataires comptent comme déjà envoyés tant que son résultat "
                                "n'est pas enregistré dans le fichier ; vérifiez l'historique des envois de votre espace "
                                "en ligne, et « Marquer… » permet de les envoyer à nouveau."))
                          : std::nullopt;
        out.push_back(std::move(r));
    }
}

// Rowid order is the order of insertion, so the numbers come back as replace_test_numbers was
// given them.
Result<std::vector<std::string>> list_test_numbers(CampaignDoc& doc) {
    auto stmt = doc.conn.cached("SELECT phone FROM test_numbers ORDER BY rowid");
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<std::string> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.push_back(stmt->text(0));
    }
}

// Empties the table and fills it again in one transaction, so that the list is not left half
// written. A repeated number is ignored and keeps its first place: A, B, A is stored as A, B. An
// empty list leaves no test numbers.
Result<void> replace_test_numbers(CampaignDoc& doc, const std::vector<std::string>& phones) {
    return in_transaction(doc.conn, [&]() -> Result<void> {
        if (auto cleared = run_one(doc, "DELETE FROM test_numbers", {}); !cleared) return cleared;
        for (const auto& phone : phones) {
            const sqlite::Value values[] = {phone};
            if (auto added = run_one(doc, "INSERT OR IGNORE INTO test_numbers (phone) VALUES (?1)", values); !added)
                return added;
        }
        return {};
    });
}

}  // namespace tolvix::store
