/*
 * Cuts a WHERE fragment at its AND or OR separators and turns each term into a rule, giving up on
 * the whole condition as soon as one term does not fit. The separators are searched in a masked
 * copy, where quoted values cannot match, while the terms are cut from the real text at the same
 * positions. Each term then goes through one pattern, the caller's field resolver and, for LIKE, a
 * reading of its wildcards. A caller that gets nothing back must keep the original text itself.
 */
#include "legacy/conditions.h"

#include "i18n/white_space.h"
#include "legacy/pattern.h"

namespace tolvix::legacy {
namespace {

const Pattern& or_pattern() {
    static const Pattern p(R"re((?i)\s+OR\s+)re");
    return p;
}
const Pattern& and_pattern() {
    static const Pattern p(R"re((?i)\s+AND\s+)re");
    return p;
}
// Groups in order: field, operator, value in single quotes, value in double quotes, number. The
// anchors make the whole term fit, with opening parentheses accepted before the field and closing
// ones at the end.
const Pattern& term_pattern() {
    static const Pattern p(
        R"re((?i)^\(*\s*\[?([^\[\]()'"]+?)\]?\s*(=|<>|!=|\bNOT\s+LIKE\b|\bLIKE\b|\bIS\s+NOT\s+NULL\b|\bIS\s+NULL\b)\s*(?:'((?:[^']|'')*)'|"((?:[^"]|"")*)"|(-?[0-9]+(?:[.,][0-9]+)?))?\s*\)*$)re");
    return p;
}

// Quoted values masked byte for byte, so that positions in the copy are positions in the text.
std::string masked(std::string_view text) {
    std::string out(text);
    char quote = 0;
    for (char& c : out) {
        if (!quote) {
            if (c == '\'' || c == '"') quote = c;
        } else if (c == quote) {
            // A doubled quote inside a value closes and reopens it at once, so 'O''Brien' needs no
            // case of its own.
            quote = 0;
        } else {
            c = '\x01';
        }
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Skips what was just written, so a quote put in is not paired with the next one: four
        // quotes become two, not one.
        at += to.size();
    }
    return text;
}

// Upper-cases the operator and joins its words with one space, so "not   like" equals the "NOT
// LIKE" compared below.
std::string operator_words(std::string_view op) {
    std::string out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
    };
    for (char c : op) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') flush();
        else word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    flush();
    return out;
}

// The wildcards at the ends choose the rule: "%abc%" contains, "abc*" starts, "*abc" ends, "abc"
// equals.
std::optional<Rule> like_rule(const std::string& field, bool negated, const std::string& value) {
    auto wild = [](char c) { return c == '%' || c == '*'; };
    const bool leading = !value.empty() && wild(value.front());
    const bool trailing = value.size() > 1 && wild(value.back());
    std::size_t b = 0, e = value.size();
    while (b < e && wild(value[b])) ++b;
    while (e > b && wild(value[e - 1])) --e;
    std::string core = value.substr(b, e - b);
    // A wildcard left inside, as in "a%b", has no matching rule, and neither has a value made of
    // wildcards alone.
    if (core.empty() || core.find_first_of("#%*?[_") != std::string::npos) return std::nullopt;
    const char* op = leading && trailing ? "contains" : leading ? "ends" : trailing ? "starts" : "equals";
    return Rule{field, negated ? std::string("not_") + op : std::string(op), core};
}

std::optional<Rule> term_rule(std::string_view term, const FieldResolver& resolve) {
    auto m = term_pattern().find(i18n::trim_white_space(term));
    if (!m) return std::nullopt;
    auto field = resolve(i18n::trim_white_space(*m->groups[0]));
    if (!field) return std::nullopt;
    const std::string op = operator_words(*m->groups[1]);
    std::optional<std::string> value;
    if (m->groups[2]) value = replace_all(std::string(*m->groups[2]), "''", "'");
    else if (m->groups[3]) value = replace_all(std::string(*m->groups[3]), "\"\"", "\"");
    else if (m->groups[4]) value = std::string(*m->groups[4]);
    if (op == "=" || op == "<>" || op == "!=") {
        if (!value) return std::nullopt;
        const bool equal = op == "=";
        // Comparing with '' becomes a test for emptiness, the same rule that IS NULL gives.
        if (value->empty()) return Rule{*field, equal ? "empty" : "not_empty", ""};
        return Rule{*field, equal ? "equals" : "not_equals", *value};
    }
    if (op == "IS NULL" || op == "IS NOT NULL") {
        // The pattern lets a value follow any operator, so one after IS NULL is refused here.
        if (value) return std::nullopt;
        return Rule{*field, op == "IS NULL" ? "empty" : "not_empty", ""};
    }
    if (!value) return std::nullopt;
    return like_rule(*field, op == "NOT LIKE", *value);
}

}  // namespace

std::optional<Condition> convert_filter(std::string_view condition, const FieldResolver& resolve) {
    std::string_view text = i18n::trim_white_space(condition);
    if (text.empty()) return std::nullopt;
    const std::string mask = masked(text);
    auto ors = or_pattern().find_all(mask);
    auto ands = and_pattern().find_all(mask);
    // A Condition has a single joiner for all its rules, so a mix of AND and OR cannot be
    // expressed.
    if (!ors.empty() && !ands.empty()) return std::nullopt;
    Condition out;
    out.any = !ors.empty();
    const auto& separators = out.any ? ors : ands;
    std::size_t start = 0;
    auto add = [&](std::string_view term) {
        auto rule = term_rule(term, resolve);
        if (!rule) return false;
        out.rules.push_back(std::move(*rule));
        return true;
    };
    for (const auto& sep : separators) {
        // In "ville = 'Aix OR Pau'" the mask hides the OR, so the term stays whole.
        if (!add(text.substr(start, sep.begin - start))) return std::nullopt;
        start = sep.end;
    }
    if (!add(text.substr(start))) return std::nullopt;
    return out;
}

std::optional<std::string> resolve_field(std::string_view name, const ColumnMap& map, const std::vector<ColumnRec>& columns) {
    if (ascii_equal_nocase(name, "__phone")) return "phone";
    for (const auto& [legacy, label] : map) {
        if (!ascii_equal_nocase(legacy, name)) continue;
        for (const auto& column : columns)
            if (column.label == label) return "c" + std::to_string(column.id);
        // The first pair with this name decides; if no column bears its label, later pairs are not
        // tried.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tolvix::legacy
