// What the cost, preview, batch-planning, analysis and send operations return to the page.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/describe.h"

namespace tolvix {

struct DestinationCost {
    std::string prefix;
    std::string country;
    std::int64_t recipients = 0;
    std::int64_t sms = 0;
    double cost = 0;
    bool operator==(const DestinationCost&) const = default;
};

struct CostEstimate {
    std::int64_t recipients = 0;
    std::int64_t notCovered = 0;
    std::vector<std::string> notCoveredCountries;
    std::int64_t sms = 0;
    double cost = 0;
    std::uint32_t minParts = 0;
    std::uint32_t maxParts = 0;
    std::int64_t unicode = 0;
    std::int64_t tooLong = 0;
    std::vector<DestinationCost> byDestination;
    bool operator==(const CostEstimate&) const = default;
};

struct PlannedBatch {
    std::uint64_t count = 0;
    std::optional<std::string> at;
    bool operator==(const PlannedBatch&) const = default;
};

struct Selection {
    std::int64_t selected = 0;
    std::int64_t invalid = 0;
    std::int64_t duplicate = 0;
    std::int64_t blocked = 0;
    std::int64_t alreadySent = 0;
    std::int64_t byColor = 0;
    std::int64_t byRules = 0;
    std::int64_t byLimit = 0;
    std::int64_t filtered = 0;
    std::int64_t landlines = 0;
    std::map<std::string, std::int64_t> territories;
    bool operator==(const Selection&) const = default;
};

struct SmsAnalysis {
    std::string encoding;
    std::uint32_t chars = 0;
    std::uint32_t parts = 0;
    std::uint32_t perSms = 0;
    std::uint32_t perPart = 0;
    std::vector<std::pair<std::string, std::string>> substitutions;
    std::vector<std::string> nonGsm;
    bool recommendAuto = false;
    std::uint32_t remaining = 0;
    std::uint32_t lastPart = 0;
    std::optional<std::uint64_t> gsmParts;
    bool operator==(const SmsAnalysis&) const = default;
};

struct MessagePreview {
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    std::int64_t rowId = 0;
    std::string phone;
    std::string msisdn;
    std::string country;
    std::string state;
    std::string sender;
    std::string text;
    SmsAnalysis analysis;
    std::vector<std::string> unknown;
    bool operator==(const MessagePreview&) const = default;
};

struct SendingRecord {
    std::int64_t id = 0;
    std::int64_t groupId = 0;
    std::string kind;
    std::string campaignName;
    std::optional<std::string> apiSendingId;
    std::string status;
    std::string requestedAt;
    std::optional<std::string> scheduledFor;
    std::int64_t nbRequested = 0;
    std::optional<std::int64_t> nbOk;
    std::optional<std::int64_t> nbInvalid;
    std::optional<std::int64_t> nbFiltered;
    std::optional<double> totalCost;
    std::optional<std::string> error;
    std::optional<std::int64_t> batchIndex;
    std::optional<std::int64_t> batchCount;
    std::optional<std::string> statusesAt;
    bool operator==(const SendingRecord&) const = default;
};

struct SendProgress {
    std::string phase;
    bool test = false;
    bool scheduled = false;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t ok = 0;
    std::uint64_t batch = 0;
    std::uint64_t batches = 0;
    bool operator==(const SendProgress&) const = default;
};

}  // namespace tolvix

namespace tolvix::records {

template <>
inline constexpr auto describe<DestinationCost> = record<DestinationCost>(
    "struct DestinationCost", field<&DestinationCost::prefix>("prefix", str, required),
    field<&DestinationCost::country>("country", str, required),
    field<&DestinationCost::recipients>("recipients", i64, required),
    field<&DestinationCost::sms>("sms", i64, required), field<&DestinationCost::cost>("cost", f64, required));

template <>
inline constexpr auto describe<CostEstimate> = record<CostEstimate>(
    "struct CostEstimate", field<&CostEstimate::recipients>("recipients", i64, required),
    field<&CostEstimate::notCovered>("notCovered", i64, required),
    field<&CostEstimate::notCoveredCountries>("notCoveredCountries", array_of(str), required),
    field<&CostEstimate::sms>("sms", i64, required), field<&CostEstimate::cost>("cost", f64, required),
    field<&CostEstimate::minParts>("minParts", u32, required),
    field<&CostEstimate::maxParts>("maxParts", u32, required),
    field<&CostEstimate::unicode>("unicode", i64, required), field<&CostEstimate::tooLong>("tooLong", i64, required),
    field<&CostEstimate::byDestination>("byDestination", array_of(rec<DestinationCost>), required));

template <>
inline constexpr auto describe<PlannedBatch> =
    record<PlannedBatch>("struct PlannedBatch", field<&PlannedBatch::count>("count", u64, required),
                         field<&PlannedBatch::at>("at", str, optional));

template <>
inline constexpr auto describe<Selection> = record<Selection>(
    "struct Selection", field<&Selection::selected>("selected", i64, required),
    field<&Selection::invalid>("invalid", i64, required), field<&Selection::duplicate>("duplicate", i64, required),
    field<&Selection::blocked>("blocked", i64, required),
    field<&Selection::alreadySent>("alreadySent", i64, required),
    field<&Selection::byColor>("byColor", i64, required), field<&Selection::byRules>("byRules", i64, required),
    field<&Selection::byLimit>("byLimit", i64, required), field<&Selection::filtered>("filtered", i64, required),
    field<&Selection::landlines>("landlines", i64, required),
    field<&Selection::territories>("territories", map_of(i64), required));

template <>
inline constexpr auto describe<SmsAnalysis> = record<SmsAnalysis>(
    "struct SmsAnalysis", field<&SmsAnalysis::encoding>("encoding", str, required),
    field<&SmsAnalysis::chars>("chars", u32, required), field<&SmsAnalysis::parts>("parts", u32, required),
    field<&SmsAnalysis::perSms>("perSms", u32, required), field<&SmsAnalysis::perPart>("perPart", u32, required),
    field<&SmsAnalysis::substitutions>("substitutions", array_of(pair_of(str, str)), required),
    field<&SmsAnalysis::nonGsm>("nonGsm", array_of(str), required),
    field<&SmsAnalysis::recommendAuto>("recommendAuto", boolean, required),
    field<&SmsAnalysis::remaining>("remaining", u32, required),
    field<&SmsAnalysis::lastPart>("lastPart", u32, required),
    field<&SmsAnalysis::gsmParts>("gsmParts", u64, optional));

template <>
inline constexpr auto describe<MessagePreview> = record<MessagePreview>(
    "struct MessagePreview", field<&MessagePreview::index>("index", u64, required),
    field<&MessagePreview::total>("total", u64, required), field<&MessagePreview::rowId>("rowId", i64, required),
    field<&MessagePreview::phone>("phone", str, required), field<&MessagePreview::msisdn>("msisdn", str, required),
    field<&MessagePreview::country>("country", str, required),
    field<&MessagePreview::state>("state", str, required), field<&MessagePreview::sender>("sender", str, required),
    field<&MessagePreview::text>("text", str, required),
    field<&MessagePreview::analysis>("analysis", rec<SmsAnalysis>, required),
    field<&MessagePreview::unknown>("unknown", array_of(str), required));

template <>
inline constexpr auto describe<SendingRecord> = record<SendingRecord>(
    "struct SendingRecord", field<&SendingRecord::id>("id", i64, required),
    field<&SendingRecord::groupId>("groupId", i64, required), field<&SendingRecord::kind>("kind", str, required),
    field<&SendingRecord::campaignName>("campaignName", str, required),
    field<&SendingRecord::apiSendingId>("apiSendingId", str, optional),
    field<&SendingRecord::status>("status", str, required),
    field<&SendingRecord::requestedAt>("requestedAt", str, required),
    field<&SendingRecord::scheduledFor>("scheduledFor", str, optional),
    field<&SendingRecord::nbRequested>("nbRequested", i64, required),
    field<&SendingRecord::nbOk>("nbOk", i64, optional), field<&SendingRecord::nbInvalid>("nbInvalid", i64, optional),
    field<&SendingRecord::nbFiltered>("nbFiltered", i64, optional),
    field<&SendingRecord::totalCost>("totalCost", f64, optional),
    field<&SendingRecord::error>("error", str, optional),
    field<&SendingRecord::batchIndex>("batchIndex", i64, optional),
    field<&SendingRecord::batchCount>("batchCount", i64, optional),
    field<&SendingRecord::statusesAt>("statusesAt", str, optional));

template <>
inline constexpr auto describe<SendProgress> = record<SendProgress>(
    "struct SendProgress", field<&SendProgress::phase>("phase", str, required),
    field<&SendProgress::test>("test", boolean, required),
    field<&SendProgress::scheduled>("scheduled", boolean, required),
    field<&SendProgress::done>("done", u64, required), field<&SendProgress::total>("total", u64, required),
    field<&SendProgress::ok>("ok", u64, required), field<&SendProgress::batch>("batch", u64, required),
    field<&SendProgress::batches>("batches", u64, required));

}  // namespace tolvix::records
