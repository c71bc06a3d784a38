#include "i18n/white_space.h"

#include <cstddef>

namespace tolvix::i18n {

namespace {

// One code point at i; a malformed or cut sequence reads as one non-space byte.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        out = 0xFFFD;
        return 1;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out = c;
    return len;
}

}  // namespace

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view s) {
    // Nearly every cell of an import starts and ends with a printable ASCII character: nothing to decode.
    auto solid = [](char c) { return c > 0x20 && c < 0x7F; };
    if (!s.empty() && solid(s.front()) && solid(s.back())) return s;
    std::size_t start = 0;
    while (start < s.size()) {
        char32_t c;
        std::size_t len = decode(s, start, c);
        if (!is_white_space(c)) break;
        start += len;
    }
    std::size_t end = s.size();
    while (end > start) {
        std::size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80 && end - back < 4) --back;
        char32_t c;
        if (decode(s, back, c) != end - back || !is_white_space(c)) break;
        end = back;
    }
    return s.substr(start, end - start);
}

}  // namespace tolvix::i18n
