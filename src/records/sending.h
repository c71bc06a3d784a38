// What the cost, preview, batch-planning, analysis and send operations return to the page.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvix {

// One destination's share of a CostEstimate, with recipients and messages apart because one
// recipient can need several SMS: 10 recipients with a 2-part text make 20 SMS.
struct DestinationCost {
    std::string prefix;
    std::string country;
    std::int64_t recipients = 0;
    std::int64_t sms = 0;
    double cost = 0;
    bool operator==(const DestinationCost&) const = default;
};

// The totals sit beside the per-destination list and are not computed from it here, so code that
// edits `byDestination` has to keep them in step. `minParts` and `maxParts` give a range, since
// personalised texts can differ in length from one recipient to the next.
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

// `at` without a value means that the batch carries no time of its own.
struct PlannedBatch {
    std::uint64_t count = 0;
    std::optional<std::string> at;
    bool operator==(const PlannedBatch&) const = default;
};

// Each reason for leaving a recipient out has its own counter, all starting at zero. `territories`
// is a std::map, so walking it gives the keys in ascending order whatever the order of insertion.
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

// `substitutions` is a vector of pairs, not a map, so order is kept and repeats are possible.
// `gsmParts` without a value says that no such count is given, which is not the same as 0 parts.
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

// `index` is a position among `total`, while `rowId` identifies the row; the two must not be
// interchanged. `sender` is a plain string here, unlike the optional one in Message, so an absent
// sender has no separate form.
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
    std::string display;  // msisdn as every screen shows a number
    bool operator==(const MessagePreview&) const = default;
};

// The optional counts keep "not known" apart from a real 0, so test them before adding them up.
// `batchIndex` and `batchCount` are separate optionals, and the type does not force them to be set
// together.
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

// Every counter starts at 0, including both totals, so a progress ratio must handle a zero `total`
// or `batches`.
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
