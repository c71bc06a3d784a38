/*
 * Reduces text to comparable forms in two ways and unifies line breaks. Both folds walk UTF-8 one
 * code point at a time and ask the same accent table first, but then part: the key fold turns
 * whatever is left outside ASCII letters and digits into gaps, while the other lower-cases the
 * rest through a table built from ICU and keeps what has no entry there. That table is the one
 * shared state, built on first use and only read afterwards.
 */
#include "text/fold.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <unordered_map>

#include "base/utf8.h"

namespace tolvix {

namespace {

// The 61 accented letters both folds reduce to their base letters.
std::string_view accent_replacement(char32_t c) {
    switch (c) {
        case U'À': case U'Á': case U'Â': case U'Ã': case U'Ä': case U'Å':
        case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å': return "a";
        case U'Æ': case U'æ': return "ae";
        case U'Ç': case U'ç': return "c";
        case U'È': case U'É': case U'Ê': case U'Ë': case U'è': case U'é': case U'ê': case U'ë': return "e";
        case U'Ì': case U'Í': case U'Î': case U'Ï': case U'ì': case U'í': case U'î': case U'ï': return "i";
        case U'Ñ': case U'ñ': return "n";
        case U'Ò': case U'Ó': case U'Ô': case U'Õ': case U'Ö': case U'Ø':
        case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': case U'ø': return "o";
        case U'Ù': case U'Ú': case U'Û': case U'Ü': case U'ù': case U'ú': case U'û': case U'ü': return "u";
        case U'Ý': case U'ý': case U'ÿ': case U'Ÿ': return "y";
        case U'ß': return "ss";
        case U'Œ': case U'œ': return "oe";
        // An empty view means no replacement, and both folds test for it, so a letter mapped to
        // nothing would count as unmapped.
        default: return {};
    }
}


// String lower-casing in ICU looks at the neighbours (a word-final sigma becomes ς); a fold must treat every
// code point alike, so each one is lower-cased alone, once, into this table.
const std::unordered_map<char32_t, std::string>& lower_table() {
    // The first call pays for a scan of over a million code points; the language runs this
    // initialiser once even when threads meet here, and later calls just read the result.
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
            // One letter can become several code points: İ (U+0130) gives i followed by a
            // combining dot, so the whole result is walked.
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

bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\v'; }

}  // namespace

namespace smstext {

std::string fold(std::string_view text) {
    while (!text.empty() && is_trimmed_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trimmed_space(text.back())) text.remove_suffix(1);

    std::string out;
    out.reserve(text.size());
    bool pendingGap = false;
    // A gap is only noted here and written when the next kept character arrives, so a run of gaps
    // gives one underscore and a gap at either end gives none: "N° 12 !" becomes "n_12".
    auto put = [&](char c) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep) {
            pendingGap = true;
            return;
        }
        if (pendingGap && !out.empty()) out += '_';
        pendingGap = false;
        out += c;
    };
    const auto size = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < size;) {
        UChar32 c = next_code_point(text, i);
        if (c < 0) {
            put('_');
            continue;
        }
        if (auto repl = accent_replacement(static_cast<char32_t>(c)); !repl.empty()) {
            for (char r : repl) put(r);
        } else if (c >= 'A' && c <= 'Z') {
            put(static_cast<char>(c - 'A' + 'a'));
        } else if (c < 0x80) {
            put(static_cast<char>(c));
        } else {
            put('_');
        }
    }
    return out;
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        // A carriage return and line feed pair is one break, so its line feed is skipped; two
        // carriage returns in a row still give two breaks.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace smstext

namespace results {

std::string fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto& lower = lower_table();
    const auto size = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < size;) {
        // Unsigned matters: where char is signed, a byte from 0x80 up would be negative and pass
        // the ASCII test.
        auto c0 = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if (c0 < 0x80) {
            out += (c0 >= 'A' && c0 <= 'Z') ? static_cast<char>(c0 - 'A' + 'a') : static_cast<char>(c0);
            ++i;
            continue;
        }
        int32_t start = i;
        UChar32 c = next_code_point(text, i);
        if (c >= 0) {
            // Accents come before the lower-case table, so É gives e and not é.
            if (auto repl = accent_replacement(static_cast<char32_t>(c)); !repl.empty()) {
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
        // Reached by invalid bytes and by characters with no entry in either table: the source
        // bytes from start are copied, since a negative c could not be encoded back.
        out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out;
}

}  // namespace results

}  // namespace tolvix
