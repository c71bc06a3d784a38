/*
 * Strips a campaign copy of its sendings, replies, statuses, sent marks and name and gives it a
 * new file_uuid, in one transaction. The undo triggers are then installed anew and the view
 * refreshed, both on the committed data.
 */
#include "store/new_campaign.h"

#include "store/connection.h"
#include "store/states.h"
#include "store/token.h"
#include "store/transaction.h"
#include "store/undo/undo.h"
#include "store/view.h"

namespace tolvix::store {

Result<bool> reset_as_new_campaign(CampaignDoc& doc) {
    bool had_sendings = false;
    BulkCounts counts(doc, BulkCounts::kAnySize);
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        {
            auto stmt = doc.conn.prepare("SELECT EXISTS (SELECT 1 FROM sendings)");
            if (!stmt) return fail(file_error(stmt.error()));
            auto row = stmt->step();
            if (!row) return fail(file_error(row.error()));
            // Read before the deletes below, which would make the answer false in every case.
            had_sendings = *row && stmt->integer(0) != 0;
        }
        if (auto cleared = doc.conn.exec(
                "DELETE FROM replies; DELETE FROM statuses; DELETE FROM sending_recipients; DELETE FROM sendings; "
                "DELETE FROM settings WHERE key = 'campaignName'; UPDATE recipients SET block_seen_at = NULL, "
                "sent_marked_at = NULL, sent_reset = NULL;");
            !cleared)
            return fail(file_error(cleared.error()));
        // A copy that carries the original's file_uuid has it replaced in place by the upsert.
        auto stmt = doc.conn.prepare(
            "INSERT INTO meta (key, value) VALUES ('file_uuid', ?1) ON CONFLICT(key) DO UPDATE SET value = "
            "excluded.value");
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind(1, new_token()); !bound) return fail(file_error(bound.error()));
        if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
        return {};
    });
    if (!done) return Error(done.error());
    // The reset is committed by now: an error from here on is reported but does not bring the old
    // rows back.
    if (auto installed = undo::install_triggers(doc); !installed) return Error(installed.error());
    if (auto refreshed = refresh_view(doc); !refreshed) return Error(refreshed.error());
    return had_sendings;
}

}  // namespace tolvix::store
