// The text of one value of a MySQL result row, and the message of a failure while the rows are read.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tolvix::connectors {

struct MysqlNull {};
struct MysqlDate {
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t microsecond = 0;
};
struct MysqlTime {
    bool negative = false;
    std::uint32_t days = 0;
    std::uint8_t hours = 0, minutes = 0, seconds = 0;
    std::uint32_t microseconds = 0;
};
// The bytes alternative is every non-NULL value of a text result.
using MysqlValue = std::variant<MysqlNull, std::string_view, std::int64_t, std::uint64_t, float, double, MysqlDate, MysqlTime>;

std::string mysql_value_text(const MysqlValue& value);

// "Lecture interrompue : {e}" with the client's description of the error.
std::string read_error(std::string_view description);

}  // namespace tolvix::connectors
