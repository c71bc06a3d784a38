/*
 * Decides which personalisation functions a campaign may store and what each one gives for a
 * recipient. Before a list is saved, it is trimmed, pruned and checked against the columns. For a
 * sending, the text is first reduced to the fields no column answers and the functions they name,
 * then store queries or row tests settle who satisfies each function, and a last pass turns that
 * into field values. The steps share folded names as keys and the position of a function in the
 * planned list, so that list must keep its order between planning and evaluation.
 */
#include "message/functions_merge/functions.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "store/columns.h"
#include "store/functions_stored/functions.h"
#include "store/view.h"
#include "text/smstext_fold/fold.h"

namespace tolvix::functions {
namespace {

// These two operators test the field itself, so a blank value does not make such a rule
// meaningless.
bool keeps_without_value(const Rule& rule) { return rule.op == "empty" || rule.op == "not_empty"; }

// "phone" is seeded although it is no column, so {{phone}} is treated like a recipient's own
// value. Merge keys go in as they stand and are compared with folds, so they must already be
// folded.
std::unordered_set<std::string> column_keys(const std::vector<ColumnRec>& columns) {
    std::unordered_set<std::string> keys{"phone"};
    for (const auto& column : columns) keys.insert(column.mergeKey);
    return keys;
}

// The pointer leads into the caller's vector and is valid only as long as that vector is left
// unchanged.
const ColumnRec* column_with_key(const std::vector<ColumnRec>& columns, std::string_view key) {
    for (const auto& column : columns)
        if (column.mergeKey == key) return &column;
    return nullptr;
}

std::string clash_message(std::string_view name, const ColumnRec& column) {
    return i18n::say("La fonction « {name} » porte le nom de la colonne « {column} » (majuscules, "
                     "accents et ponctuation ne comptent pas).",
                     {{"name", name}, {"column", column.label}});
}

}  // namespace

bool is_rule_field(std::string_view field, const std::vector<ColumnRec>& columns) {
    if (field == "phone" || field == "country") return true;
    // Rejects "c" alone and a leading zero, so that "c07" cannot pass as a second spelling of
    // "c7".
    if (field.size() < 2 || field[0] != 'c' || field[1] == '0') return false;
    std::int64_t id = 0;
    const char* end = field.data() + field.size();
    auto [stop, error] = std::from_chars(field.data() + 1, end, id);
    // The whole remainder must be digits that fit 64 bits: "c12" gives 12, while "c12x" stops
    // early and an overflowing number sets the error.
    if (error != std::errc{} || stop != end) return false;
    return std::any_of(columns.begin(), columns.end(), [&](const ColumnRec& c) { return c.id == id; });
}

std::optional<std::string> check_name(std::string_view name, const std::vector<ColumnRec>& columns) {
    if (i18n::trim_white_space(name).empty())
        return i18n::say("Donnez un nom à chaque fonction.");
    // A colon could read as a modifier and braces delimit a field: for a name such as "url:Nom",
    // the field would be looked up as "Nom" and the function never found.
    if (name.find_first_of(":{}") != std::string_view::npos)
        return i18n::say("« {name} » : le nom d'une fonction ne peut contenir ni accolade ni deux-points.",
                         {{"name", name}});
    const std::string key = smstext::fold(name);
    if (key == "phone")
        return i18n::say("« {name} » est un nom réservé.", {{"name", name}});
    if (const ColumnRec* column = column_with_key(columns, key)) return clash_message(name, *column);
    if (send_date_index(key))
        return i18n::say("« {name} » est le nom d'une date d'envoi.", {{"name", name}});
    return std::nullopt;
}

// Works on its own copy and stops at the first problem, so a caller gets either the whole cleaned
// list or one message, never a partly checked list.
Result<std::vector<MergeFunction>> validate(std::vector<MergeFunction> list, const std::vector<ColumnRec>& columns) {
    std::unordered_set<std::string> seen;
    for (auto& function : list) {
        function.name = std::string(i18n::trim_white_space(function.name));
        if (auto problem = check_name(function.name, columns)) return fail(std::move(*problem));
        // Duplicates are judged on the fold, as fields are matched that way: two spellings with
        // the same fold would leave the second function unreachable.
        if (!seen.insert(smstext::fold(function.name)).second)
            return fail(i18n::say("Deux fonctions s'appellent « {name} ».", {{"name", function.name}}));
        // Pruning comes before the field check, so a rule with a blank value is dropped even if
        // its field is unknown, instead of refusing the list.
        std::erase_if(function.rules, [](const Rule& rule) {
            return !keeps_without_value(rule) && i18n::trim_white_space(rule.value).empty();
        });
        for (const auto& rule : function.rules)
            if (!is_rule_field(rule.field, columns))
                return fail(i18n::say("La condition de la fonction « {name} » cite un champ inconnu ({field}).",
                                      {{"name", function.name}, {"field", rule.field}}));
    }
    return list;
}

// Nothing is saved unless the columns could be read and the entire list passed.
Result<void> set(store::CampaignDoc& doc, std::vector<MergeFunction> list) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    auto checked = validate(std::move(list), *columns);
    if (!checked) return Error(checked.error());
    return save(doc, *checked);
}

namespace {

// Keys have their modifier removed, so {{url:Nom}} counts as a use of "Nom"; an empty {{}} names
// nothing and is skipped.
std::unordered_set<std::string> used_keys(std::string_view text) {
    std::unordered_set<std::string> used;
    for (const auto& field : find_fields(text))
        if (!field.text.empty()) used.insert(field_key(field.text));
    return used;
}

}  // namespace

bool uses(std::string_view text, std::string_view function_name) {
    return used_keys(text).contains(smstext::fold(function_name));
}

// Repeats at sending time part of what validation checks, because a column can be deleted or take
// a function's name after the list was stored. The branches exclude each other: a legacy condition
// hides a deleted column, which hides a name clash.
std::vector<std::string> check_all(std::string_view text, const std::vector<ColumnRec>& columns,
                                   const std::vector<MergeFunction>& functions) {
    const auto used = used_keys(text);
    std::vector<std::string> out;
    for (const auto& function : functions) {
        const std::string key = smstext::fold(function.name);
        if (!used.contains(key)) continue;
        if (function.legacyCondition) {
            out.push_back(i18n::say("La condition de la fonction « {name} » n'a pas pu être reprise de "
                                    "l'ancienne version : refaites-la (Message > Fonctions).",
                                    {{"name", function.name}}));
        } else if (std::any_of(function.rules.begin(), function.rules.end(),
                               [&](const Rule& r) { return !is_rule_field(r.field, columns); })) {
            out.push_back(i18n::say("La condition de la fonction « {name} » cite une colonne supprimée : "
                                              "corrigez-la (Message > Fonctions).", {{"name", function.name}}));
        } else if (const ColumnRec* column = column_with_key(columns, key)) {
            out.push_back(clash_message(function.name, *column));
        }
    }
    return out;
}

Result<std::vector<std::string>> check_all(store::CampaignDoc& doc, std::string_view text) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    auto functions = load(doc);
    if (!functions) return Error(functions.error());
    return check_all(text, *columns, *functions);
}

// A field is left out of the names only when its whole text folds to a column or "phone". With a
// column "Nom", {{Nom}} is left out but {{url:Nom}} normally stays, since its modifier must still
// be applied.
FunctionValues plan(std::string_view text, const std::vector<ColumnRec>& columns,
                    const std::vector<MergeFunction>& functions) {
    const auto columns_by_key = column_keys(columns);
    FunctionValues out;
    for (const auto& field : find_fields(text))
        if (!field.text.empty() && !columns_by_key.contains(smstext::fold(field.text)))
            out.names.emplace_back(field.text);
    // Sorting comes first because unique removes only adjacent repeats. Spellings remain distinct:
    // {{Nom}} and {{NOM}} are two names that lead to one function.
    std::sort(out.names.begin(), out.names.end());
    out.names.erase(std::unique(out.names.begin(), out.names.end()), out.names.end());

    std::unordered_set<std::string> used;
    for (const auto& name : out.names) used.insert(field_key(name));
    for (const auto& function : functions) {
        std::string key = smstext::fold(function.name);
        // A column wins over a function of the same key, so evaluating that function would be a
        // wasted query.
        if (used.contains(key) && !columns_by_key.contains(key))
            out.functions.push_back({std::move(key), function, {}});
    }
    return out;
}

// Pass the same row here and to eval_functions: when one row is given, the matching sets say
// nothing about other recipients.
Result<FunctionValues> compute_for_rows(store::CampaignDoc& doc, std::string_view text,
                                        std::optional<std::int64_t> row) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    auto functions = load(doc);
    if (!functions) return Error(functions.error());
    FunctionValues out = plan(text, *columns, *functions);
    for (auto& evaluated : out.functions) {
        // A legacy condition plays no part here: only rules and `any` select rows.
        auto ids = store::select_id_list(doc, evaluated.function.rules, evaluated.function.any, row);
        if (!ids) return Error(ids.error());
        evaluated.matching.reserve(ids->size());
        evaluated.matching.insert(ids->begin(), ids->end());
    }
    return out;
}

// Entry i of the tests belongs to function i of the result. Where a test is present the empty
// matching set does not mean that nobody matches: the caller runs the test on each row and passes
// the outcomes as the string of '1' characters. On an error the tests may be partly filled and
// must not be used.
Result<FunctionValues> compute_for_scan(store::CampaignDoc& doc, std::string_view text,
                                        std::vector<std::optional<results::RowRules>>& tests) {
    auto columns = store::list_columns(doc);
    if (!columns) return Error(columns.error());
    auto functions = load(doc);
    if (!functions) return Error(functions.error());
    FunctionValues out = plan(text, *columns, *functions);
    tests.clear();
    for (auto& evaluated : out.functions) {
        tests.push_back(results::RowRules::make(evaluated.function.rules, evaluated.function.any, *columns));
        if (tests.back()) continue;
        auto ids = store::select_id_list(doc, evaluated.function.rules, evaluated.function.any, std::nullopt);
        if (!ids) return Error(ids.error());
        evaluated.matching.reserve(ids->size());
        evaluated.matching.insert(ids->begin(), ids->end());
    }
    return out;
}

namespace {

// Takes the satisfaction test as a callable on a function's index, so row sets and precomputed
// outcomes share one order of precedence: merge map, then send date, then function.
template <class Holds>
std::vector<std::pair<std::string, std::string>> evaluate(const FunctionValues& values, const Holds& holds,
                                                          const MergeMap& merge, const SendTime& at) {
    std::vector<std::pair<std::string, std::string>> out;
    if (values.names.empty()) return out;
    std::optional<SendDateValues> dates;  // most texts use no send date: formatted on first use
    // A recipient's value or a send date: a column shadows a send date of the same folded name.
    const auto lookup = [&](const std::string& key) -> std::optional<std::string> {
        if (auto hit = merge.find(key); hit != merge.end()) return hit->second;
        if (auto index = send_date_index(key)) {
            if (!dates) dates = send_date_values(at);
            return (*dates)[*index];
        }
        return std::nullopt;
    };
    // A field inside a function's result is split before it is looked up: a column named after the whole
    // "url:Nom" does not answer for it there, unlike at the top of the text.
    const FieldValue inner = [&](std::string_view field) -> std::optional<std::string> {
        const auto split = split_field_modifier(field);
        // Functions are not consulted here, so an inner field naming one gets no value and stays
        // as written in the result. This also rules out endless recursion between functions.
        std::optional<std::string> raw = lookup(smstext::fold(split ? split->inner : field));
        if (!raw || !split) return raw;
        return apply_modifier(split->modifier, *raw);
    };
    for (const auto& name : values.names) {
        const auto split = split_field_modifier(name);
        const std::string key = smstext::fold(split ? split->inner : std::string_view(name));
        std::optional<std::string> raw = lookup(key);
        if (!raw) {
            auto function = std::find_if(values.functions.begin(), values.functions.end(),
                                         [&](const EvaluatedFunction& f) { return f.key == key; });
            // A name that nothing answers yields no pair, which differs from a pair with an empty
            // value.
            if (function == values.functions.end()) continue;
            // The iterator's distance from the start is the index that matching sets and outcome
            // strings are addressed by.
            const bool satisfied = holds(static_cast<std::size_t>(function - values.functions.begin()));
            // Functions do not nest: inner fields resolve only from the merge map and the send dates.
            raw = replace_fields(satisfied ? function->function.ifTrue : function->function.ifFalse, inner);
        }
        // The modifier applies to the finished text, inner fields included: a result "a b" under
        // {{url:Remise}} becomes "a%20b".
        out.emplace_back(name, split ? apply_modifier(split->modifier, *raw) : std::move(*raw));
    }
    return out;
}

}  // namespace

// Without a row no function is satisfied, so each one gives its ifFalse text.
std::vector<std::pair<std::string, std::string>> eval_functions(const FunctionValues& values,
                                                                std::optional<std::int64_t> row,
                                                                const MergeMap& merge, const SendTime& at) {
    return evaluate(
        values, [&](std::size_t f) { return row && values.functions[f].matching.contains(*row); }, merge, at);
}

// A string shorter than the function list counts the missing outcomes as not satisfied.
std::vector<std::pair<std::string, std::string>> eval_functions(const FunctionValues& values, std::string_view holds,
                                                                const MergeMap& merge, const SendTime& at) {
    return evaluate(values, [&](std::size_t f) { return f < holds.size() && holds[f] == '1'; }, merge, at);
}

}  // namespace tolvix::functions
