/*
 * Reduces UTF-8 text to ASCII keys and brings line breaks to one form. fold trims the ends, then
 * reads one code point at a time, swaps accented Latin letters through accent_replacement, lowers
 * A-Z and treats whatever is left outside a-z and 0-9 as a gap. normalize_newlines works on bytes
 * and needs no decoding. Nothing is kept between calls.
 */
#include "text/smstext_fold/fold.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace tolvix {

namespace {

// Decodes one code point at i; -1 for a byte that starts no valid sequence (i still moves past it).
UChar32 next_code_point(std::string_view text, int32_t& i) {
    UChar32 c;
    // The length bounds the read, so a sequence cut short at the end of the text gives a negative
    // value instead of reading past it.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c;
}

bool is_trimmed_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\v'; }

}  // namespace

namespace smstext {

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
        default: return {};
    }
}

std::string fold(std::string_view text) {
    while (!text.empty() && is_trimmed_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_trimmed_space(text.back())) text.remove_suffix(1);

    std::string out;
    out.reserve(text.size());
    // A gap is only remembered here and written before the next kept character, which is why none
    // can lead, trail or double: "--A  b!" gives "a_b".
    bool pendingGap = false;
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
        // The replacement can hold two letters, so it goes through put one by one: "Œuvre n° 2"
        // gives "oeuvre_n_2".
        if (auto repl = accent_replacement(static_cast<char32_t>(c)); !repl.empty()) {
            for (char r : repl) put(r);
        } else if (c >= 'A' && c <= 'Z') {
            put(static_cast<char>(c - 'A' + 'a'));
        } else if (c < 0x80) {
            put(static_cast<char>(c));
        } else {
            // A letter missing from the accent table counts as a gap, not as a letter: "Łódź"
            // gives "od".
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
        // Skips the second half of a "\r\n" pair, so the pair gives one line feed and "a\r\n\r\nb"
        // keeps its two breaks.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace smstext

}  // namespace tolvix
