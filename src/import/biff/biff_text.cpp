/*
 * Turns workbook text bytes into UTF-8 appended to the caller's string, and unpacks RK numbers.
 */
#include "import/biff/biff_text.h"

#include <bit>

#include "base/utf8.h"

namespace tolvix::import::biff {
namespace {

void put(std::string& out, char32_t cp) { base::append_utf8(out, cp); }

}  // namespace

void append_utf16le(std::string& out, std::string_view bytes) {
    // An odd last byte is ignored.
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = u16(bytes.data() + 2 * i);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            char32_t next = u16(bytes.data() + 2 * (i + 1));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                put(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                ++i;
            } else {
                // Only the high surrogate is replaced; the next unit is read again on its own.
                put(out, 0xFFFD);
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            put(out, 0xFFFD);
        } else {
            put(out, u);
        }
    }
}

void append_latin1(std::string& out, std::string_view bytes) {
    for (unsigned char b : bytes) put(out, b);
}

// Bit 1 picks the integer, bit 0 the division: 0x134B is 1234 with both set, so 12.34; 0x3FF00000
// has neither and is the double 1.0.
double rk_value(std::uint32_t rk) {
    double value;
    if (rk & 2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        value = std::bit_cast<double>(std::uint64_t{rk & 0xFFFFFFFCu} << 32);
    }
    return rk & 1 ? value / 100 : value;
}

}  // namespace tolvix::import::biff
