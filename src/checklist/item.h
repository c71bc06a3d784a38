// How the rules write one point: group and label translated as they are made, summaries already built.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "records/results.h"

namespace tolvix::checklist {

inline CheckItem make_item(std::string id, std::string group, std::string label, std::string status,
                           std::string summary, std::optional<std::string> fix = std::nullopt,
                           std::optional<std::string> show = std::nullopt, std::vector<std::string> details = {}) {
    return CheckItem{std::move(id),      std::move(group),   std::move(label), std::move(status),
                     std::move(summary), std::move(details), std::move(fix),   std::move(show)};
}

}  // namespace tolvix::checklist
