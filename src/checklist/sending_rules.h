// The check list's points about the sending: the test sending, commercial hours, large sendings, destinations,
// credit and the service's cost.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "checklist/context.h"
#include "checklist/service.h"
#include "records/results.h"

namespace tolvix::checklist {

// The warning for the French territories where that instant falls outside 08:00 to 21:00 local time or on a
// Sunday, in order of region code; none when there is none.
std::optional<std::string> commercial_hours(const std::map<std::string, std::int64_t>& territories,
                                            std::chrono::sys_seconds at);

// An amount of credits rounded to hundredths, half away from zero, in the interface language: "3 crédits",
// "1,50 crédit".
std::string credits_text(base::Decimal amount);

void add_sending_items(std::vector<CheckItem>& out, const CheckContext& ctx, const ServiceChecks& checks,
                       const std::optional<std::string>& scheduled, std::chrono::sys_seconds now);

}  // namespace tolvix::checklist
