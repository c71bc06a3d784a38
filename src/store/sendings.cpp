#include "store/sendings.h"

#include "store/connection.h"

namespace tolvix::store {

namespace {

constexpr std::string_view kHasSendings =
    "SELECT COUNT(DISTINCT r.id) FROM recipients r JOIN sending_recipients sr ON sr.token = r.token "
    "JOIN sendings s ON s.id = sr.sending_id WHERE s.kind IN ('real', 'legacy') AND sr.result = 'ok'";
constexpr std::string_view kLastSending =
    "SELECT MAX(requested_at) FROM sendings WHERE kind IN ('real', 'legacy') AND requested_at <> ''";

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

}  // namespace tolvix::store
