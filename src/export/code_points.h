// Reading cell texts one code point at a time. Cells come from campaign files and service replies, so a text
// may hold bytes that are not UTF-8: each such byte reads as U+FFFD, so that a writer replaces it like any
// other character it cannot hold instead of copying bytes that make the file unreadable.
#pragma once
#include <cstddef>
#include <string_view>

namespace tolvix::export_ {

// The code point at `at`, moving `at` past it.
inline char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, cp = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07, least = 0x10000;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return U'\uFFFD';
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return U'\uFFFD';
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++at;
        return U'\uFFFD';
    }
    at += length;
    return cp;
}

}  // namespace tolvix::export_
