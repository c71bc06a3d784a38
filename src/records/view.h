// The recipient view: its search, sort and search-panel filter, the conditions, the grid's rows and the view
// operations' arguments.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvix {

// All three parts are text, including `value`, so a numeric comparison needs a conversion by
// whoever evaluates the rule.
struct Rule {
    std::string field;
    std::string op;
    std::string value;
    bool operator==(const Rule&) const = default;
};

// `sending` without a value names no particular sending; the segment stands on its own.
struct ResultsFilter {
    std::string segment;
    std::optional<std::int64_t> sending;
    bool operator==(const ResultsFilter&) const = default;
};

// Criteria for the search panel, held together so that ViewSpec can carry or omit them as a whole.
// The vectors compare in order, so the same states listed differently make two Finders unequal.
struct Finder {
    std::string text;
    std::optional<std::string> field;
    std::string mode;
    std::vector<std::int64_t> highlights;
    bool highlightNone = false;
    std::vector<Rule> rules;
    bool any = false;
    std::vector<std::string> states;
    // Three states: no value, true and false. Testing only whether the optional has a value would
    // treat false like true; `mobile` and `replied` work the same way.
    std::optional<bool> sent;
    std::vector<std::string> countries;
    std::optional<bool> mobile;
    std::vector<std::string> statuses;
    std::optional<bool> replied;
    std::optional<ResultsFilter> results;
    bool operator==(const Finder&) const = default;
};

// `finder` without a value differs from a default-constructed Finder, also for operator==.
// `sortAsc` keeps its value even when `sortBy` is absent.
struct ViewSpec {
    std::string search;
    std::optional<std::string> state;
    std::optional<std::int64_t> highlight;
    std::optional<std::string> sortBy;
    bool sortAsc = true;
    std::optional<Finder> finder;
    bool operator==(const ViewSpec&) const = default;
};

// `values` holds texts without column ids, so a value is identified only by its position.
struct RecipientRow {
    std::int64_t id = 0;
    std::string phone;
    std::string msisdn;
    std::string country;
    std::string state;
    std::optional<std::int64_t> highlight;
    std::optional<std::string> sentAt;
    std::optional<std::string> sentMarkedAt;
    std::optional<std::string> problem;
    std::vector<std::string> values;
    std::string display;  // msisdn as every screen shows a number
    bool operator==(const RecipientRow&) const = default;
};

// Wraps the ViewSpec under the member name `spec`, keeping the argument type distinct from the
// view itself.
struct Spec {
    ViewSpec spec;
    bool operator==(const Spec&) const = default;
};

// A default window has a limit of 0, so a caller that wants rows has to set it.
struct Window {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    bool operator==(const Window&) const = default;
};

struct IdNum {
    std::int64_t id = 0;
    bool operator==(const IdNum&) const = default;
};

}  // namespace tolvix
