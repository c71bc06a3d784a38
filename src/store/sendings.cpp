#include "store/sendings.h"

#include "store/connection.h"

namespace tolvix::store {

namespace {

constexpr std::string_view kHasSendings =
    "SELECT COUNT(DISTINCT r.id) FROM recipients r JOIN sending_recipients sr ON sr.token = r.token "
    "JOIN sendings s ON s.id = sr.sending_id WHERE s.kind IN ('real', 'legacy') AND sr.result = 'ok'";
constexpr std::string_view kLastSending =
    "SELECT MAX(requested_at) FROM sendings WHERE kind IN ('real', 'legacy') AND requested_at <> ''";

constexpr std::string_view kInsertSending =
    "INSERT INTO sendings (group_id, kind, campaign_name, status, requested_at, scheduled_for, nb_requested, "
    "batch_index, batch_count, snapshot) VALUES (?1, ?2, ?3, 'pending', ?4, ?5, ?6, ?7, ?8, ?9) RETURNING id";
constexpr std::string_view kOwnGroup = "UPDATE sendings SET group_id = id WHERE id = ?1";
constexpr std::string_view kUpdateSending =
    "UPDATE sendings SET api_sending_id = ?2, status = ?3, nb_ok = ?4, nb_invalid = ?5, nb_filtered = ?6, "
    "total_cost = ?7, error = ?8 WHERE id = ?1";
constexpr std::string_view kDeleteSending = "DELETE FROM sendings WHERE id = ?1";

sqlite::Value maybe(const std::optional<std::string>& text) { return text ? sqlite::Value(*text) : sqlite::Value(); }

}  // namespace

Result<std::int64_t> insert_sending(CampaignDoc& doc, const SendingRow& row) {
    auto stmt = doc.conn.cached(kInsertSending);
    if (!stmt) return std::unexpected(file_error(stmt.error()));
    const sqlite::Value group = row.group ? sqlite::Value(*row.group) : sqlite::Value();
    if (auto bound = stmt->bind_values(group, row.kind, row.campaignName, row.requestedAt, maybe(row.scheduledFor),
                                       row.requested, row.index, row.count, row.snapshot);
        !bound)
        return std::unexpected(file_error(bound.error()));
    auto step = stmt->step();
    if (!step || !*step) return std::unexpected(file_error(step ? "no row id" : step.error()));
    const std::int64_t id = stmt->integer(0);
    stmt->reset();
    if (!row.group) {
        auto own = doc.conn.cached(kOwnGroup);
        if (!own) return std::unexpected(file_error(own.error()));
        if (auto done = own->bind_values(id); !done) return std::unexpected(file_error(done.error()));
        if (auto done = own->run(); !done) return std::unexpected(file_error(done.error()));
    }
    return id;
}

Result<void> update_sending(CampaignDoc& doc, std::int64_t id, const SendingOutcome& o) {
    auto stmt = doc.conn.cached(kUpdateSending);
    if (!stmt) return std::unexpected(file_error(stmt.error()));
    if (auto bound = stmt->bind_values(id, maybe(o.apiSendingId), o.status, o.ok, o.invalid, o.filtered, o.totalCost,
                                       maybe(o.error));
        !bound)
        return std::unexpected(file_error(bound.error()));
    if (auto done = stmt->run(); !done) return std::unexpected(file_error(done.error()));
    return {};
}

Result<void> delete_sending(CampaignDoc& doc, std::int64_t id) {
    auto stmt = doc.conn.cached(kDeleteSending);
    if (!stmt) return std::unexpected(file_error(stmt.error()));
    if (auto bound = stmt->bind_values(id); !bound) return std::unexpected(file_error(bound.error()));
    if (auto done = stmt->run(); !done) return std::unexpected(file_error(done.error()));
    return {};
}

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

}  // namespace tolvix::store
