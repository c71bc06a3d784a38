// The export of the account's sending history: every sending of the last days, whatever made it, with one
// row per recipient (number, message, delivery status and its date, replies), read from the service by
// 30-day periods and, where a period cannot be read, sending by sending. The requests keep their order, one
// after another, while the pages already received are read on other threads; each status becomes its cells
// at once and waits in a private temporary file, so memory does not grow with the statuses. The rows are
// written in the sendings' order once every request has been made; the open campaign is never read or locked.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/export.h"
#include "tolapi/api.h"

namespace tolvix::account {

// A number gives its decimal text, a string itself, anything else an empty text.
std::string value_text(const nlohmann::json& value);
// An RFC 3339 date-time in the account's zone ("%d/%m/%Y %H:%M", translated); any other text unchanged.
std::string history_date(const std::string& text);

// What one export reads of a history record, or of a status standing for a sending the list lacks.
struct HistorySending {
    std::string id;
    std::optional<std::string> sentOn;  // none: absent or null, the scheduled date stands in
    std::string scheduledDate;
    std::string campaign;
    std::string sender;
    std::string sampleMessage;
    std::string source;
};
HistorySending read_history_record(const nlohmann::json& record);
// The instant in whole seconds of SentOn, else of ScheduledDate; the smallest value when unreadable.
std::int64_t sort_key(const HistorySending& sending);

// The periods of 30 days (the last one shorter) that cover [start, end).
struct Span {
    std::chrono::sys_seconds start;
    std::chrono::sys_seconds end;
};
std::vector<Span> detail_periods(std::chrono::sys_seconds start, std::chrono::sys_seconds end);

inline constexpr int kPagesPerPeriod = 1000;

// `days` kept within 1 to 700.
Result<HistoryExportResult> export_history(const tolapi::ApiContext& service, std::int64_t days,
                                           const ExportSpec& spec, std::chrono::system_clock::time_point now);

}  // namespace tolvix::account
