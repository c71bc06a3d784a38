// The update found by the last check, kept for the installation.
#pragma once
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace tolvix::update {

struct UpdateState {
    std::mutex mutex;
    std::optional<nlohmann::json> found;
};

}  // namespace tolvix::update
