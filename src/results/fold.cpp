#include "results/fold.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <unordered_map>

#include "base/utf8.h"
#include "text/smstext_fold/fold.h"

namespace tolvix {

namespace {

// String lower-casing in ICU looks at the neighbours (a word-final sigma becomes ς); a fold must treat every
// code point alike, so each one is lower-cased alone, once, into this table.
const std::unordered_map<char32_t, std::string>& lower_table() {
    static const auto table = [] {
        std::unordered_map<char32_t, std::string> out;
        for (UChar32 c = 0xC0; c <= 0x10FFFF; ++c) {
            if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) continue;
            UChar src[2];
            int32_t srcLen = 0;
            U16_APPEND_UNSAFE(src, srcLen, c);
            UChar dst[8];
            UErrorCode status = U_ZERO_ERROR;
            int32_t n = u_strToLower(dst, 8, src, srcLen, "", &status);
            if (U_FAILURE(status)) continue;
            std::string utf8;
            for (int32_t i = 0; i < n;) {
                UChar32 lc;
                U16_NEXT(dst, i, n, lc);
                base::append_utf8(utf8, static_cast<char32_t>(lc));
            }
            out.emplace(static_cast<char32_t>(c), std::move(utf8));
        }
        return out;
    }();
    return table;
}

// Decodes one code point at i; -1 for a byte that starts no valid sequence (i still moves past it).
UChar32 next_code_point(std::string_view text, int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c;
}

}  // namespace

namespace results {

std::string fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto& lower = lower_table();
    const auto size = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < size;) {
        auto c0 = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if (c0 < 0x80) {
            out += (c0 >= 'A' && c0 <= 'Z') ? static_cast<char>(c0 - 'A' + 'a') : static_cast<char>(c0);
            ++i;
            continue;
        }
        int32_t start = i;
        UChar32 c = next_code_point(text, i);
        if (c >= 0) {
            if (auto repl = smstext::accent_replacement(static_cast<char32_t>(c)); !repl.empty()) {
                out += repl;
                continue;
            }
            if (c >= 0xC0) {
                if (auto hit = lower.find(static_cast<char32_t>(c)); hit != lower.end()) {
                    out += hit->second;
                    continue;
                }
            }
        }
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace results

}  // namespace tolvix
