// The condition of a legacy personalisation function (a fragment of an SQL WHERE clause) turned into rules, when
// the whole of it fits: terms of one field, one operator and one value, joined all by AND or all by OR.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/document.h"
#include "records/view.h"

namespace tolvix::legacy {

struct Condition {
    std::vector<Rule> rules;
    bool any = false;
};

using FieldResolver = std::function<std::optional<std::string>(std::string_view)>;
// Legacy field name and the label of the column made for it, in order; the first pair is ("__Phone", "phone").
using ColumnMap = std::vector<std::pair<std::string, std::string>>;

// None when any piece of the condition does not fit.
std::optional<Condition> convert_filter(std::string_view condition, const FieldResolver& resolve);

// "phone" for __phone in any letter case; else "c" and the id of the column made for the legacy field (A to Z
// compared without case, the label byte for byte).
std::optional<std::string> resolve_field(std::string_view name, const ColumnMap& map, const std::vector<ColumnRec>& columns);

}  // namespace tolvix::legacy
