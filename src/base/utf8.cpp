/*
 * Checks, repairs and writes UTF-8. valid_utf8 decodes each multi-byte sequence itself and answers
 * yes or no, while utf8_lossy relies on detail::sequence_at and puts U+FFFD where a sequence is
 * broken. append_utf8 goes the other way, from one code point to its bytes.
 */
#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvix::base {

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        // Most text is ASCII: eight bytes at a time while no byte has its high bit.
        for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
            // memcpy allows a read at any alignment, and the mask is the same in every byte, so
            // byte order does not matter.
            std::memcpy(&word, s.data() + i, 8);
            if (word & 0x8080808080808080u) break;
        }
        if (i == s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The lead byte masks let some bad forms through, so the decoded value settles them: C0 80
        // decodes to 0, which is too small for two bytes, and ED A0 80 decodes to the surrogate
        // D800.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes, Cut cut) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Copy ASCII runs in bulk: most text read this way is mostly ASCII.
        std::size_t run = i;
        while (run < n && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
        if (run > i) {
            out.append(bytes.data() + i, run - i);
            i = run;
            if (i == n) break;
        }
        std::size_t subpart = 0;
        const std::size_t length = detail::sequence_at(bytes, i, subpart);
        if (length) {
            out.append(bytes.data() + i, length);
            i += length;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // E2 82 41 is a cut three-byte sequence before an "A". Subpart skips E2 82 for one mark,
        // Byte gives a mark for each of the two, and Run gives one. For ED A0 80 Subpart gives
        // three marks, as ED cannot be followed by A0, while Run still gives one. Each case moves
        // i forward, so the loop ends.
        switch (cut) {
            case Cut::Subpart: i += subpart; break;
            case Cut::Byte: ++i; break;
            case Cut::Run:
                ++i;
                while (i < n && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
                break;
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC splits into 2, 02 and 2C and is written as E2 82 AC. A replaced surrogate also
        // takes this branch, as FFFD.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace tolvix::base
