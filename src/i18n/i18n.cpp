/*
 * Turns the program's French texts into messages in the current language. The French text is
 * itself the key: tr looks it up in a table built from JSON on first need, and say passes the
 * result through fix_typography and fill_placeholders. The shared state is the language flag, read
 * afresh by the functions that depend on it, and the table, which stays unchanged once built, so
 * views into it remain valid. In French the lookups return before touching the table.
 */
#include "i18n/i18n.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "i18n/en_table.h"
#include "i18n/white_space.h"

namespace tolvix::i18n {

namespace {

// Relaxed order is enough because the flag guards no other data; call_once is what publishes the
// table to other threads.
std::atomic<bool> gEnglish{false};

struct Table {
    nlohmann::json document;  // owns the texts the map points into
    std::unordered_map<std::string_view, std::string_view> entries;
};

std::once_flag gTableOnce;
Table* gTable = nullptr;

const Table& table() {
    // Threads that arrive during the first build wait here until gTable is set.
    std::call_once(gTableOnce, [] {
        auto* built = new Table;  // kept for the life of the process
        built->document = nlohmann::json::parse(english_table_json(), nullptr, /*allow_exceptions=*/false);
        // With exceptions off, malformed JSON gives a discarded value, which is not an object
        // either, so this test catches both cases.
        if (!built->document.is_object()) {
            std::fputs("src/i18n/en.json illisible\n", stderr);
            std::abort();
        }
        built->entries.reserve(built->document.size());
        for (auto& [key, value] : built->document.items()) {
            if (!value.is_string()) {
                std::fputs("src/i18n/en.json illisible\n", stderr);
                std::abort();
            }
            built->entries.emplace(key, value.get_ref<const std::string&>());
        }
        gTable = built;
    });
    return *gTable;
}

// A missing key gives a view whose data() is null. Callers test that and not empty(), so a
// translation that is an empty text still counts as found.
std::string_view find(std::string_view key) {
    const auto& entries = table().entries;
    auto it = entries.find(key);
    return it == entries.end() ? std::string_view() : it->second;
}

// Both arrays keep the same order, so an index means the same field in either language.
constexpr std::array<std::string_view, 6> kFrenchDateFields = {
    "Date d'envoi", "Date d'envoi en lettres", "Heure d'envoi", "Jour d'envoi", "Mois d'envoi", "Année d'envoi"};
constexpr std::array<std::string_view, 6> kEnglishDateFields = {
    "Send date", "Send date in words", "Send time", "Send day", "Send month", "Send year"};

}  // namespace

bool english() { return gEnglish.load(std::memory_order_relaxed); }
void set_english(bool value) { gEnglish.store(value, std::memory_order_relaxed); }

bool is_english(std::string_view code) {
    std::string lowered(trim_white_space(code));
    // Lowers ASCII letters only, whatever the C locale. The separator asked for below keeps out
    // longer words: "EN_us" passes, "english" does not.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered == "en") return true;
    return lowered.size() > 2 && (lowered.starts_with("en-") || lowered.starts_with("en_"));
}

std::string_view current_lang() { return english() ? "en" : "fr"; }

// The result may be a view of the argument, so it must not outlive it.
std::string_view tr(std::string_view text) {
    if (!english()) return text;
    std::string_view found = find(text);
    return found.data() ? found : text;
}

std::string tr_string(std::string_view text) { return std::string(tr(text)); }

// Context "a" and text "b" look up "a::b", then "b". The context is never part of the result.
std::string tr_ctx(std::string_view context, std::string_view text) {
    if (!english()) return std::string(text);
    std::string key;
    key.reserve(context.size() + 2 + text.size());
    key.append(context).append("::").append(text);
    if (std::string_view found = find(key); found.data()) return std::string(found);
    return tr_string(text);
}

// Zero is where the languages differ: plural in English, singular in French.
bool singular(std::int64_t n) {
    // -n would overflow for the smallest value, which is plural anyway.
    if (english()) return n == 1 || n == -1;
    return n > -2 && n < 2;
}

Fixed fix_typography(std::string_view text) {
    if (text.find(' ') == std::string_view::npos) return Fixed(text);
    constexpr std::string_view kOpen = "\u00AB ", kClose = " \u00BB";
    if (text.find("e-mail") == std::string_view::npos && text.find("E-mail") == std::string_view::npos &&
        text.find(kOpen) == std::string_view::npos && text.find(kClose) == std::string_view::npos)
        return Fixed(text);
    constexpr std::string_view kNbHyphen = "\u2011";
    // A line broken inside guillemets leaves one of them alone at a line's end or start.
    constexpr std::string_view kNbOpen = "\u00AB\u00A0", kNbClose = "\u00A0\u00BB";
    std::string out;
    // The hyphen grows from one byte to three and each space from one to two, so "« x »" goes from
    // 7 bytes to 9; eight spare bytes cover four "e-mail".
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("e-mail") || rest.starts_with("E-mail")) {
            out.push_back(rest[0]);
            out.append(kNbHyphen);
            out.append("mail");
            i += 6;
        } else if (rest.starts_with(kOpen)) {
            out.append(kNbOpen);
            i += kOpen.size();
        } else if (rest.starts_with(kClose)) {
            out.append(kNbClose);
            i += kClose.size();
        } else {
            // Copying byte by byte keeps UTF-8 whole, since no pattern can match from the middle
            // of a character. In "« »" the opening pattern takes the only space, and the closing
            // mark is copied here as it is.
            out.push_back(text[i++]);
        }
    }
    return Fixed(std::move(out));
}

std::string fill_placeholders(std::string_view templ, std::span<const Placeholder> values) {
    std::string out;
    out.reserve(templ.size() + 16);
    std::string_view rest = templ;
    while (true) {
        std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            out.append(rest);
            return out;
        }
        out.append(rest.substr(0, open));
        std::size_t close = rest.find('}', open + 1);
        if (close != std::string_view::npos) {
            std::string_view name = rest.substr(open + 1, close - open - 1);
            const Placeholder* hit = nullptr;
            for (const auto& value : values)
                if (value.name == name) {
                    hit = &value;
                    break;
                }
            if (hit) {
                out.append(hit->value);
                rest = rest.substr(close + 1);
                continue;
            }
        }
        // Only the brace is given up, not the text up to the closing one, so a name further on is
        // still found. With n = 5, "{a{n}" first reads the name "a{n", writes "{", goes on from
        // "a{n}" and ends as "{a5".
        out.push_back('{');
        rest = rest.substr(open + 1);
    }
}

std::string fill_placeholders(std::string_view templ, std::initializer_list<Placeholder> values) {
    return fill_placeholders(templ, std::span<const Placeholder>(values.begin(), values.size()));
}

std::string say(std::string_view french, std::span<const Placeholder> values) {
    // Typography comes before the fill so that inserted values keep their own spaces and hyphens.
    Fixed fixed = fix_typography(tr(french));
    // Without values the fill would only copy the text again; the fixed copy, if any, is moved out.
    if (values.empty()) return fixed;
    return fill_placeholders(fixed.view(), values);
}

std::string say(std::string_view french, std::initializer_list<Placeholder> values) {
    return say(french, std::span<const Placeholder>(values.begin(), values.size()));
}

std::string format_count(std::int64_t n) {
    // Unsigned negation takes the smallest value's magnitude without overflow.
    std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    std::string digits = std::to_string(magnitude);
    std::string_view separator = english() ? "," : "\u202F";
    std::string out;
    out.reserve(digits.size() + (digits.size() / 3) * separator.size() + 1);
    if (n < 0) out.push_back('-');
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes where the digits left are a multiple of three: for 1234567 at i = 1
        // (six left) and i = 4 (three left). The test on i keeps 123 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.append(separator);
        out.push_back(digits[i]);
    }
    return out;
}

const std::array<std::string_view, 6>& date_field_names() {
    return english() ? kEnglishDateFields : kFrenchDateFields;
}

// Calling this early brings forward the parsing, and the abort on an unreadable table, from the
// first English lookup.
void load_english_table() { (void)table(); }

}  // namespace tolvix::i18n
