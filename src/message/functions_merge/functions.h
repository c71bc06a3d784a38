// Personalisation functions: the rules a name follows, the validation of the list before it is stored, the
// checks of the functions a text uses, and their evaluation (who satisfies a function, each field's value).
// The stored list itself is store/functions_stored/functions.h. Callers hold the document lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "message/functions_merge/fields.h"
#include "records/document.h"
#include "records/message.h"
#include "results/rule_match.h"
#include "store/campaign_doc.h"

namespace tolvix::functions {

// "phone", "country", or "c" and the id of one of the columns.
bool is_rule_field(std::string_view field, const std::vector<ColumnRec>& columns);

// The first rule the name breaks, as the user's message: empty, braces or colon, "phone", a column's merge key
// (the first such column), a send-date name.
std::optional<std::string> check_name(std::string_view name, const std::vector<ColumnRec>& columns);

// The list as it is stored: names trimmed, rules without a value dropped; or the first problem found.
Result<std::vector<MergeFunction>> validate(std::vector<MergeFunction> list, const std::vector<ColumnRec>& columns);
// Validates and stores the list as the setting "functions".
Result<void> set(store::CampaignDoc& doc, std::vector<MergeFunction> list);

// Whether a merge field of the text, modifier aside, names the function: only such a function takes part in a
// sending, so only its problems block one.
bool uses(std::string_view text, std::string_view function_name);
// The problems of the functions that the text uses, at most one per function, in the stored order.
std::vector<std::string> check_all(std::string_view text, const std::vector<ColumnRec>& columns,
                                   const std::vector<MergeFunction>& functions);
Result<std::vector<std::string>> check_all(store::CampaignDoc& doc, std::string_view text);

struct EvaluatedFunction {
    std::string key;  // the fold of the name
    MergeFunction function;
    std::unordered_set<std::int64_t> matching;  // the row ids that satisfy its rules
};

struct FunctionValues {
    // The non-empty field texts whose whole fold names no column nor "phone", sorted by bytes, each once.
    std::vector<std::string> names;
    // The stored functions the text uses, in the stored order.
    std::vector<EvaluatedFunction> functions;
};

// The names and the functions to evaluate, with empty matching sets: what compute_for_rows fills.
FunctionValues plan(std::string_view text, const std::vector<ColumnRec>& columns,
                    const std::vector<MergeFunction>& functions);
// Evaluates each used function once over every recipient, or over the one row given.
Result<FunctionValues> compute_for_rows(store::CampaignDoc& doc, std::string_view text,
                                        std::optional<std::int64_t> row);
// The same over every recipient, except for the functions whose rules a reader of the rows can test itself: they
// keep empty matching sets, and `tests` gets their tests, one entry per function (none for one evaluated here).
Result<FunctionValues> compute_for_scan(store::CampaignDoc& doc, std::string_view text,
                                        std::vector<std::optional<results::RowRules>>& tests);

// The (field text as written, value) of each name that has a value for the recipient: from its merge map
// (columns and "phone"), the send-date fields, then the functions; modifiers applied.
std::vector<std::pair<std::string, std::string>> eval_functions(const FunctionValues& values,
                                                                std::optional<std::int64_t> row,
                                                                const MergeMap& merge, const SendTime& at);
// The same for a recipient whose functions' outcomes are known: `holds` has one character per function of
// values.functions, '1' where the recipient satisfies it.
std::vector<std::pair<std::string, std::string>> eval_functions(const FunctionValues& values, std::string_view holds,
                                                                const MergeMap& merge, const SendTime& at);

}  // namespace tolvix::functions
