// A workbook as openpyxl reads it (read_back.py in a child process): {sheet, cells, bold, frozen, widths}, or
// a discarded value when openpyxl refuses the file, its complaint having been reported as a test failure.
// The target defines TOLVIX_READ_BACK as the script's path.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tolvix::test {

inline nlohmann::json openpyxl_read(const std::filesystem::path& book) {
    const std::string command = std::string("/usr/bin/python3 ") + TOLVIX_READ_BACK + " openpyxl '" + book.string() + "' 2>&1";
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start " << command;
        return nlohmann::json::value_t::discarded;
    }
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    if (::pclose(pipe) != 0) {
        ADD_FAILURE() << "openpyxl refuses " << book << ": " << text;
        return nlohmann::json::value_t::discarded;
    }
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace tolvix::test
