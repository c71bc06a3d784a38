// UTF-8 validity, as the page and the files the program writes require it, and the lossy reading of bytes that
// may not be UTF-8.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tolvix::base {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// A surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// How much of a broken sequence one U+FFFD stands for. The readers differ on purpose: what they give is stored or
// shown, and each keeps the replacements it has always made.
enum class Cut {
    Subpart,  // each maximal ill-formed subpart, as the Encoding Standard's decoder cuts
    Byte,     // each byte of it
    Run,      // it and every continuation byte that follows it
};

// The bytes as UTF-8, each broken sequence replaced by U+FFFD as `cut` says; UTF-8 text comes back as it is.
std::string utf8_lossy(std::string_view bytes, Cut cut = Cut::Subpart);

namespace detail {

// The length of the well-formed sequence at `at`, or 0 with `subpart` set to the length of its maximal ill-formed
// subpart (at least 1).
inline std::size_t sequence_at(std::string_view text, std::size_t at, std::size_t& subpart) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;  // no overlong form
        if (lead == 0xED) hi = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;  // no overlong form
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        subpart = 1;
        return 0;
    }
    std::size_t j = at + 1;
    for (int got = 0; got < need; ++got, ++j) {
        if (j >= text.size() || byte(j) < lo || byte(j) > hi) {
            subpart = j - at;
            return 0;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return j - at;
}

}  // namespace detail

// The code point at `at`, moving `at` past it. A byte that starts no well-formed sequence is passed alone and reads
// as U+FFFD, so the following bytes are read again (Cut::Byte).
inline char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t subpart;
    const std::size_t length = detail::sequence_at(text, at, subpart);
    if (length == 0) {
        ++at;
        return U'\uFFFD';
    }
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += length;
    return cp;
}

}  // namespace tolvix::base
