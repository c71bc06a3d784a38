/*
 * Rewrites the legacy bracketed fields of a text in successive passes, each working on what the
 * one before left. URL-encoded fields go first, then functions, then base64; each pass looks the
 * captured name up and leaves the field as written when nothing maps. Plain column names follow as
 * literal replacements. The closing scan lists the recognised fields still standing, so it has to
 * come after the passes.
 */
#include "legacy/merge_fields.h"

#include <algorithm>
#include <optional>

#include "i18n/i18n.h"
#include "legacy/pattern.h"

namespace tolvix::legacy {
namespace {

// The optional UTF8_ stays out of the captured name: [%URLENCODE_UTF8_Nom] and [%URLENCODE_Nom]
// both give Nom. The excluded characters keep a match within one pair of brackets and one line.
const Pattern& url_pattern() {
    static const Pattern p(R"re(\[%URLENCODE_(?:UTF8_)?([^\]\[\r\n/{};]{1,80})\])re");
    return p;
}
const Pattern& function_pattern() {
    static const Pattern p(R"re(\[FUNCTION_([^\]\[\r\n/{};]{1,64})\])re");
    return p;
}
const Pattern& base64_pattern() {
    static const Pattern p(R"re(\[\$([^\]\[\r\n/{};]{1,64})\$\])re");
    return p;
}
// Covers more than the passes do: [*...*] and [__RecipientId] have no pass of their own. A plain
// [Nom] without a column is not matched, so it stays in the text unreported.
const Pattern& leftover_pattern() {
    static const Pattern p(
        R"re(\[(?:\*[^\]\[\r\n/{};]{1,64}\*|\$[^\]\[\r\n/{};]{1,64}\$|%URLENCODE[^\]\[\r\n/{};]{1,80}|FUNCTION_[^\]\[\r\n/{};]{1,64}|__RecipientId)\])re");
    return p;
}

// The first entry equal but for ASCII case wins, so the map's order settles duplicates.
std::optional<std::string> lookup(const std::vector<std::pair<std::string, std::string>>& map, std::string_view name) {
    for (const auto& [legacy, now] : map)
        if (ascii_equal_nocase(legacy, name)) return now;
    return std::nullopt;
}

// The caller's map comes first: its own DATE hides the built-in send date.
std::optional<std::string> function_lookup(const FunctionMap& functions, std::string_view name) {
    if (auto found = lookup(functions, name)) return found;
    static constexpr std::pair<std::string_view, std::string_view> kSendDates[] = {
        {"DATE", "Date d'envoi"}, {"TIME", "Heure d'envoi"}, {"DAY", "Jour d'envoi"},
        {"MONTH", "Mois d'envoi"}, {"YEAR", "Année d'envoi"}};
    for (const auto& [legacy, field] : kSendDates)
        if (ascii_equal_nocase(legacy, name)) return std::string(field);
    return std::nullopt;
}

// The search resumes after the inserted text, so a replacement that contains the searched text
// cannot loop. The searched text must not be empty, as it would match at each position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

std::string spaces_as_percent20(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == ' ') out += "%20";
        else out += c;
    }
    return out;
}

}  // namespace

ConvertedText convert_merge_fields(std::string_view input, const ColumnMap& columns, const FunctionMap& functions) {
    std::string text = url_pattern().replace(input, [&](const Match& m) -> std::optional<std::string> {
        std::string_view name = *m.groups[0];
        std::optional<std::string> target;
        // Nine is the length of FUNCTION_: without a DATE in the map, [%URLENCODE_FUNCTION_DATE]
        // becomes {{url:Date d'envoi}}.
        if (name.size() >= 9 && ascii_equal_nocase(name.substr(0, 9), "FUNCTION_"))
            target = function_lookup(functions, name.substr(9));
        else
            target = lookup(columns, name);
        if (!target) return std::nullopt;
        return "{{url:" + *target + "}}";
    });
    text = function_pattern().replace(text, [&](const Match& m) -> std::optional<std::string> {
        auto target = function_lookup(functions, *m.groups[0]);
        if (!target) return std::nullopt;
        return "{{" + *target + "}}";
    });
    text = base64_pattern().replace(text, [&](const Match& m) -> std::optional<std::string> {
        auto target = lookup(columns, *m.groups[0]);
        if (!target) return std::nullopt;
        return "{{base64:" + *target + "}}";
    });
    // Longest names first, so that [Nom prénom] is not taken for [Nom] followed by text.
    std::vector<std::size_t> order(columns.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return columns[a].first.size() > columns[b].first.size(); });
    for (auto i : order) {
        const auto& [legacy, now] = columns[i];
        const std::string field = "{{" + now + "}}";
        // Compared byte for byte, unlike lookup: [nom] stays when the column is Nom.
        replace_all(text, "[" + legacy + "]", field);
        // The same field with percent-encoded brackets, such as %5BNom%20prénom%5D; in the name
        // only spaces are encoded.
        replace_all(text, "%5B" + spaces_as_percent20(legacy) + "%5D", field);
    }
    ConvertedText out;
    for (const auto& m : leftover_pattern().find_all(text)) out.unconverted.emplace_back(text.substr(m.begin, m.end - m.begin));
    // unique drops only neighbouring duplicates, hence the sort before it.
    std::sort(out.unconverted.begin(), out.unconverted.end());
    out.unconverted.erase(std::unique(out.unconverted.begin(), out.unconverted.end()), out.unconverted.end());
    out.text = std::move(text);
    return out;
}

}  // namespace tolvix::legacy
