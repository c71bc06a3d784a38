/*
 * Turns address-book text into table rows. read_vcard loads and decodes the file, then parse_vcard
 * walks the joined logical lines, keeps at most one open Card and hands its properties to apply,
 * which fills fixed slots. At END a card with a phone becomes a row through add_row, whose cell
 * order must match vcard_headers. Unknown properties and lines without a colon are passed over, so
 * odd content never raises an error.
 */
#include "import/connectors_files/vcard.h"

#include <algorithm>
#include <array>
#include <optional>

#include "i18n/white_space.h"
#include "import/decode.h"
#include "import/file_bytes.h"
#include "import/table.h"
#include "import/vcard_text.h"

namespace tolvix::connectors {
namespace {

// From kFamily on, this is the column order: add_row writes these slots in sequence under
// vcard_headers, so a slot moved or added here needs the same change there. The two phone slots
// stand before them because they share the first column.
enum Slot { kMobile, kOtherPhone, kFamily, kGiven, kFull, kOrg, kTitle, kEmail, kStreet, kLocality, kPostal, kCountry,
            kSlots };

struct Card {
    std::array<std::string, kSlots> slots;
    // The first non-empty value wins; an empty one leaves the slot open for a later property.
    void offer(Slot slot, std::string value) {
        if (slots[slot].empty()) slots[slot] = std::move(value);
    }
    const std::string& phone() const { return slots[kMobile].empty() ? slots[kOtherPhone] : slots[kMobile]; }
};

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_vcard(std::string_view value) { return upper_ascii(i18n::trim_white_space(value)) == "VCARD"; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An equals sign followed by two hex digits becomes one byte, so =C3=A9 gives the two UTF-8 bytes
// of é; any other equals sign stays as it is. The bytes are decoded together at the end, since one
// character may span several escapes.
std::string quoted_printable(std::string_view value, const std::vector<std::string>& params) {
    std::string bytes;
    bytes.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '=' && i + 2 < value.size()) {
            int hi = hex_digit(value[i + 1]), lo = hex_digit(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(value[i]);
    }
    std::string_view label = "utf-8";
    // parse_vcard has upper-cased the parameters, so the prefix matches whatever case the file
    // used. The first CHARSET ends the search even when its name is unknown, and UTF-8 then stays.
    for (const auto& p : params) {
        if (p.starts_with("CHARSET=")) {
            std::string_view named = std::string_view(p).substr(8);
            if (import::encoding_for_label(named)) label = named;
            break;
        }
    }
    // The label is known by now, so the decoding cannot fail; a byte-order mark still wins over it.
    auto decoded = import::decode_text(bytes, label);
    return decoded ? std::move(decoded->text) : std::string();
}

// The logical lines: folded continuations and quoted-printable soft line breaks joined.
std::vector<std::string> logical_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Only one leading space or tab marks the fold and is dropped; further ones belong to the
        // text.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
            lines.back().append(line.substr(1));
        } else if (!lines.empty() && lines.back().ends_with('=') &&
                   upper_ascii(lines.back()).find("QUOTED-PRINTABLE") != std::string::npos) {
            // The equals sign was the soft break, not content. The joined line may end with
            // another one, so a value can run over many lines.
            lines.back().pop_back();
            lines.back().append(line);
        } else {
            lines.emplace_back(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// With every set, repeated prefixes go too: tel:tel:+33 gives +33. Otherwise at most one is cut.
// The match is case-sensitive.
std::string strip_prefixes(std::string value, std::string_view prefix, bool every) {
    std::size_t cut = 0;
    while (std::string_view(value).substr(cut).starts_with(prefix)) {
        cut += prefix.size();
        if (!every) break;
    }
    return value.substr(cut);
}

std::string component(const std::vector<std::string>& parts, std::size_t i) {
    return i < parts.size() ? parts[i] : std::string();
}

void apply(Card& card, const std::string& name, const std::vector<std::string>& params, const std::string& value) {
    if (name == "N") {
        auto parts = split_escaped_list(value);
        card.offer(kFamily, component(parts, 0));
        card.offer(kGiven, component(parts, 1));
    } else if (name == "FN") {
        card.offer(kFull, import::vcard_unescape(value));
    } else if (name == "TEL") {
        std::string number = strip_prefixes(import::vcard_unescape(value), "tel:", true);
        bool cell = false;
        for (const auto& p : params) cell = cell || p.find("CELL") != std::string::npos;
        // After TEL;WORK:1 and TEL;CELL:2, phone() returns 2, because the mobile slot is preferred
        // whatever the order in the card. A second CELL number falls to the other slot, if that is
        // still empty.
        card.offer(cell && card.slots[kMobile].empty() ? kMobile : kOtherPhone, std::move(number));
    } else if (name == "ORG") {
        // The first component that holds text is kept, so an empty organisation name gives way to
        // the unit after it.
        for (auto& part : split_escaped_list(value)) {
            if (!part.empty()) {
                card.offer(kOrg, std::move(part));
                break;
            }
        }
    } else if (name == "TITLE") {
        card.offer(kTitle, import::vcard_unescape(value));
    } else if (name == "EMAIL") {
        card.offer(kEmail, strip_prefixes(import::vcard_unescape(value), "mailto:", false));
    } else if (name == "ADR") {
        auto parts = split_escaped_list(value);
        // Components 0, 1 and 4 (post-office box, extended address, region) have no column. A
        // short list is no error: component gives an empty string past its end.
        card.offer(kStreet, component(parts, 2));
        card.offer(kLocality, component(parts, 3));
        card.offer(kPostal, component(parts, 5));
        card.offer(kCountry, component(parts, 6));
    }
}

void add_row(import::CellRows& rows, const Card& card) {
    rows.begin_row();
    rows.add_cell(card.phone());
    for (int slot = kFamily; slot < kSlots; ++slot) rows.add_cell(card.slots[static_cast<std::size_t>(slot)]);
}

}  // namespace

const std::vector<std::string>& vcard_headers() {
    static const std::vector<std::string> headers = {"Téléphone", "Nom",    "Prénom",      "Nom complet",
                                                     "Société",   "Fonction", "E-mail",    "Adresse",
                                                     "Ville",     "Code postal", "Pays"};
    return headers;
}

std::vector<std::string> split_escaped_list(std::string_view value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            // The byte after a backslash is stepped over unread, so a\;b;c is cut once, at the
            // second semicolon.
            ++i;
        } else if (value[i] == ';') {
            parts.push_back(import::vcard_unescape(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    // What follows the last cut is added even when empty, so the result has at least one part.
    parts.push_back(import::vcard_unescape(value.substr(std::min(start, value.size()))));
    return parts;
}

import::CellRows parse_vcard(std::string_view text) {
    import::CellRows rows;
    // Set only between BEGIN and END. A second BEGIN drops the unfinished card and starts afresh;
    // a card that is never closed gives no row.
    std::optional<Card> card;
    for (const auto& line : logical_lines(text)) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view name_part = std::string_view(line).substr(0, colon);
        std::string_view raw_value = std::string_view(line).substr(colon + 1);

        std::vector<std::string> pieces;
        for (std::size_t start = 0;;) {
            std::size_t semi = name_part.find(';', start);
            pieces.push_back(upper_ascii(name_part.substr(start, semi == std::string_view::npos ? semi : semi - start)));
            if (semi == std::string_view::npos) break;
            start = semi + 1;
        }
        std::string name = pieces.front();
        // A group prefix is dropped: item1.TEL is handled as TEL.
        if (auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
        std::vector<std::string> params(pieces.begin() + 1, pieces.end());

        if (name == "BEGIN" && is_vcard(raw_value)) {
            card.emplace();
            continue;
        }
        if (name == "END" && is_vcard(raw_value)) {
            if (card && !card->phone().empty()) add_row(rows, *card);
            card.reset();
            continue;
        }
        if (!card) continue;
        bool qp = false;
        // The bare word is the vCard 2.1 spelling. The decoding comes before apply splits and
        // unescapes the value.
        for (const auto& p : params) qp = qp || p == "ENCODING=QUOTED-PRINTABLE" || p == "QUOTED-PRINTABLE";
        apply(*card, name, params, qp ? quoted_printable(raw_value, params) : std::string(raw_value));
    }
    return rows;
}

Result<VcardRows> read_vcard(const std::filesystem::path& path) {
    std::string label = path.filename().empty() ? std::string() : import::source_label(path);
    auto bytes = import::read_file_bytes(path, label);
    if (!bytes) return fail(std::move(bytes.error()));
    auto text = import::decode_text(*bytes, std::nullopt);
    bytes->clear();
    if (!text) return fail(std::move(text.error()));  // without a label the decoding cannot fail
    return VcardRows{std::move(label), vcard_headers(), parse_vcard(text->text)};
}

}  // namespace tolvix::connectors
