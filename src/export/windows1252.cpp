#include "export/windows1252.h"

#include <array>

#include "base/utf8.h"

namespace tolvix::export_ {

namespace {

// Bytes 0x80 to 0x9F. The five the standard maps to the C1 controls of the same value (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) keep them; other converters leave them unmapped, and would count those characters as replaced.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

int byte_of(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp) return static_cast<int>(0x80 + i);
    return -1;
}

}  // namespace

std::string encode_windows1252(std::string_view text, std::uint64_t& replaced) {
    std::string out;
    out.reserve(text.size());
    append_windows1252(out, text, replaced);
    return out;
}

void append_windows1252(std::string& out, std::string_view text, std::uint64_t& replaced) {
    for (std::size_t at = 0; at < text.size();) {
        // ASCII is the same in both encodings: runs of it go over whole.
        std::size_t run = at;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
        out.append(text.data() + at, run - at);
        if (run == text.size()) return;
        at = run;
        // A cell may hold bytes that are not UTF-8: each reads as U+FFFD, replaced like any other missing character.
        const int b = byte_of(base::next_code_point(text, at));
        if (b < 0) {
            out += '?';
            ++replaced;
        } else {
            out += static_cast<char>(b);
        }
    }
}

}  // namespace tolvix::export_
