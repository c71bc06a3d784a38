/*
 * Classifies each character through one lookup table and derives from it both the SMS count and
 * the GSM form of a text. analyze and to_gsm first bring the text to NFC, because the table knows
 * accented letters only as single code points. They share the same classification, so the septets
 * analyze counts are those of the text to_gsm produces. The table and the ICU normaliser are set
 * up on first use and then only read.
 */
#include "message/smstext_length/smstext.h"

#include <unicode/normalizer2.h>
#include <unicode/bytestream.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/utf8.h"

namespace tolvix::smstext {
namespace {

// The GSM 03.38 default alphabet without its escape code, plus "ç", which the standard table lacks.
constexpr std::string_view kBasic =
    "@£$¥¡¿§¤abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n\r "
    "!\"#%&'()*+,-./:;<=>?_àäåæçèéìñòöøùüÄÅÆÇÉÑÖØÜßΓΔΘΛΞΠΣΦΨΩ";
// Each takes two septets (escape + code); the standard's form feed is left out on purpose.
constexpr std::string_view kExtension = "[]\\^{}|~€";

struct Substitution {
    char32_t from;
    char to;
};
// Each substitute must itself be in kBasic, because a substituted character is counted as one
// septet.
constexpr Substitution kSubstitutions[] = {
    {U'`', '\''},   {U'\u2018', '\''}, {U'\u2019', '\''}, {U'\u201A', ','},  {U'\u201C', '"'},  {U'\u201D', '"'},
    {U'\u2039', '<'}, {U'\u203A', '>'}, {U'À', 'A'}, {U'Á', 'A'}, {U'Â', 'A'}, {U'Ã', 'A'}, {U'È', 'E'},
    {U'Ê', 'E'},    {U'Ë', 'E'},      {U'Ì', 'I'},      {U'Í', 'I'},      {U'Î', 'I'},      {U'Ï', 'I'},
    {U'Ð', 'D'},    {U'Ò', 'O'},      {U'Ó', 'O'},      {U'Ô', 'O'},      {U'Õ', 'O'},      {U'Ù', 'U'},
    {U'Ú', 'U'},    {U'Û', 'U'},      {U'Ý', 'Y'},      {U'Ÿ', 'Y'},      {U'Š', 'S'},      {U'Ž', 'Z'},
    {U'×', 'x'},    {U'á', 'a'},      {U'â', 'a'},      {U'ã', 'a'},      {U'ê', 'e'},      {U'ë', 'e'},
    {U'í', 'i'},    {U'î', 'i'},      {U'ï', 'i'},      {U'ó', 'o'},      {U'ô', 'o'},      {U'õ', 'o'},
    {U'ú', 'u'},    {U'û', 'u'},      {U'µ', 'u'},      {U'ý', 'y'},      {U'ÿ', 'y'},      {U'š', 's'},
    {U'ž', 'z'},    {U'ƒ', 'f'},
};
// A changed list needs this count changed with it, which catches an entry lost or added by
// accident.
static_assert(std::size(kSubstitutions) == 51);

// kNone comes first and is the default of Entry, so a table slot nobody fills means "no GSM form".
enum Kind : std::uint8_t { kNone, kInBasic, kInExtension, kSubstituted };

struct Entry {
    Kind kind = kNone;
    char substitute = 0;
};

// Every character of the tables lies below the euro sign, so one flat table answers each lookup.
constexpr char32_t kTableEnd = U'€' + 1;

// The constructor indexes without a bounds check: a new character beyond the euro sign needs a
// higher kTableEnd. Substitutions are written last and would override a character also listed as
// basic or extension.
struct Table {
    std::array<Entry, kTableEnd> entries{};
    Table() {
        for (std::size_t i = 0; i < kBasic.size();) entries[base::next_code_point(kBasic, i)].kind = kInBasic;
        for (std::size_t i = 0; i < kExtension.size();)
            entries[base::next_code_point(kExtension, i)].kind = kInExtension;
        for (auto [from, to] : kSubstitutions) entries[from] = {kSubstituted, to};
    }
};

const Table& table() {
    static const Table t;
    return t;
}

Entry entry(char32_t c) { return c < kTableEnd ? table().entries[c] : Entry{}; }

// Packs lengths into parts of `per_part`, never splitting one character's units over two parts.
struct Packer {
    std::uint32_t per_part;
    std::uint32_t total = 0;
    std::uint32_t parts = 1;
    std::uint32_t current = 0;
    void add(std::uint32_t n) {
        total += n;
        // With 152 of 153 septets used, a two-septet "€" opens a new part and current becomes 2;
        // the free septet is lost, but total still grows by 2 only.
        if (current + n > per_part) {
            ++parts;
            current = n;
        } else {
            current += n;
        }
    }
    // (parts, lastPart) for a single SMS of capacity per_sms, or the packed parts beyond it.
    std::pair<std::uint32_t, std::uint32_t> count(std::uint32_t per_sms) const {
        if (total == 0) return {0, 0};
        // Tests the total, not the packed parts: 160 septets are already packed as 153 + 7, yet
        // fit one SMS. At 161 the packing applies and gives 2 parts, the last one holding 8.
        if (total <= per_sms) return {1, total};
        return {parts, current};
    }
};

// ICU owns the instance, so it is not freed here. A failure is remembered as null, and texts then
// go without normalisation.
const icu::Normalizer2* nfc() {
    static const icu::Normalizer2* n = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* got = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? got : nullptr;
    }();
    return n;
}

bool ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The NFC form when it differs from the text; nothing when the text is already normalised and well formed.
std::optional<std::string> normalized_copy(std::string_view text) {
    // ASCII is already in NFC, so plain texts skip ICU.
    if (ascii(text)) return std::nullopt;
    std::string clean;
    if (!base::valid_utf8(text)) {
        clean = base::utf8_lossy(text, base::Cut::Byte);
        // From here on text points into clean, which is filled only for malformed input. An empty
        // clean therefore tells the returns below that the caller's text can be used as it is.
        text = clean;
    }
    const icu::Normalizer2* n = nfc();
    UErrorCode status = U_ZERO_ERROR;
    if (!n || n->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status) ||
        U_FAILURE(status))
        return clean.empty() ? std::nullopt : std::optional<std::string>(std::move(clean));
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    status = U_ZERO_ERROR;
    n->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return clean.empty() ? std::nullopt : std::optional<std::string>(std::move(clean));
    return out;
}

}  // namespace

Mode mode_of(std::string_view encoding) {
    if (encoding == "gsm") return Mode::gsm;
    if (encoding == "unicode") return Mode::unicode;
    return Mode::automatic;
}

std::optional<std::string_view> gsm_substitute(char32_t c) {
    if (c >= kTableEnd || table().entries[c].kind != kSubstituted) return std::nullopt;
    // The view points into the static table, so it stays valid; the length is given because no
    // terminator follows the character.
    return std::string_view(&table().entries[c].substitute, 1);
}

int gsm_length(char32_t c) {
    switch (entry(c).kind) {
        case kInBasic:
        case kSubstituted: return 1;
        case kInExtension: return 2;
        case kNone: break;
    }
    return 0;
}

std::string to_nfc(std::string_view text) {
    auto copy = normalized_copy(text);
    return copy ? std::move(*copy) : std::string(text);
}

SmsAnalysis analyze(std::string_view given, Mode mode) {
    // Has to outlive text, which views it whenever normalisation changed something.
    const auto copy = normalized_copy(given);
    const std::string_view text = copy ? std::string_view(*copy) : given;

    SmsAnalysis out;
    // Both countings run side by side, because in automatic mode the encoding is known only once
    // the whole text is read.
    Packer septets{153}, units{67};
    std::vector<char32_t> listed;  // code points already in one of the two lists
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        const char32_t c = base::next_code_point(text, i);
        // Characters from U+10000 up take a surrogate pair in UTF-16; added as one step of 2, the
        // pair stays in one part.
        units.add(c >= 0x10000 ? 2 : 1);
        const Entry e = entry(c);
        if (e.kind == kInBasic) {
            septets.add(1);
            continue;
        }
        if (e.kind == kInExtension) {
            septets.add(2);
            continue;
        }
        // A character without a GSM form adds no septet, just as to_gsm drops it. The septets are
        // added before the duplicate check, so repeats are counted though listed once.
        if (e.kind == kSubstituted) septets.add(1);
        if (std::find(listed.begin(), listed.end(), c) != listed.end()) continue;
        listed.push_back(c);
        std::string written = c == 0xFFFD ? std::string("\xEF\xBF\xBD") : std::string(text.substr(from, i - from));
        if (e.kind == kSubstituted) out.substitutions.emplace_back(std::move(written), std::string(1, e.substitute));
        else out.nonGsm.push_back(std::move(written));
    }

    const bool pure = listed.empty();
    // Automatic mode takes GSM only when nothing would be altered: a single "ê" switches the whole
    // text to Unicode.
    const bool gsm = mode == Mode::gsm || (mode == Mode::automatic && pure);
    const Packer& used = gsm ? septets : units;
    out.encoding = gsm ? "gsm" : "unicode";
    out.perSms = gsm ? 160 : 70;
    out.perPart = gsm ? 153 : 67;
    out.chars = used.total;
    std::tie(out.parts, out.lastPart) = used.count(out.perSms);
    // Once the text is split, each part holds less: 161 septets leave 153 - 8 = 145 free in the
    // last part. An empty text has 0 parts and the full 160 or 70 remaining.
    const std::uint32_t capacity = out.parts >= 2 ? out.perPart : out.perSms;
    out.remaining = capacity > out.lastPart ? capacity - out.lastPart : 0;
    out.recommendAuto = mode == Mode::gsm && !pure;
    // Shows what forcing GSM would take: 100 letters with one "ê" need 2 parts in Unicode but 1 in
    // GSM.
    if (mode == Mode::automatic && !gsm) out.gsmParts = septets.count(160).first;
    return out;
}

std::string to_gsm(std::string_view given) {
    const auto copy = normalized_copy(given);
    const std::string_view text = copy ? std::string_view(*copy) : given;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        const Entry e = entry(base::next_code_point(text, i));
        // Copies all the bytes of the character, which may be several in UTF-8. "Forêt" comes out
        // as "Foret", and an emoji matches neither branch and vanishes.
        if (e.kind == kInBasic || e.kind == kInExtension) out.append(text.substr(from, i - from));
        else if (e.kind == kSubstituted) out += e.substitute;
    }
    return out;
}

}  // namespace tolvix::smstext
