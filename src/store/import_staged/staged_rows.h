// What a connector fetched, held in the open campaign until it is committed or replaced.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tolvix::import {

struct StagedRows {
    std::string label;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    // The column where the connector put the number it chose among several (the mobile, else the landline):
    // the preview maps it to the phone rather than guessing from the names of the columns it was chosen from.
    std::optional<std::size_t> phoneColumn;
};

}  // namespace tolvix::import
