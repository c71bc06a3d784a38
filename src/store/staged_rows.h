// What a connector fetched, held in the open campaign until it is committed or replaced.
#pragma once
#include <string>
#include <vector>

namespace tolvix::import {

struct StagedRows {
    std::string label;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
};

}  // namespace tolvix::import
