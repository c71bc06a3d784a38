// The descriptions of the sending's records (records/sending.h): what their reader and writer follow.
#pragma once
#include "records/codecs/engine.h"
#include "records/codecs/type_words.h"
#include "records/sending.h"

namespace tolvix::records {

// CostEstimate nests this record in byDestination, so the specialization comes before it. prefix
// is text and keeps its digits as given, leading zeros included.
template <>
inline constexpr auto describe<DestinationCost> = record<DestinationCost>(
    "struct DestinationCost", field<&DestinationCost::prefix>("prefix", str, required),
    field<&DestinationCost::country>("country", str, required),
    field<&DestinationCost::recipients>("recipients", i64, required),
    field<&DestinationCost::sms>("sms", i64, required), field<&DestinationCost::cost>("cost", f64, required));

// recipients, sms and cost appear here and again in each element of byDestination. The description
// does not check that the elements add up to the totals, so the code that fills the record has to
// keep them in step. minParts and maxParts are 32 bits wide: 4294967296 is refused with u32 as the
// expected text. The two lists are written as [] when empty.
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

// count refuses a negative number. at is text whose format is not checked here.
template <>
inline constexpr auto describe<PlannedBatch> =
    record<PlannedBatch>("struct PlannedBatch", field<&PlannedBatch::count>("count", u64, required),
                         field<&PlannedBatch::at>("at", str, optional));

// Each count is a field of its own; none is derived from another while reading or writing.
// territories is an object of string to integer held in a std::map, so its keys come out in byte
// order whatever order they arrived in: {"b":3,"a":12} is written back as {"a":12,"b":3}.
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

// substitutions is a list of two-string arrays, such as [["x","y"]], and keeps its order. An inner
// array with one or three strings fails the read. gsmParts is 64 bits wide while parts is 32, so a
// count above 4294967295 fits only the former.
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

// The analysis travels as a nested object, read and written by the SmsAnalysis description above.
// phone and msisdn are two separate required strings, and neither is computed from the other here.
// index is not checked against total, and whether it counts from 0 or 1 is settled by the code
// that fills it.
template <>
inline constexpr auto describe<MessagePreview> = record<MessagePreview>(
    "struct MessagePreview", field<&MessagePreview::index>("index", u64, required),
    field<&MessagePreview::total>("total", u64, required), field<&MessagePreview::rowId>("rowId", i64, required),
    field<&MessagePreview::phone>("phone", str, required), field<&MessagePreview::msisdn>("msisdn", str, required),
    field<&MessagePreview::country>("country", str, required),
    field<&MessagePreview::state>("state", str, required), field<&MessagePreview::sender>("sender", str, required),
    field<&MessagePreview::text>("text", str, required),
    field<&MessagePreview::analysis>("analysis", rec<SmsAnalysis>, required),
    field<&MessagePreview::unknown>("unknown", array_of(str), required),
    field<&MessagePreview::display>("display", str, required));

// nbRequested is marked required, while nbOk, nbInvalid, nbFiltered and totalCost are marked
// optional, so a record can state what was requested without the outcome. batchIndex and
// batchCount are optional one by one: nothing here ties them together, so a user of the record has
// to handle one without the other. kind and status are free text with no check of the word.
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

// Two pairs of counters run side by side, done with total and batch with batches, and neither pair
// is checked for order. ok takes an unsigned number here, so true or false in its place is
// refused.
template <>
inline constexpr auto describe<SendProgress> = record<SendProgress>(
    "struct SendProgress", field<&SendProgress::phase>("phase", str, required),
    field<&SendProgress::test>("test", boolean, required),
    field<&SendProgress::scheduled>("scheduled", boolean, required),
    field<&SendProgress::done>("done", u64, required), field<&SendProgress::total>("total", u64, required),
    field<&SendProgress::ok>("ok", u64, required), field<&SendProgress::batch>("batch", u64, required),
    field<&SendProgress::batches>("batches", u64, required));

}  // namespace tolvix::records
