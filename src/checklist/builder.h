// The check list itself: every point of the campaign's pre-send check, in a fixed order, from the context, the
// service's answers and the planned time. Pure: it reads nothing else, writes nothing and never fails; the
// clock is an argument so that the commercial-hours rule can be tested at any instant.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "checklist/context.h"
#include "checklist/service.h"
#include "records/results.h"

namespace tolvix::checklist {

// `scheduled` is the planned send time as the page gave it; none, or a text that is not RFC 3339, means now.
std::vector<CheckItem> build(const CheckContext& ctx, const ServiceChecks& checks,
                             const std::optional<std::string>& scheduled, std::chrono::sys_seconds now);

// The errors and warnings of the offline build, each on the step of its group.
std::vector<CheckStep> run(const CheckContext& ctx, std::chrono::sys_seconds now);

}  // namespace tolvix::checklist
