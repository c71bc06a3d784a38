/*
 * Turns bytes of a known or unknown encoding into UTF-8 and reports the encoding used. decode_text
 * settles the name: a byte-order mark beats the caller's label, and detect is asked only when
 * there is neither. decode_as then sends the name to a converter written here or to ICU, behind
 * which stand iconv and, last, windows-1252. Bad input therefore yields replacement characters or
 * a fallback reading; the only error is a label missing from the table.
 */
#include "import/decode.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "i18n/i18n.h"

namespace tolvix::import {
namespace {

struct LabelEntry {
    std::string_view label;
    std::string_view name;
};
// encoding_for_label bisects this table with a lower-cased key, so the labels must be lower case
// and in ascending byte order; one out of place may not be found. The names must be spelled
// exactly as decode_as, icu_name and single_byte compare them.
constexpr LabelEntry kLabels[] = {
#include "import/encoding_labels.inc"
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void put(std::string& out, char32_t cp) { base::append_utf8(out, cp); }

std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    auto unit = [&](std::size_t at) -> char32_t {
        return big_endian ? (char32_t{p[at]} << 8) | p[at + 1] : (char32_t{p[at + 1]} << 8) | p[at];
    };
    std::size_t i = 0;
    // The length rounded down to even, so that unit never reads past the end; an odd last byte is
    // handled after the loop.
    const std::size_t pairs = in.size() & ~std::size_t{1};
    while (i < pairs) {
        char32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i < pairs) {
                char32_t next = unit(i);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    // Example: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    put(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // Only the lone high surrogate has been consumed, so the unit after it is read again
            // on its own and not lost.
            out += kReplacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += kReplacement;
        } else {
            put(out, u);
        }
    }
    if (in.size() & 1) out += kReplacement;  // a lone last byte
    return out;
}

// Indexed by byte minus 0x80, for 0x80 to 0x9F; from 0xA0 on the byte is its own code point.
// Entries equal to their byte, such as 0x81, give the control character of that value, so no byte
// is refused.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The eight bytes that differ from ISO-8859-1, where each byte is its own code point.
char32_t iso8859_15(unsigned char b) {
    switch (b) {
        case 0xA4: return 0x20AC;
        case 0xA6: return 0x0160;
        case 0xA8: return 0x0161;
        case 0xB4: return 0x017D;
        case 0xB8: return 0x017E;
        case 0xBC: return 0x0152;
        case 0xBD: return 0x0153;
        case 0xBE: return 0x0178;
        default: return b;
    }
}

enum class SingleByte { Windows1252, Iso8859_15, UserDefined };

char32_t single_byte_point(unsigned char b, SingleByte kind) {
    if (b < 0x80) return b;
    switch (kind) {
        case SingleByte::Windows1252: return b < 0xA0 ? kWindows1252High[b - 0x80] : b;
        case SingleByte::Iso8859_15: return iso8859_15(b);
        // Bytes 0x80 to 0xFF land on U+F780 to U+F7FF, in the private use area.
        case SingleByte::UserDefined: return 0xF780 + b - 0x80;
    }
    return b;
}

// ASCII runs copied in bulk and each other byte's UTF-8 form taken from a table: a file of millions of lines
// is mostly ASCII.
std::string decode_single_byte(std::string_view in, SingleByte kind) {
    // Three bytes are enough because no point from single_byte_point exceeds U+FFFF; a kind that
    // went beyond would overflow the memcpy below.
    struct Form {
        char bytes[3];
        std::uint8_t size;
    };
    std::array<Form, 128> high{};
    for (unsigned b = 0x80; b < 0x100; ++b) {
        std::string form;
        put(form, single_byte_point(static_cast<unsigned char>(b), kind));
        Form& f = high[b - 0x80];
        f.size = static_cast<std::uint8_t>(form.size());
        std::memcpy(f.bytes, form.data(), form.size());
    }
    std::string out;
    out.reserve(in.size() + in.size() / 4);
    const char* p = in.data();
    const char* const end = p + in.size();
    while (p < end) {
        const char* run = p;
        while (run < end && static_cast<unsigned char>(*run) < 0x80) ++run;
        out.append(p, static_cast<std::size_t>(run - p));
        if (run == end) break;
        const Form& f = high[static_cast<unsigned char>(*run) - 0x80];
        out.append(f.bytes, f.size);
        p = run + 1;
    }
    return out;
}

// Three names are swapped for a particular ICU table; the others reach ucnv_open as they stand.
std::string icu_name(std::string_view name) {
    if (name == "windows-874") return "windows-874-2000";
    if (name == "macintosh") return "macos-0_2-10.2";
    if (name == "GBK") return "windows-936-2000";
    return std::string(name);
}

// ICU's own substitute is U+001A for some single-byte tables; the standard wants U+FFFD everywhere.
void replacement_callback(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                          UErrorCode* status) {
    // The higher reasons are notices that the converter is reset, closed or cloned: there is no
    // bad input to replace.
    if (reason > UCNV_IRREGULAR) return;
    static const UChar kFffd[] = {0xFFFD};
    *status = U_ZERO_ERROR;
    // ICU arrives here with an error already in status; clearing it first is what lets this write
    // happen and the conversion go on.
    ucnv_cbToUWriteUChars(args, kFffd, 1, 0, status);
}

// ISO-8859-16 is missing from ICU's data; glibc maps every one of its bytes as the standard does.
std::string decode_iconv(std::string_view in, std::string_view name) {
    iconv_t cd = iconv_open("UTF-8", std::string(name).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return decode_single_byte(in, SingleByte::Windows1252);
    // One input byte gives at most one character, hence at most four UTF-8 bytes, so a single-byte
    // encoding cannot run out of room.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    while (src_left > 0) {
        // On an error iconv has moved both pointers and both counts up to the offending byte, so
        // the loop resumes from there.
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
        // A byte it does not map: U+FFFD, then go on after it.
        if (dst_left < 3) break;
        std::memcpy(dst, kReplacement.data(), 3);
        dst += 3;
        dst_left -= 3;
        ++src;
        --src_left;
    }
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

// The encodings that are not written here: ICU converts them, malformed input giving U+FFFD.
std::string decode_icu(std::string_view in, std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(icu_name(name).c_str(), &status), ucnv_close);
    // ICU has no such converter: iconv is tried, and that function falls back to windows-1252
    // itself.
    if (U_FAILURE(status) || !conv) return decode_iconv(in, name);
    ucnv_setToUCallBack(conv.get(), replacement_callback, nullptr, nullptr, nullptr, &status);
    std::vector<UChar> units(in.size() * 2 + 16);
    UChar* target = units.data();
    const char* source = in.data();
    // ICU functions do nothing when entered with a failed status, so an error from setting the
    // callback must not be carried into the conversion.
    status = U_ZERO_ERROR;
    // The flush argument is true because the whole input is here: a sequence cut off at the end is
    // then treated as malformed, not held back for more.
    ucnv_toUnicode(conv.get(), &target, units.data() + units.size(), &source, in.data() + in.size(), nullptr, true,
                   &status);
    if (U_FAILURE(status)) return decode_single_byte(in, SingleByte::Windows1252);
    std::string_view utf16(reinterpret_cast<const char*>(units.data()),
                           static_cast<std::size_t>(target - units.data()) * sizeof(UChar));
    // UChar is host-endian; every supported host here is little-endian.
    return decode_utf16(utf16, false);
}

std::string decode_as(std::string_view in, std::string_view name) {
    if (name == "UTF-8") return base::utf8_lossy(in);  // one U+FFFD per maximal ill-formed subpart
    if (name == "UTF-16LE") return decode_utf16(in, false);
    if (name == "UTF-16BE") return decode_utf16(in, true);
    if (name == "windows-1252") return decode_single_byte(in, SingleByte::Windows1252);
    if (name == "ISO-8859-15") return decode_single_byte(in, SingleByte::Iso8859_15);
    if (name == "x-user-defined") return decode_single_byte(in, SingleByte::UserDefined);
    return decode_icu(in, name);
}

// A list of exceptions: a name absent from it counts as single-byte, which makes detect easier to
// convince.
bool single_byte(std::string_view name) {
    return name != "UTF-8" && name != "GBK" && name != "gb18030" && name != "Big5" && name != "EUC-JP" &&
           name != "Shift_JIS" && name != "EUC-KR" && name != "UTF-16LE" && name != "UTF-16BE";
}

// The exact tests come before the statistics. Pure ASCII reads the same in windows-1252, and text
// with other bytes that is valid UTF-8 is hardly ever anything else.
std::string_view detect(std::string_view bytes) {
    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return "windows-1252";
    if (base::valid_utf8(bytes)) return "UTF-8";

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> det(ucsdet_open(&status), ucsdet_close);
    if (U_FAILURE(status)) return "windows-1252";
    // ICU takes a 32-bit signed length, so a larger input is judged by its beginning only.
    ucsdet_setText(det.get(), bytes.data(), static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX)),
                   &status);
    int32_t found = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(det.get(), &found, &status);
    if (U_FAILURE(status) || !matches) return "windows-1252";

    // French users: the Western European encoding wins unless another one is clearly ahead of it.
    constexpr int32_t kClearlyAhead = 20;
    std::optional<int32_t> western;
    std::string_view best;
    int32_t best_confidence = -1;
    for (int32_t i = 0; i < found; ++i) {
        UErrorCode st = U_ZERO_ERROR;
        const char* icu = ucsdet_getName(matches[i], &st);
        int32_t confidence = ucsdet_getConfidence(matches[i], &st);
        if (U_FAILURE(st) || !icu) continue;
        auto name = encoding_for_label(icu);
        // UTF-8 has just been ruled out by the validity test, and UTF-16 is accepted only through
        // a byte-order mark or an explicit label.
        if (!name || *name == "UTF-8" || *name == "UTF-16LE" || *name == "UTF-16BE") continue;
        if (*name == "windows-1252") {
            // Several of ICU's names may map to windows-1252; the highest confidence among them
            // counts.
            if (!western || confidence > *western) western = confidence;
            continue;
        }
        if (confidence > best_confidence) {
            // The view points into the static table, not into the detector's memory, so it may be
            // returned after the detector is closed.
            best = *name;
            best_confidence = confidence;
        }
    }
    if (best.empty()) return "windows-1252";
    // With western at 40, a single-byte rival at 55 loses and one at 60 wins. A multi-byte rival
    // loses to any western match.
    if (western && (!single_byte(best) || best_confidence < *western + kClearlyAhead)) return "windows-1252";
    // With no western match, a multi-byte guess needs a confidence of 50, while a single-byte one
    // is taken at any.
    if (!western && !single_byte(best) && best_confidence < 50) return "windows-1252";
    return best;
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
    while (!label.empty() && space(label.front())) label.remove_prefix(1);
    while (!label.empty() && space(label.back())) label.remove_suffix(1);
    std::string lower(label);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), lower,
                               [](const LabelEntry& e, const std::string& key) { return e.label < key; });
    // lower_bound gives the first label not below the key, which may be a different one, so
    // equality is checked too.
    if (it == std::end(kLabels) || it->label != lower) return std::nullopt;
    return it->name;
}

// Takes a name from the table, not a label: utf8 would miss the direct branches of decode_as.
std::string decode_bytes(std::string_view bytes, std::string_view encoding) { return decode_as(bytes, encoding); }

Result<Decoded> decode_text(std::string_view bytes, std::optional<std::string_view> label) {
    std::optional<std::string_view> chosen;
    // The label is checked before the byte-order mark, so an unknown one fails even where the mark
    // would have decided.
    if (label) {
        chosen = encoding_for_label(*label);
        if (!chosen) return fail(i18n::say("Encodage inconnu : {label}", {{"label", *label}}));
    }
    // The mark is removed as well as obeyed, otherwise U+FEFF would open the decoded text.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        chosen = "UTF-8";
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFF\xFE")) {
        chosen = "UTF-16LE";
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFE\xFF")) {
        chosen = "UTF-16BE";
        bytes.remove_prefix(2);
    }
    if (!chosen) chosen = detect(bytes);
    return Decoded{decode_as(bytes, *chosen), std::string(*chosen)};
}

}  // namespace tolvix::import
