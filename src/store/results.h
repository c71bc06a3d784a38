// What the results of the campaign's real sendings read and write: the sendings the service is asked about,
// the statuses and replies it answers, and the views the results page and the recipient grid show. Writing
// results never makes a campaign without unsaved changes count as modified.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/results.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// A real sending the service still knows: it has the service's id and was neither cancelled, refused nor empty.
struct RefreshTarget {
    std::int64_t id = 0;
    std::string apiSendingId;
    bool operator==(const RefreshTarget&) const = default;
};
// Of one group (COALESCE(group_id, id)), or of all; by id.
Result<std::vector<RefreshTarget>> refreshable_sendings(CampaignDoc& doc, std::optional<std::int64_t> group);
// The tokens the service accepted in that sending.
Result<std::unordered_set<std::string>> accepted_tokens(CampaignDoc& doc, std::int64_t sending);

struct StatusWrite {
    std::string token;
    std::string state;  // delivered, pending, failed or unknown
    std::optional<std::int64_t> code;
    std::optional<std::string> label;
    std::optional<std::string> sentAt;
    std::optional<std::string> updatedAt;
};
// Inserts or overwrites each row and moves the sending's statuses_at, in one transaction; the rows written.
Result<std::int64_t> write_statuses(CampaignDoc& doc, std::int64_t sending, std::span<const StatusWrite> rows,
                                    std::string_view refreshed_at);

struct ReplyWrite {
    std::string token;
    std::string fromNumber;
    std::string message;
    std::string receivedAt;
};
// A reply already stored (same token, time and text) is the same reply; the replies newly stored.
Result<std::int64_t> write_replies(CampaignDoc& doc, std::int64_t sending, std::span<const ReplyWrite> rows);

// The groups of real sendings that reached the service, newest group first.
Result<std::vector<ResultGroup>> result_groups(CampaignDoc& doc);

struct StatusPage {
    std::int64_t total = 0;
    std::vector<StatusRow> rows;
};
// The accepted recipients of a group, by sending then row id. state: one of the four states, "none" for those
// not reported yet; any other text, or none, keeps them all.
Result<StatusPage> status_rows(CampaignDoc& doc, std::int64_t group, const std::optional<std::string>& state,
                               std::int64_t offset, std::int64_t limit);
// The replies of a group, or of every sending; newest first.
Result<std::vector<ReplyRow>> reply_rows(CampaignDoc& doc, std::optional<std::int64_t> group);
// The state the latest real sending reported for each row, in the order of the ids; a row never reported, or
// deleted since the page asked, is left out.
Result<std::vector<std::pair<std::int64_t, std::string>>> latest_states(CampaignDoc& doc,
                                                                        std::span<const std::int64_t> ids);

}  // namespace tolvix::store
