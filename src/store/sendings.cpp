#include "store/sendings.h"

#include <sqlite3.h>

#include <span>
#include <unordered_map>

#include "store/connection.h"
#include "store/states.h"
#include "store/transaction.h"

namespace tolvix::store {

namespace {

constexpr std::string_view kHasSendings =
    "SELECT COUNT(DISTINCT r.id) FROM recipients r JOIN sending_recipients sr ON sr.token = r.token "
    "JOIN sendings s ON s.id = sr.sending_id WHERE s.kind IN ('real', 'legacy') AND sr.result = 'ok'";
constexpr std::string_view kLastSending =
    "SELECT MAX(requested_at) FROM sendings WHERE kind IN ('real', 'legacy') AND requested_at <> ''";

constexpr std::string_view kLastTestText =
    "SELECT json_extract(snapshot, '$.text') FROM sendings WHERE kind = 'test' AND status IN ('sent', 'scheduled') "
    "ORDER BY id DESC LIMIT 1";
constexpr std::string_view kListSendings =
    "SELECT id, COALESCE(group_id, id), kind, campaign_name, api_sending_id, status, requested_at, scheduled_for, "
    "nb_requested, nb_ok, nb_invalid, nb_filtered, total_cost, error, batch_index, batch_count, statuses_at FROM "
    "sendings ORDER BY id DESC";

constexpr std::string_view kAttachOther = "ATTACH DATABASE ?1 AS other";
constexpr std::string_view kDetachOther = "DETACH DATABASE other";
constexpr std::string_view kCarriedTable =
    "CREATE TEMP TABLE IF NOT EXISTS carried_ids (other_id INTEGER PRIMARY KEY, own_id INTEGER NOT NULL); "
    "DELETE FROM temp.carried_ids";
constexpr std::string_view kOtherSendings =
    "SELECT id, group_id, kind, campaign_name, requested_at, batch_index, scheduled_for, nb_requested, api_sending_id "
    "FROM other.sendings ORDER BY id";
// The service's sending id names one request and nothing else: two requests of one send, or of two copies'
// sends in the same second, share every other value. Those values only pair the rows that have no id.
constexpr std::string_view kSameSending =
    "SELECT id FROM main.sendings WHERE CASE WHEN ?7 IS NOT NULL THEN api_sending_id = ?7 ELSE api_sending_id IS "
    "NULL AND kind = ?1 AND campaign_name = ?2 AND requested_at = ?3 AND batch_index IS ?4 AND scheduled_for IS ?5 "
    "AND nb_requested = ?6 END ORDER BY id LIMIT 1";
constexpr std::string_view kCarrySending =
    "INSERT INTO main.sendings (group_id, kind, campaign_name, api_sending_id, status, requested_at, scheduled_for, "
    "batch_index, batch_count, nb_requested, nb_ok, nb_invalid, nb_filtered, total_cost, snapshot, error, statuses_at) "
    "SELECT ?2, kind, campaign_name, api_sending_id, status, requested_at, scheduled_for, batch_index, batch_count, "
    "nb_requested, nb_ok, nb_invalid, nb_filtered, total_cost, snapshot, error, statuses_at FROM other.sendings "
    "WHERE id = ?1";
constexpr std::string_view kOwnGroup = "UPDATE main.sendings SET group_id = id WHERE id = ?1";
constexpr std::string_view kNoteCarried = "INSERT OR REPLACE INTO temp.carried_ids (other_id, own_id) VALUES (?1, ?2)";
constexpr std::string_view kCarryChildren =
    "INSERT OR IGNORE INTO main.sending_recipients (sending_id, token, phone, result, reason, cost) "
    "SELECT m.own_id, o.token, o.phone, o.result, o.reason, o.cost FROM other.sending_recipients o "
    "JOIN temp.carried_ids m ON m.other_id = o.sending_id; "
    "INSERT OR IGNORE INTO main.statuses (sending_id, token, state, code, label, sent_at, updated_at) "
    "SELECT m.own_id, o.token, o.state, o.code, o.label, o.sent_at, o.updated_at FROM other.statuses o "
    "JOIN temp.carried_ids m ON m.other_id = o.sending_id; "
    "INSERT OR IGNORE INTO main.replies (sending_id, token, from_number, message, received_at) "
    "SELECT m.own_id, o.token, o.from_number, o.message, o.received_at FROM other.replies o "
    "JOIN temp.carried_ids m ON m.other_id = o.sending_id";
constexpr std::string_view kForgetCarried = "DELETE FROM temp.carried_ids";

// The recipients of this campaign that the other's real sendings reached and nothing here counts as sent yet.
constexpr std::string_view kNewlyReached =
    "SELECT COUNT(*) FROM main.recipients r WHERE r.token IN (SELECT o.token FROM other.sending_recipients o JOIN "
    "other.sendings s ON s.id = o.sending_id WHERE o.result = 'ok' AND s.kind IN ('real', 'legacy') AND s.status <> "
    "'cancelled') AND NOT ";

sqlite::Value text_or_null(const std::optional<std::string>& text) {
    return text ? sqlite::Value(*text) : sqlite::Value();
}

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

Result<std::optional<std::string>> last_test_text(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kLastTestText);
    if (!stmt) return std::unexpected(file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(file_error(row.error()));
    if (!*row) return std::optional<std::string>();
    return stmt->optional_text(0);
}

Result<Carried> carry_sendings(CampaignDoc& doc, const std::filesystem::path& other) {
    return carry_sendings(doc.conn, other);
}

Result<Carried> carry_sendings(sqlite::Connection& conn, const std::filesystem::path& other) {
    {
        const std::string path = other.string();
        auto attach = conn.prepare(kAttachOther);
        if (!attach) return fail(file_error(attach.error()));
        if (auto bound = attach->bind_text(1, path); !bound) return fail(file_error(bound.error()));
        if (auto ran = attach->run(); !ran) return fail(file_error(ran.error()));
    }
    auto carried = in_transaction(conn, [&]() -> Result<Carried> {
        if (auto made = conn.exec(kCarriedTable); !made) return fail(file_error(made.error()));
        auto rows = conn.prepare(kOtherSendings);
        auto same = conn.prepare(kSameSending);
        auto carry = conn.prepare(kCarrySending);
        auto own_group = conn.prepare(kOwnGroup);
        auto note = conn.prepare(kNoteCarried);
        for (auto* stmt : {&rows, &same, &carry, &own_group, &note})
            if (!*stmt) return fail(file_error(stmt->error()));
        std::unordered_map<std::int64_t, std::int64_t> own_of;
        Carried count;
        for (;;) {
            auto row = rows->step();
            if (!row) return fail(file_error(row.error()));
            if (!*row) break;
            const std::int64_t other_id = rows->integer(0);
            const sqlite::Value key[] = {rows->text(2),
                                         rows->text(3),
                                         rows->text(4),
                                         rows->optional_integer(5) ? sqlite::Value(*rows->optional_integer(5)) : sqlite::Value(),
                                         text_or_null(rows->optional_text(6)),
                                         rows->integer(7),
                                         text_or_null(rows->optional_text(8))};
            if (auto bound = same->bind_all(key); !bound) return fail(file_error(bound.error()));
            auto found = same->step();
            if (!found) return fail(file_error(found.error()));
            std::optional<std::int64_t> own = *found ? std::optional(same->integer(0)) : std::nullopt;
            same->reset();
            if (!own) {
                // The group is its first request's id, carried before the others of its group.
                std::optional<std::int64_t> group;
                if (auto g = rows->optional_integer(1)) {
                    if (auto it = own_of.find(*g); it != own_of.end()) group = it->second;
                }
                const sqlite::Value values[] = {other_id, group ? sqlite::Value(*group) : sqlite::Value()};
                if (auto bound = carry->bind_all(values); !bound) return fail(file_error(bound.error()));
                if (auto ran = carry->run(); !ran) return fail(file_error(ran.error()));
                own = sqlite3_last_insert_rowid(conn.raw());
                if (!group) {
                    const sqlite::Value self[] = {*own};
                    if (auto bound = own_group->bind_all(self); !bound) return fail(file_error(bound.error()));
                    if (auto ran = own_group->run(); !ran) return fail(file_error(ran.error()));
                }
                ++count.sendings;
            }
            own_of[other_id] = *own;
            const sqlite::Value pair[] = {other_id, *own};
            if (auto bound = note->bind_all(pair); !bound) return fail(file_error(bound.error()));
            if (auto ran = note->run(); !ran) return fail(file_error(ran.error()));
        }
        // Counted before the results arrive, after which every one of them counts as sent.
        {
            auto reached = conn.prepare(std::string(kNewlyReached) + std::string(kAlreadySent));
            if (!reached) return fail(file_error(reached.error()));
            auto row = reached->step();
            if (!row) return fail(file_error(row.error()));
            count.recipients = *row ? reached->integer(0) : 0;
        }
        const std::int64_t before = conn.total_changes();
        if (auto done = conn.exec(kCarryChildren); !done) return fail(file_error(done.error()));
        count.results = conn.total_changes() - before;
        if (auto done = conn.exec(kForgetCarried); !done) return fail(file_error(done.error()));
        return count;
    });
    (void)conn.exec(kDetachOther);
    return carried;
}

Result<std::int64_t> insert_sending(CampaignDoc& doc, const NewSending& row) {
    const sqlite::Value values[] = {row.group ? sqlite::Value(*row.group) : sqlite::Value(),
                                    row.kind,
                                    row.campaign_name,
                                    row.requested_at,
                                    text_or_null(row.scheduled_for),
                                    row.nb_requested,
                                    row.batch_index,
                                    row.batch_count,
                                    text_or_null(row.snapshot)};
    if (auto done = run_one(doc,
                            "INSERT INTO sendings (group_id, kind, campaign_name, status, requested_at, scheduled_for, "
                            "nb_requested, batch_index, batch_count, snapshot) VALUES (?1, ?2, ?3, 'pending', ?4, ?5, ?6, "
                            "?7, ?8, ?9)",
                            values);
        !done)
        return Error(done.error());
    const std::int64_t id = sqlite3_last_insert_rowid(doc.conn.raw());
    if (!row.group) {
        const sqlite::Value self[] = {id};
        if (auto done = run_one(doc, "UPDATE sendings SET group_id = id WHERE id = ?1", self); !done)
            return Error(done.error());
    }
    return id;
}

Result<void> set_unconfirmed_error(CampaignDoc& doc, std::int64_t id, const std::optional<std::string>& error) {
    const sqlite::Value values[] = {id, text_or_null(error)};
    return run_one(doc, "UPDATE sendings SET error = ?2 WHERE id = ?1 AND status = 'pending'", values);
}

Result<void> finish_abandoned_sendings(CampaignDoc& doc) {
    return in_transaction(doc.conn, [&]() -> Result<void> {
        if (auto kept = run_one(doc,
                                "UPDATE sendings SET status = 'error', nb_ok = 0, nb_invalid = 0, nb_filtered = 0, "
                                "total_cost = 0 WHERE status = 'pending' AND error IS NOT NULL AND api_sending_id IS NULL",
                                {});
            !kept)
            return kept;
        // A row with the service's id or with recorded recipients was taken by the service, whatever wrote it:
        // removing it would open those recipients to the next send.
        return run_one(doc,
                       "DELETE FROM sendings WHERE status = 'pending' AND api_sending_id IS NULL AND NOT EXISTS "
                       "(SELECT 1 FROM sending_recipients sr WHERE sr.sending_id = sendings.id)",
                       {});
    });
}

Result<void> set_sending_outcome(CampaignDoc& doc, std::int64_t id, const SendingOutcome& outcome) {
    const sqlite::Value values[] = {id,          text_or_null(outcome.api_sending_id), outcome.status,
                                    outcome.nb_ok, outcome.nb_invalid, outcome.nb_filtered,
                                    outcome.total_cost, text_or_null(outcome.error)};
    return run_one(doc,
                   "UPDATE sendings SET api_sending_id = ?2, status = ?3, nb_ok = ?4, nb_invalid = ?5, nb_filtered = "
                   "?6, total_cost = ?7, error = ?8 WHERE id = ?1",
                   values);
}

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

Result<void> set_sending_cancelled(CampaignDoc& doc, std::string_view api_sending_id) {
    const sqlite::Value values[] = {std::string(api_sending_id), std::string("cancelled")};
    return run_one(doc, "UPDATE sendings SET status = ?2 WHERE api_sending_id = ?1", values);
}

Result<std::vector<SendingRecord>> list_sendings(CampaignDoc& doc) {
    auto stmt = doc.conn.cached(kListSendings);
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<SendingRecord> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return out;
        SendingRecord r;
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
        if (!stmt->is_null(12)) r.totalCost = stmt->real(12);
        r.error = stmt->optional_text(13);
        r.batchIndex = stmt->optional_integer(14);
        r.batchCount = stmt->optional_integer(15);
        r.statusesAt = stmt->optional_text(16);
        out.push_back(std::move(r));
    }
}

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
