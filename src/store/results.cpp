/*
 * Keeps what the service answered about real sendings in SQLite and reads it back for display. A
 * batch without a group_id forms a group under its own id, so COALESCE(group_id, id) is the group
 * key wherever groups are matched. The two writes run through keeping_saved, which puts them in a
 * transaction and preserves the campaign's unsaved state. The views join recipients by token with
 * LEFT JOIN, so results outlive the deletion of a recipient's row. Columns are read back by
 * position, so a SELECT list and its reading loop must change together.
 */
#include "store/results.h"

#include <sqlite3.h>

#include "base/decimal.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/transaction.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::store {

namespace {

// A NULL ?1 turns the group test off. With sending 7 ungrouped and sending 8 carrying group_id 7,
// asking for 7 returns both.
constexpr std::string_view kRefreshable =
    "SELECT id, api_sending_id FROM sendings WHERE kind = 'real' AND api_sending_id IS NOT NULL AND status NOT IN "
    "('cancelled', 'error', 'empty') AND (?1 IS NULL OR COALESCE(group_id, id) = ?1) ORDER BY id";
constexpr std::string_view kAccepted = "SELECT token FROM sending_recipients WHERE sending_id = ?1 AND result = 'ok'";
// The update takes every value from the new row, NULLs included: a report without a label erases
// the label stored before.
constexpr std::string_view kUpsertStatus =
    "INSERT INTO statuses (sending_id, token, state, code, label, sent_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7) ON CONFLICT(sending_id, token) DO UPDATE SET state = excluded.state, code = excluded.code, label = "
    "excluded.label, sent_at = excluded.sent_at, updated_at = excluded.updated_at";
constexpr std::string_view kStatusesAt = "UPDATE sendings SET statuses_at = ?2 WHERE id = ?1";
constexpr std::string_view kInsertReply =
    "INSERT OR IGNORE INTO replies (sending_id, token, from_number, message, received_at) VALUES (?1, ?2, ?3, ?4, ?5)";

// Status and reply counts cover every sending of the group; the other columns only the listed ones.
#define TOLVIX_GROUP_COUNT(what, table, alias, test)                                                          \
    "(SELECT " what " FROM " table " " alias " JOIN sendings x ON x.id = " alias ".sending_id WHERE "         \
    "COALESCE(x.group_id, x.id) = COALESCE(s.group_id, s.id)" test ")"
constexpr std::string_view kGroups =
    "SELECT COALESCE(s.group_id, s.id) g, MIN(s.campaign_name), MIN(s.requested_at), MIN(s.scheduled_for), "
    "COUNT(*), MIN(s.statuses_at), COALESCE(SUM(s.nb_ok), 0), "
    // The batches' costs added up in whole millionths, where a sum of their binary values drifts.
    "COALESCE(SUM(CAST(ROUND(s.total_cost * 1000000) AS INTEGER)), 0), "
    TOLVIX_GROUP_COUNT("COUNT(*)", "statuses", "st", " AND st.state = 'delivered'") ", "
    TOLVIX_GROUP_COUNT("COUNT(*)", "statuses", "st", " AND st.state = 'pending'") ", "
    TOLVIX_GROUP_COUNT("COUNT(*)", "statuses", "st", " AND st.state = 'failed'") ", "
    TOLVIX_GROUP_COUNT("COUNT(*)", "statuses", "st", " AND st.state = 'unknown'") ", "
    TOLVIX_GROUP_COUNT("COUNT(*)", "replies", "rp", "") ", "
    TOLVIX_GROUP_COUNT("COUNT(DISTINCT rp.token)", "replies", "rp", "")
    " FROM sendings s WHERE s.kind = 'real' AND s.status NOT IN ('error', 'empty', 'pending') GROUP BY g ORDER BY "
    "g DESC";
#undef TOLVIX_GROUP_COUNT

// The statuses join keeps accepted recipients without a report, with a NULL state that the "none"
// filter looks for. The text ends inside its WHERE clause so that state_condition can append to
// it.
constexpr std::string_view kStatusFrom =
    "FROM sending_recipients sr JOIN sendings s ON s.id = sr.sending_id LEFT JOIN statuses st ON st.sending_id = "
    "sr.sending_id AND st.token = sr.token LEFT JOIN recipients r ON r.token = sr.token WHERE sr.result = 'ok' AND "
    "COALESCE(s.group_id, s.id) = ?1";
// Latest means the highest sending id, not a time. The search starts from statuses, so a newer
// sending that has no report yet does not hide an older state.
constexpr std::string_view kLatestState =
    "SELECT r.id, (SELECT st.state FROM statuses st JOIN sendings s5 ON s5.id = st.sending_id WHERE st.token = "
    "r.token AND s5.kind = 'real' ORDER BY s5.id DESC LIMIT 1) FROM recipients r WHERE r.id = ?1";

sqlite::Value optional_value(const std::optional<std::string>& text) {
    return text ? sqlite::Value(*text) : sqlite::Value();
}

// A campaign without unsaved changes before a write of results is still without them after it.
template <class F>
Result<std::int64_t> keeping_saved(CampaignDoc& doc, F&& write) {
    // Must be read before the write, which raises the counter itself. With 40 changes at the last
    // save and 40 now, five new rows bring it to 45, and without mark_saved they would look like
    // unsaved edits. At 42 the user has edits pending, so the campaign is left as modified.
    const bool clean = doc.conn.total_changes() == doc.saved_changes;
    auto written = in_transaction(doc.conn, std::forward<F>(write));
    if (written && clean) mark_saved(doc);
    return written;
}

// The recipient's value in the first user column, or the empty text when the list has none.
Result<std::string> first_value_expr(CampaignDoc& doc) {
    // Returns SQL text, not a value, for a query where recipients has the alias r. COALESCE covers
    // an empty cell as well as a recipient missing from the LEFT JOIN.
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    // A literal keeps the number of result columns the same, so the callers' column positions
    // hold.
    if (columns->empty()) return std::string("''");
    return "COALESCE(r." + cell_name(columns->front()) + ", '')";
}

// Only these fixed texts ever enter the statement.
std::string_view state_condition(const std::optional<std::string>& state) {
    if (!state) return {};
    // Needs IS NULL, since a comparison with = never matches a NULL state.
    if (*state == "none") return " AND st.state IS NULL";
    if (*state == "delivered") return " AND st.state = 'delivered'";
    if (*state == "pending") return " AND st.state = 'pending'";
    if (*state == "failed") return " AND st.state = 'failed'";
    if (*state == "unknown") return " AND st.state = 'unknown'";
    return {};
}

}  // namespace

Result<std::vector<RefreshTarget>> refreshable_sendings(CampaignDoc& doc, std::optional<std::int64_t> group) {
    auto stmt = doc.conn.cached(kRefreshable);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind(1, group ? sqlite::Value(*group) : sqlite::Value()); !bound)
        return fail(file_error(bound.error()));
    std::vector<RefreshTarget> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.push_back({stmt->integer(0), stmt->text(1)});
    }
}

// A sending that is unknown or had nothing accepted gives an empty set, not an error.
Result<std::unordered_set<std::string>> accepted_tokens(CampaignDoc& doc, std::int64_t sending) {
    auto stmt = doc.conn.cached(kAccepted);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_int(1, sending); !bound) return fail(file_error(bound.error()));
    std::unordered_set<std::string> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.insert(stmt->text(0));
    }
}

// An empty list of rows still moves statuses_at and returns 0, so a refresh that brought nothing
// is recorded too.
Result<std::int64_t> write_statuses(CampaignDoc& doc, std::int64_t sending, std::span<const StatusWrite> rows,
                                    std::string_view refreshed_at) {
    return keeping_saved(doc, [&]() -> Result<std::int64_t> {
        auto stmt = doc.conn.cached(kUpsertStatus);
        if (!stmt) return fail(file_error(stmt.error()));
        std::int64_t written = 0;
        for (const StatusWrite& row : rows) {
            // In the order of ?1 to ?7 in kUpsertStatus.
            const sqlite::Value values[] = {sending,
                                            row.token,
                                            row.state,
                                            row.code ? sqlite::Value(*row.code) : sqlite::Value(),
                                            optional_value(row.label),
                                            optional_value(row.sentAt),
                                            optional_value(row.updatedAt)};
            auto done = stmt->bind_all(values);
            if (done) done = stmt->run();
            if (!done) return fail(file_error(done.error()));
            // Inserted and overwritten rows count alike. A token given twice counts as two, and
            // its last row wins.
            ++written;
        }
        auto at = doc.conn.cached(kStatusesAt);
        if (!at) return fail(file_error(at.error()));
        auto done = at->bind_values(sending, std::string(refreshed_at));
        if (done) done = at->run();
        if (!done) return fail(file_error(done.error()));
        return written;
    });
}

Result<std::int64_t> write_replies(CampaignDoc& doc, std::int64_t sending, std::span<const ReplyWrite> rows) {
    return keeping_saved(doc, [&]() -> Result<std::int64_t> {
        auto stmt = doc.conn.cached(kInsertReply);
        if (!stmt) return fail(file_error(stmt.error()));
        std::int64_t added = 0;
        for (const ReplyWrite& row : rows) {
            auto done = stmt->bind_values(sending, row.token, row.fromNumber, row.message, row.receivedAt);
            if (done) done = stmt->run();
            if (!done) return fail(file_error(done.error()));
            // Read right after the run, before another statement changes it: 1 for a stored reply,
            // 0 for an ignored one. Three replies of which one was already there add up to 2.
            added += sqlite3_changes64(doc.conn.raw());
        }
        return added;
    });
}

Result<std::vector<ResultGroup>> result_groups(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kGroups);
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<ResultGroup> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        ResultGroup g;
        g.groupId = stmt->integer(0);
        g.campaignName = stmt->text(1);
        g.requestedAt = stmt->text(2);
        g.scheduledFor = stmt->optional_text(3);
        g.batches = stmt->integer(4);
        g.statusesAt = stmt->optional_text(5);
        g.counts.sent = stmt->integer(6);
        // Turned into a double only after the adding: batches costing 0.1 and 0.2 arrive here as
        // 300000.
        g.counts.cost = base::Decimal::from_units(stmt->integer(7)).to_double();
        g.counts.delivered = stmt->integer(8);
        g.counts.pending = stmt->integer(9);
        g.counts.failed = stmt->integer(10);
        g.counts.unknown = stmt->integer(11);
        g.counts.replies = stmt->integer(12);
        g.counts.repliers = stmt->integer(13);
        out.push_back(std::move(g));
    }
}

Result<StatusPage> status_rows(CampaignDoc& doc, std::int64_t group, const std::optional<std::string>& state,
                               std::int64_t offset, std::int64_t limit) {
    auto first = first_value_expr(doc);
    if (!first) return Error(first.error());
    // Shared by the count and the page, so the total always describes the same filter as the rows.
    const std::string from = std::string(kStatusFrom) + std::string(state_condition(state));
    StatusPage page;
    {
        auto count = doc.conn.cached("SELECT COUNT(*) " + from);
        if (!count) return fail(file_error(count.error()));
        if (auto bound = count->bind_int(1, group); !bound) return fail(file_error(bound.error()));
        auto row = count->step();
        if (!row) return fail(file_error(row.error()));
        // The total ignores limit and offset, so a page past the end has no rows but still the
        // full total.
        page.total = *row ? count->integer(0) : 0;
    }
    auto stmt = doc.conn.cached("SELECT r.id, sr.phone, st.state, st.label, st.sent_at, st.updated_at, " + *first +
                                " " + from + " ORDER BY s.id, r.id LIMIT ?2 OFFSET ?3");
    if (!stmt) return fail(file_error(stmt.error()));
    // The limit is ?2 and the offset ?3, the reverse of the parameter order of this function.
    if (auto bound = stmt->bind_values(group, limit, offset); !bound) return fail(file_error(bound.error()));
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return page;
        // The phone comes from the sending's own record, so it is there even when the recipient's
        // row is gone and the id is empty.
        page.rows.push_back({stmt->optional_integer(0), stmt->text(1), stmt->optional_text(2), stmt->optional_text(3),
                             stmt->optional_text(4), stmt->optional_text(5), stmt->text(6), phone::display(stmt->text(1))});
    }
}

Result<std::vector<ReplyRow>> reply_rows(CampaignDoc& doc, std::optional<std::int64_t> group) {
    auto first = first_value_expr(doc);
    if (!first) return Error(first.error());
    // A reply whose recipient was deleted stays in the list, with no row id and an empty first
    // value. The order compares received_at as stored.
    auto stmt = doc.conn.cached("SELECT r.id, rp.from_number, rp.message, rp.received_at, " + *first +
                                " FROM replies rp JOIN sendings s ON s.id = rp.sending_id LEFT JOIN recipients r ON "
                                "r.token = rp.token WHERE ?1 IS NULL OR COALESCE(s.group_id, s.id) = ?1 ORDER BY "
                                "rp.received_at DESC");
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind(1, group ? sqlite::Value(*group) : sqlite::Value()); !bound)
        return fail(file_error(bound.error()));
    std::vector<ReplyRow> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        out.push_back({stmt->optional_integer(0), stmt->text(1), stmt->text(2), stmt->text(3), stmt->text(4),
                       phone::display(stmt->text(1))});
    }
}

Result<std::vector<std::pair<std::int64_t, std::string>>> latest_states(CampaignDoc& doc,
                                                                        std::span<const std::int64_t> ids) {
    auto stmt = doc.conn.cached(kLatestState);
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (std::int64_t id : ids) {
        if (auto bound = stmt->bind_int(1, id); !bound) return fail(file_error(bound.error()));
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        // A deleted recipient gives no row at all, one never reported gives a row with NULL, and
        // both are skipped. For ids 5, 9 and 7 with 9 never reported, the result holds 5 and then
        // 7.
        if (*row && !stmt->is_null(1)) out.emplace_back(id, stmt->text(1));
        // The statement still stands on its row, and SQLite refuses a new binding until it is
        // reset.
        stmt->reset();
    }
    return out;
}

}  // namespace tolvix::store
