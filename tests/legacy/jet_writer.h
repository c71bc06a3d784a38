// A test-only writer of small Jet 4 databases: the tables and column types the legacy reader reads (Yes/No,
// Byte, Integer, Long Integer, Double, Date/Time, Text, Memo and OLE Object held in their rows), no index, one
// page of definition per table. Never linked into the application; Debian's mdb-export checks what it writes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvix::test {

enum class JetType : std::uint8_t { boolean = 0x01, byte = 0x02, integer = 0x03, long_integer = 0x04, dbl = 0x07,
                                    datetime = 0x08, text = 0x0a, ole = 0x0b, memo = 0x0c };

struct JetDays {
    double days = 0;
};
struct JetBytes {
    std::string bytes;
};
using JetValue = std::variant<std::monostate, bool, std::int64_t, double, JetDays, std::string, JetBytes>;

struct JetColumnSpec {
    std::string name;
    JetType type = JetType::text;
    // The place the descriptor gives the column among the row's columns; by default its place in the list.
    std::optional<int> row_column = std::nullopt;
};

struct JetTableSpec {
    std::string name;
    std::vector<JetColumnSpec> columns;
    std::vector<std::vector<JetValue>> rows;
    bool system = false;
};

// The whole file.
std::string write_jet4(const std::vector<JetTableSpec>& tables);

}  // namespace tolvix::test
