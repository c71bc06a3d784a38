// The batch plan of a sending: the stored batch settings, and the cut of a sending into batches with their
// start times, checked against the fixed limits (5 minutes to 90 days ahead, at most 100 batches, 15 minutes
// to 90 days between two starts).
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/message.h"
#include "records/sending.h"
#include "store/campaign_doc.h"
#include "store/files/summary.h"

namespace tolvix::sending {

inline constexpr std::int64_t kMinIntervalMinutes = 15;

// The default (off, 1000, 60) when the setting is absent or is not a Batches; a failed read is the error.
Result<Batches> read_batches(store::CampaignDoc& doc);

// The current time with the offset of the account's zone (the computer's when none is set): the offset in
// which the start times of a sending that leaves at once are written.
files::OffsetTime zoned_now(std::chrono::system_clock::time_point now);

// The batches in start order, or the refusal. A scheduled start keeps the offset it was written with, and so do
// the batches after it; the first batch of a sending that leaves at once has no start time.
Result<std::vector<PlannedBatch>> plan_batches(const Batches& batches, std::uint64_t total,
                                               std::optional<std::string_view> scheduled, const files::OffsetTime& now);

}  // namespace tolvix::sending
