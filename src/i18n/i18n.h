// The interface language and the message builders: translation to English, the typographic fix,
// named placeholders and counts. Every function may be called from any thread and never fails.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace tolvix::i18n {

// The process-wide language flag: French until the page first sets it.
bool english();
void set_english(bool english);

// "en", " EN ", "en_US", "en-GB" are English; anything else is French.
bool is_english(std::string_view code);
// "en" or "fr", by the flag.
std::string_view current_lang();

// The English text when the flag is English and the table has the text, else the text itself.
// The view points into the table or into the argument.
std::string_view tr(std::string_view text);
std::string tr_string(std::string_view text);
// "context::text" first, then the plain text, then the text itself.
std::string tr_ctx(std::string_view context, std::string_view text);

// Whether a count takes the singular literal: |n| == 1 in English, |n| < 2 in French.
bool singular(std::int64_t n);

// What fix_typography gives: the argument itself when nothing changed, else the fixed copy.
// Keep it no longer than the argument it was made from.
class Fixed {
public:
    explicit Fixed(std::string_view same) : text_(same) {}
    explicit Fixed(std::string changed) : text_(std::move(changed)) {}

    std::string_view view() const noexcept {
        if (auto* same = std::get_if<std::string_view>(&text_)) return *same;
        return std::get<std::string>(text_);
    }
    bool changed() const noexcept { return std::holds_alternative<std::string>(text_); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const& { return std::string(view()); }
    operator std::string() && {
        if (auto* owned = std::get_if<std::string>(&text_)) return std::move(*owned);
        return std::string(view());
    }

private:
    std::variant<std::string_view, std::string> text_;
};

// In texts that hold a space: "e-mail" takes a non-breaking hyphen (U+2011), "« x »" non-breaking spaces (U+00A0).
Fixed fix_typography(std::string_view text);

struct Placeholder {
    std::string_view name;
    std::string_view value;
};

// Replaces each "{name}" by the first value of that name; unknown names and lone braces stay,
// and inserted values are never scanned again.
std::string fill_placeholders(std::string_view templ, std::span<const Placeholder> values);
std::string fill_placeholders(std::string_view templ, std::initializer_list<Placeholder> values);

// A user-facing message from its French literal: tr, then fix_typography, then fill_placeholders. Pass the
// literal itself wherever it can be, so that tools/i18n_check.py finds its English row.
std::string say(std::string_view french, std::span<const Placeholder> values);
std::string say(std::string_view french, std::initializer_list<Placeholder> values = {});

// Decimal digits grouped by three: "," in English, U+202F in French.
std::string format_count(std::int64_t n);

// The six send-date merge field names in the current language.
const std::array<std::string_view, 6>& date_field_names();

// Builds the English table once; the first English lookup calls it.
void load_english_table();

}  // namespace tolvix::i18n
