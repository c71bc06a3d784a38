/*
 * Builds the SQL text of a recipient search criterion by criterion, binding typed values as
 * parameters. filter_sql is the main path: it folds each typed text, pushes it onto params and
 * writes the resulting "?n" into a condition, so params may only grow at its end. Text reaches the
 * SQL unbound only when it comes from the code, from table, from a number or from a list it was
 * checked against. An error return leaves in both vectors whatever was appended before it.
 */
#include "results/conditions.h"

#include <algorithm>

#include "base/strings.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "results/fold.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::results {

namespace {

// The number is the vector's size after the push, so it counts from one as SQLite does: with two
// values already there, the new one is "?3".
std::string add_param(std::vector<SqlValue>& params, SqlValue value) {
    params.push_back(std::move(value));
    return "?" + std::to_string(params.size());
}

// substr counts characters, so lengths written into the SQL must too.
std::size_t char_count(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" is C3 A9, two bytes
    // but one character.
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

using base::join;

// The state in the latest real sending that has one for the token. Without any, the subquery is
// NULL and an IN test on it does not hold.
constexpr std::string_view kLastRealStatus =
    "(SELECT st.state FROM statuses st JOIN sendings s5 ON s5.id = st.sending_id WHERE st.token = r.token AND "
    "s5.kind = 'real' ORDER BY s5.id DESC LIMIT 1)";

// Also the guard for states written into the SQL between quotes: a name that passes cannot contain
// a quote.
bool is_status(std::string_view s) { return s == "delivered" || s == "pending" || s == "failed" || s == "unknown"; }

}  // namespace

std::vector<std::string> filter_sql_fold_terms(std::string_view mode, std::size_t chars, std::string_view placeholder,
                                               const std::vector<std::string>& columns) {
    const std::string p(placeholder);
    std::vector<std::string> terms;
    terms.reserve(columns.size());
    for (const auto& c : columns) {
        // Only the column side gets tol_fold, so the bound value must already be folded. "starts"
        // with 3 characters and "?1" gives "substr(tol_fold(r.phone), 1, 3) = ?1".
        if (mode == "exact") terms.push_back("tol_fold(" + c + ") = " + p);
        else if (mode == "starts") terms.push_back("substr(tol_fold(" + c + "), 1, " + std::to_string(chars) + ") = " + p);
        else terms.push_back("instr(tol_fold(" + c + "), " + p + ") > 0");
    }
    return terms;
}

std::vector<std::string> filter_sql_terms(const std::vector<std::string>& values, std::vector<SqlValue>& params) {
    std::vector<std::string> marks;
    for (const auto& value : values) marks.push_back(add_param(params, value));
    return marks;
}

std::vector<std::string> filter_sql_id_terms(const std::vector<std::int64_t>& values, std::vector<SqlValue>& params) {
    std::vector<std::string> marks;
    for (std::int64_t value : values) marks.push_back(add_param(params, value));
    return marks;
}

std::optional<std::string> field_expr(std::string_view field, const std::vector<ColumnRec>& columns,
                                      const RecipientSql& table) {
    if (field == "phone") return "r.phone";
    if (field == "country") return "r.country";
    // The requested name is only compared; what goes into the SQL is the name table.cell made.
    // COALESCE turns a NULL cell into "", without which a "not_equals" rule would yield NULL and
    // lose the row.
    for (const auto& column : columns) {
        std::string cell = table.cell(column);
        if (field == cell) return "COALESCE(r." + cell + ", '')";
    }
    return std::nullopt;
}

std::optional<std::string> segment_condition(std::string_view segment, std::optional<std::int64_t> group) {
    std::string scope = "s6.kind = 'real'";
    // A sending without a group_id counts as a group of its own, under its own id.
    if (group) scope += " AND COALESCE(s6.group_id, s6.id) = " + std::to_string(*group);
    if (segment == "all")
        return "EXISTS (SELECT 1 FROM sending_recipients sr6 JOIN sendings s6 ON s6.id = sr6.sending_id WHERE "
               "sr6.token = r.token AND sr6.result = 'ok' AND " + scope + ")";
    // Any real sending in scope counts here, not just the latest as in kLastRealStatus: a token
    // that failed in one sending and was delivered in the next is in both segments.
    if (is_status(segment))
        return "EXISTS (SELECT 1 FROM statuses st6 JOIN sendings s6 ON s6.id = st6.sending_id WHERE st6.token = "
               "r.token AND st6.state = '" + std::string(segment) + "' AND " + scope + ")";
    if (segment == "replied")
        return "EXISTS (SELECT 1 FROM replies rp6 JOIN sendings s6 ON s6.id = rp6.sending_id WHERE rp6.token = "
               "r.token AND " + scope + ")";
    return std::nullopt;
}

Result<void> filter_sql(const Finder& finder, const std::vector<ColumnRec>& columns, const RecipientSql& table,
                        std::vector<std::string>& conditions, std::vector<SqlValue>& params,
                        std::span<const std::string> countries) {
    const std::string_view typed = i18n::trim_white_space(finder.text);
    if (std::string text = fold(typed); !text.empty()) {
        std::vector<std::string> cells;
        // A number typed in another form than the cell's ("06 09…", "+33 6 09…") finds its row by the
        // normalised number, as the quick search does.
        std::vector<std::string> keys;
        // The keys come from the text as typed, before folding, and only when the phone is among
        // the searched cells.
        if (!finder.field || *finder.field == "phone") keys = phone::search_keys(typed, countries);
        if (!finder.field) {
            cells.push_back("r.phone");
            for (const auto& column : columns) cells.push_back("COALESCE(r." + table.cell(column) + ", '')");
        } else if (auto expr = field_expr(*finder.field, columns, table)) {
            cells.push_back(*expr);
        } else {
            return fail(i18n::say("Champ de recherche inconnu."));
        }
        // Counted before the text is moved into params, since the move may leave it empty.
        const std::size_t n = char_count(text);
        const std::string p = add_param(params, std::move(text));
        auto terms = filter_sql_fold_terms(finder.mode, n, p, cells);
        for (auto& key : keys) {
            const std::string k = add_param(params, std::move(key));
            terms.push_back(finder.mode == "exact" ? "r.msisdn = " + k : "instr(r.msisdn, " + k + ") > 0");
        }
        conditions.push_back("(" + join(terms, " OR ") + ")");
    }

    // IN is never true for a NULL highlight, so rows without one need their own test, joined by
    // OR.
    if (!finder.highlights.empty() || finder.highlightNone) {
        std::vector<std::string> parts;
        if (!finder.highlights.empty()) {
            parts.push_back("r.highlight IN (" + join(filter_sql_id_terms(finder.highlights, params), ", ") + ")");
        }
        if (finder.highlightNone) parts.push_back("r.highlight IS NULL");
        conditions.push_back("(" + join(parts, " OR ") + ")");
    }

    std::vector<std::string> rules;
    for (const auto& rule : finder.rules) {
        auto e = field_expr(rule.field, columns, table);
        if (!e) continue;
        const std::string f = "tol_fold(" + *e + ")";
        if (rule.op == "empty") {
            rules.push_back("trim(" + f + ") = ''");
            continue;
        }
        if (rule.op == "not_empty") {
            rules.push_back("trim(" + f + ") <> ''");
            continue;
        }
        std::string v = fold(i18n::trim_white_space(rule.value));
        // A rule without a value is skipped before its operator is looked at, so an unknown
        // operator is reported only when there is a value. RowRules::make keeps this order too.
        if (v.empty()) continue;
        static constexpr std::string_view kOps[] = {"equals", "not_equals", "starts", "not_starts",
                                                    "ends",   "not_ends",   "contains", "not_contains"};
        if (std::find(std::begin(kOps), std::end(kOps), rule.op) == std::end(kOps))
            return fail(i18n::say("Opérateur de recherche inconnu : {op}", {{"op", rule.op}}));
        // Taken before v is moved. For "ends" with "été", folded to "ete", the term becomes
        // "substr(f, -3) = ?n", the negative start counting from the end.
        const std::string n = std::to_string(char_count(v));
        const std::string p = add_param(params, std::move(v));
        if (rule.op == "equals") rules.push_back(f + " = " + p);
        else if (rule.op == "not_equals") rules.push_back(f + " <> " + p);
        else if (rule.op == "starts") rules.push_back("substr(" + f + ", 1, " + n + ") = " + p);
        else if (rule.op == "not_starts") rules.push_back("substr(" + f + ", 1, " + n + ") <> " + p);
        else if (rule.op == "ends") rules.push_back("substr(" + f + ", -" + n + ") = " + p);
        else if (rule.op == "not_ends") rules.push_back("substr(" + f + ", -" + n + ") <> " + p);
        else if (rule.op == "contains") rules.push_back("instr(" + f + ", " + p + ") > 0");
        else rules.push_back("instr(" + f + ", " + p + ") = 0");
    }
    // The parentheses keep an OR among the rules apart from the other conditions.
    if (!rules.empty()) conditions.push_back("(" + join(rules, finder.any ? " OR " : " AND ") + ")");

    if (!finder.states.empty()) {
        conditions.push_back("s.state IN (" + join(filter_sql_terms(finder.states, params), ", ") + ")");
    }

    // NOT is put before the text as it stands, so alreadySent has to be a single term: in "a AND
    // b" only a would be negated.
    if (finder.sent) conditions.push_back((*finder.sent ? "" : "NOT ") + std::string(table.alreadySent));

    if (finder.mobile) conditions.push_back(*finder.mobile ? "r.mobile = 1" : "r.mobile = 0");

    // Names outside is_status are dropped; if none is left, the criterion adds no condition
    // instead of matching nothing.
    std::vector<std::string> statuses;
    for (const auto& status : finder.statuses)
        if (is_status(status)) statuses.push_back("'" + status + "'");
    if (!statuses.empty()) conditions.push_back(std::string(kLastRealStatus) + " IN (" + join(statuses, ", ") + ")");

    // False asks for recipients already sent to who have no reply; without the second test, those
    // never written to would be found as well.
    if (finder.replied) {
        if (*finder.replied) conditions.push_back("EXISTS (SELECT 1 FROM replies rp WHERE rp.token = r.token)");
        else
            conditions.push_back("(NOT EXISTS (SELECT 1 FROM replies rp WHERE rp.token = r.token) AND " +
                                 std::string(table.alreadySent) + ")");
    }

    if (finder.results) {
        auto condition = segment_condition(finder.results->segment, finder.results->sending);
        if (!condition) return fail(i18n::say("Groupe de résultats inconnu."));
        conditions.push_back(std::move(*condition));
    }

    if (!finder.countries.empty()) {
        conditions.push_back("r.country IN (" + join(filter_sql_terms(finder.countries, params), ", ") + ")");
    }
    return {};
}

}  // namespace tolvix::results
