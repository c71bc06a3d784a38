/*
 * Exercises merge functions, which test rules on a recipient's row and put one of two texts in
 * place of a {{name}} in a message. The plain tests hand a column list built in memory to the
 * checks of names, rule fields and lists. The fixture tests work on a document: store() writes the
 * functions, row() adds a recipient and remembers its cells, and values() computes the rule
 * matches once, then evaluates the text for each row. One test compares the cell-by-cell answer of
 * results::RowRules with the ids that a query returns for the same rules. Error texts are compared
 * in French, so English is switched off before they are produced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "message/functions_merge/functions.h"
#include "store/columns.h"
#include "store/functions_stored/functions.h"
#include "store/selection.h"
#include "store/view.h"
#include "results/rule_match.h"
#include "store_fixture.h"
#include "text/smstext_fold/fold.h"

namespace tolvix {
namespace {

using namespace std::chrono;
using Texts = std::vector<std::string>;

ColumnRec column(std::int64_t id, std::string label) {
    ColumnRec c;
    c.id = id;
    // The fold is taken before the label is moved into the column; after the move the label would
    // no longer hold its text.
    c.mergeKey = smstext::fold(label);
    c.label = std::move(label);
    c.position = id;
    return c;
}

// With the defaults a function has no rule, so each row satisfies it and gets "T". When rules are
// given, they must all hold unless any is true.
MergeFunction fn(std::string name, std::vector<Rule> rules = {}, std::string if_true = "T", std::string if_false = "F",
                 bool any = false) {
    return MergeFunction{std::move(name), std::move(rules), any, std::move(if_true), std::move(if_false), std::nullopt};
}

TEST(FunctionNames, RulesInOrder) {
    const std::vector<ColumnRec> columns = {column(3, "Code postal"), column(4, "ville"), column(5, "Ville natale")};
    struct Case {
        std::string name;
        std::optional<std::string> problem;
    };
    // Names are compared by their fold, whole against whole: "VILLE" clashes with "ville" but not
    // with "Ville natale", and "code-postal" meets "Code postal" because hyphen and space fold
    // alike. A name made only of a no-break space counts as empty. Colon and braces are refused
    // because a text uses them as syntax, as in {{url:Nom}}. Send-date names are refused in
    // English too, even while the messages are in French.
    const Case cases[] = {
        {"", "Donnez un nom à chaque fonction."},
        {" \u00A0", "Donnez un nom à chaque fonction."},
        {"a:b", "«\u00A0a:b\u00A0» : le nom d'une fonction ne peut contenir ni accolade ni deux-points."},
        {"{x", "«\u00A0{x\u00A0» : le nom d'une fonction ne peut contenir ni accolade ni deux-points."},
        {"PHONE", "«\u00A0PHONE\u00A0» est un nom réservé."},
        {"Téléphone", std::nullopt},
        {"VILLE", "La fonction «\u00A0VILLE\u00A0» porte le nom de la colonne «\u00A0ville\u00A0» (majuscules, accents et ponctuation ne "
                  "comptent pas)."},
        {"code-postal", "La fonction «\u00A0code-postal\u00A0» porte le nom de la colonne «\u00A0Code postal\u00A0» (majuscules, accents et "
                        "ponctuation ne comptent pas)."},
        {"Date d'envoi", "«\u00A0Date d'envoi\u00A0» est le nom d'une date d'envoi."},
        {"SEND_TIME", "«\u00A0SEND_TIME\u00A0» est le nom d'une date d'envoi."},
        {"Statut", std::nullopt},
    };
    i18n::set_english(false);
    for (const auto& c : cases) EXPECT_EQ(functions::check_name(c.name, columns), c.problem) << c.name;
}

TEST(FunctionRuleFields, PhoneCountryOrAnExistingColumn) {
    const std::vector<ColumnRec> columns = {column(3, "Ville"), column(12, "Nom")};
    for (std::string_view valid : {"phone", "country", "c3", "c12"})
        EXPECT_TRUE(functions::is_rule_field(valid, columns)) << valid;
    // A field is "phone", "country" or "c" followed by the id of a listed column, spelled exactly.
    // "c1" is well formed but no column has id 1; "c03" is refused although its digits would read
    // as 3; a column's label is not a field.
    for (std::string_view invalid : {"", "c", "c1", "c03", "C3", " c3", "c3 ", "c-3", "c+3", "c3x", "Phone", "ville"})
        EXPECT_FALSE(functions::is_rule_field(invalid, columns)) << invalid;
}

TEST(FunctionList, ValidatedBeforeItIsStored) {
    const std::vector<ColumnRec> columns = {column(3, "Ville")};
    i18n::set_english(false);
    // The second name is trimmed before it is quoted, and the two names clash because they fold to
    // the same key, not because they are spelled the same.
    auto twice = functions::validate({fn("Statut"), fn("statut ")}, columns);
    EXPECT_EQ(twice.error(), "Deux fonctions s'appellent «\u00A0statut\u00A0».");
    auto unknown = functions::validate({fn("A", {{"c99", "equals", "x"}})}, columns);
    EXPECT_EQ(unknown.error(), "La condition de la fonction «\u00A0A\u00A0» cite un champ inconnu (c99).");
    auto reserved = functions::validate({fn(" phone ")}, columns);
    EXPECT_EQ(reserved.error(), "«\u00A0phone\u00A0» est un nom réservé.");

    // Five rules go in and three come out. The two "equals" rules whose value is only blanks are
    // dropped, and this happens before fields are looked up, so c99 raises no error here although
    // it does above with the value "x". "empty" and "not_empty" need no value and stay. The value
    // " Pa " keeps its spaces, while the name loses the blanks around it, no-break space included.
    auto kept = functions::validate(
        {fn("  Civilité\u00A0", {{"c99", "equals", "  "}, {"c3", "empty", ""}, {"c3", "equals", "\t"},
                                 {"phone", "not_empty", ""}, {"c3", "contains", " Pa "}})},
        columns);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].name, "Civilité");
    EXPECT_EQ((*kept)[0].rules,
              (std::vector<Rule>{{"c3", "empty", ""}, {"phone", "not_empty", ""}, {"c3", "contains", " Pa "}}));
}

// A document with a city and a name column. cells mirrors what row() wrote, so that values() can
// build the merge map without reading the document; a cell changed later by SQL is not reflected
// there.
class Functions : public test::CampaignFixture {
protected:
    void SetUp() override {
        CampaignFixture::SetUp();
        i18n::set_english(false);
        ville = add_column("Ville", "ville", 1);
        nom = add_column("Nom", "nom", 2);
    }

    // Gives the form in which a rule cites a column. The recipients table uses the same name for
    // the column's cells, which is why the SQL updates below build it too.
    std::string c(std::int64_t id) { return "c" + std::to_string(id); }

    void store(std::vector<MergeFunction> list) {
        // A failed assertion here returns from this helper only; the calling test goes on with
        // whatever was stored before.
        auto done = functions::set(doc, std::move(list));
        ASSERT_TRUE(done) << done.error();
    }

    // The value each row gets for each name of the text, as "name=value" in row order.
    Texts values(std::string_view text, const std::vector<std::int64_t>& rows) {
        // The rules are evaluated once for the whole document, since no row id is passed; the loop
        // then only looks up each row's side and fills in its text.
        auto computed = functions::compute_for_rows(doc, text, std::nullopt);
        EXPECT_TRUE(computed) << computed.error();
        Texts out;
        for (auto row : rows) {
            // The keys are folded names, as a lookup expects them. The rows must come from row():
            // for another id, cells[row] would insert a pair of empty texts and the fields would
            // silently come out blank.
            functions::MergeMap merge{{"ville", cells[row].first}, {"nom", cells[row].second}, {"phone", "0612345678"}};
            std::string line;
            // Pairs come in the order of the plan's sorted names, not in the order of the text,
            // hence "Blank", "Both", "Either" in the expectations.
            for (auto& [name, value] : functions::eval_functions(*computed, row, merge, at)) line += name + "=" + value + ";";
            out.push_back(line);
        }
        return out;
    }

    std::int64_t row(std::string city, std::string name = "") {
        auto id = add_row("0612345678", {{ville, city}, {nom, name}});
        cells[id] = {city, name};
        return id;
    }

    std::int64_t ville = 0, nom = 0;
    std::map<std::int64_t, std::pair<std::string, std::string>> cells;
    // A fixed moment, so that the send fields have known values: "Send day" gives 5 and "Send
    // date" gives 05/03/2026.
    functions::SendTime at{sys_days(2026y / March / 5) + 9h + 7min, 0min};
};

TEST_F(Functions, StoredListRoundTrips) {
    store({fn(" Statut ", {{c(ville), "equals", "Paris"}, {c(ville), "equals", " "}}, "{{Nom}}", "x")});
    auto loaded = functions::load(doc);
    ASSERT_TRUE(loaded);
    // What is loaded is the validated list, not the list passed in: the name is trimmed and the
    // rule with a blank value is gone. Fields inside the result text are stored as written and are
    // replaced only at evaluation.
    EXPECT_EQ(*loaded, (std::vector<MergeFunction>{fn("Statut", {{c(ville), "equals", "Paris"}}, "{{Nom}}", "x")}));
    // Storing checks names against the document's own columns, here the "Ville" column added in
    // SetUp.
    auto refused = functions::set(doc, {fn("Ville")});
    EXPECT_EQ(refused.error(), "La fonction «\u00A0Ville\u00A0» porte le nom de la colonne «\u00A0Ville\u00A0» (majuscules, accents et "
                               "ponctuation ne comptent pas).");
    EXPECT_EQ(functions::load(doc)->size(), 1u);
}

TEST_F(Functions, EachRecipientGetsTheTextOfItsSide) {
    const auto paris = row("Paris"), upper = row("PARIS"), accent = row("Pâris"), spaced = row(" Paris"),
               fifteen = row("Paris 15"), lyon = row("Lyon"), empty = row("   ");
    const std::vector<std::int64_t> all = {paris, upper, accent, spaced, fifteen, lyon, empty};
    // The rule's value is trimmed and compared without regard to case or accents, but the cell is
    // not trimmed: " paris " matches "Paris", "PARIS" and "Pâris", not " Paris". "Either" and
    // "Both" differ only in the any flag; one cell cannot equal two cities, so "Both" gives "n"
    // for every row. A cell of three spaces counts as empty.
    store({fn("Statut", {{c(ville), "equals", " paris "}}, "in", "out"),
           fn("Either", {{c(ville), "equals", "Paris"}, {c(ville), "equals", "Lyon"}}, "y", "n", true),
           fn("Both", {{c(ville), "equals", "Paris"}, {c(ville), "equals", "Lyon"}}, "y", "n", false),
           fn("Blank", {{c(ville), "empty", ""}}, "blank", "-")});
    EXPECT_EQ(values("{{Statut}}", all),
              (Texts{"Statut=in;", "Statut=in;", "Statut=in;", "Statut=out;", "Statut=out;", "Statut=out;", "Statut=out;"}));
    EXPECT_EQ(values("{{Either}}{{Both}}{{Blank}}", {paris, lyon, empty}),
              (Texts{"Blank=-;Both=n;Either=y;", "Blank=-;Both=n;Either=y;", "Blank=blank;Both=n;Either=n;"}));
}

TEST_F(Functions, ValuesOfFieldsModifiersAndSendDates) {
    const auto dupont = row("Paris", "Dupont Jean"), martin = row("Lyon", "Martin");
    // A result text may cite columns, modifiers and send dates, but not another function:
    // {{Autre}} stays as written although a function of that name exists, and so does the unknown
    // {{x}}.
    store({fn("Lien", {{c(ville), "equals", "Paris"}}, "page?n={{Nom}}", "{{Autre}} {{ url:Nom }} {{Send day}} {{x}}"),
           fn("Autre", {}, "never nested")});
    // Only names that need computing are returned. {{Nom}} is left out because the row's own map
    // answers it, {{Inconnu}} because nothing does, and {{}} because it has no name. The modifier
    // of {{url:Lien}} applies to the finished result, so "page?n=Dupont Jean" becomes
    // "page%3Fn%3DDupont%20Jean", and any braces left in it are encoded too.
    EXPECT_EQ(values("{{url:Lien}} {{Lien}} {{Inconnu}} {{ Send date }} {{base64:nom}} {{Nom}} {{}}", {dupont, martin}),
              (Texts{"Lien=page?n=Dupont Jean;Send date=05/03/2026;base64:nom=RHVwb250IEplYW4=;"
                     "url:Lien=page%3Fn%3DDupont%20Jean;",
                     "Lien={{Autre}} Martin 5 {{x}};Send date=05/03/2026;base64:nom=TWFydGlu;"
                     "url:Lien=%7B%7BAutre%7D%7D%20Martin%205%20%7B%7Bx%7D%7D;"}));
}

TEST_F(Functions, InsideAResultAFieldIsSplitBeforeItIsLookedUp) {
    // A column named after the whole "url:Nom" answers at the top of a text, never inside a function's result.
    const auto id = row("Paris", "Dupont Jean");
    store({fn("Lien", {}, "{{url:Nom}}|{{ URL : Send day }}")});
    auto computed = functions::compute_for_rows(doc, "{{Lien}}", id);
    ASSERT_TRUE(computed) << computed.error();
    // "url_nom" is the key of a column labelled "url:Nom". Its value "colonne" must not appear:
    // inside a result the modifier is taken off first and "nom" is looked up, giving
    // "Dupont%20Jean". The modifier is recognised in upper case and with spaces around the colon.
    const functions::MergeMap merge{{"nom", "Dupont Jean"}, {"url_nom", "colonne"}};
    EXPECT_EQ(functions::eval_functions(*computed, id, merge, at),
              (std::vector<std::pair<std::string, std::string>>{{"Lien", "Dupont%20Jean|5"}}));
}

TEST_F(Functions, WithoutValidRulesEveryoneSatisfiesTheFunction) {
    const auto a = row("Paris"), b = row("Lyon");
    const auto gone = add_column("Statut client", "statut_client", 3);
    store({fn("Open", {}, "yes", "no"), fn("Blank", {{c(ville), "equals", " "}}, "yes", "no"),
           fn("Cited", {{c(gone), "equals", "vip"}}, "yes", "no")});
    // The column goes: its rule loses its field and the function stays.
    sql("DELETE FROM columns WHERE id = " + std::to_string(gone));
    // Called once the column's row is gone. The rule keeps its operator and value and only its
    // field is emptied, so the condition can still be shown and repaired.
    ASSERT_TRUE(functions::save_for_columns(doc, gone));
    EXPECT_EQ(functions::load(doc)->at(2).rules, (std::vector<Rule>{{"", "equals", "vip"}}));
    EXPECT_EQ(values("{{Open}}{{Blank}}{{Cited}}", {a, b}), (Texts{"Blank=yes;Cited=yes;Open=yes;", "Blank=yes;Cited=yes;Open=yes;"}));
    // A rule without a field no longer restricts anyone, so evaluation alone would give "yes" to
    // all recipients. This check is what reports the function before a sending.
    auto problems = functions::check_all(doc, "{{Cited}} {{Open}}");
    ASSERT_TRUE(problems);
    EXPECT_EQ(*problems, (Texts{"La condition de la fonction «\u00A0Cited\u00A0» cite une colonne supprimée : corrigez-la "
                                "(Message > Fonctions)."}));
    EXPECT_TRUE(functions::check_all(doc, "{{Open}} {{Blank}}")->empty());
}

// A scan tests the rules on the cells it reads; every row must get the answer of the rules' own query. The cells
// are those a fold or a trim can get wrong, and those the query does not read as text (NULL, a blob, bytes that
// are not UTF-8).
TEST_F(Functions, RulesTestedOnTheScannedCellsAgreeWithTheirQuery) {
    // A file another program wrote may hold its recipients in a table that is not strict, where a cell can be a blob.
    {
        auto stmt = doc.conn.prepare("SELECT sql FROM sqlite_schema WHERE name = 'recipients'");
        ASSERT_TRUE(stmt && stmt->step().value());
        // The text is copied out before the statement is reset, as a column's text does not
        // outlive the reset. The reset itself must come before DROP TABLE, which SQLite refuses
        // while a SELECT is still in progress.
        std::string create = stmt->text(0);
        stmt->reset();
        // Without this check a missing suffix would give npos + 1, which is 0, and the erase below
        // would empty the whole statement.
        ASSERT_NE(create.rfind(") STRICT"), std::string::npos);
        create.erase(create.rfind(") STRICT") + 1);
        sql("DROP TABLE recipients");
        sql(create);
    }
    for (const char* city : {"Paris", "PARIS", "Pâris", " Paris", "paris ", "Paris 15", "Saint-Paris", "ÉVRY", "évry",
                             "", "   ", "\u00A0", "Ἀθῆναι", "lyon"})
        row(city, "x");
    // These rows start as ordinary text and are changed by SQL just below into a NULL, a blob and
    // text that is not UTF-8. The last one has a foreign number, so that the country rules tell it
    // from the others.
    const auto null_cell = row("-"), blob = row("-"), not_utf8 = row("-"), belgian = add_row("+32470123456", {{ville, "Liège"}});
    sql("UPDATE recipients SET c" + std::to_string(ville) + " = NULL WHERE id = " + std::to_string(null_cell));
    sql("UPDATE recipients SET c" + std::to_string(ville) + " = X'5061726973' WHERE id = " + std::to_string(blob));
    sql("UPDATE recipients SET c" + std::to_string(ville) + " = CAST(X'50FF' AS TEXT) WHERE id = " + std::to_string(not_utf8));
    sql("UPDATE recipients SET c" + std::to_string(nom) + " = NULL WHERE id = " + std::to_string(belgian));
    const std::string v = c(ville), n = c(nom);
    struct Case {
        std::vector<Rule> rules;
        bool any = false;
    };
    std::vector<Case> cases;
    // Eight operators with six values give 48 cases. The values vary case, accents, surrounding
    // blanks and alphabet, since these are what the two implementations could treat differently.
    for (std::string op : {"equals", "not_equals", "starts", "not_starts", "ends", "not_ends", "contains", "not_contains"})
        for (std::string value : {"paris", " PÂRIS ", "Évry", "ἀθῆναι", "15", "s"}) cases.push_back({{{v, op, value}}});
    for (std::string op : {"empty", "not_empty"}) {
        cases.push_back({{{v, op, ""}}});
        cases.push_back({{{n, op, "ignored"}}});
    }
    cases.push_back({{{"country", "equals", "be"}}});
    cases.push_back({{{"country", "not_equals", " FR "}, {n, "empty", ""}}, true});
    cases.push_back({{{v, "starts", "pa"}, {v, "ends", "s"}}, false});
    cases.push_back({{{v, "starts", "pa"}, {v, "ends", "y"}}, true});
    cases.push_back({{{v, "equals", "  "}, {"c999", "equals", "x"}}});  // neither is a condition: every row holds
    cases.push_back({{}, true});
    const auto columns = store::list_columns(doc).value();
    for (const auto& [rules, any] : cases) {
        // The list is empty in the last case, so the first rule is read only after that test.
        const std::string shown = rules.empty() ? "none" : rules[0].field + " " + rules[0].op + " " + rules[0].value;
        SCOPED_TRACE(shown + (rules.size() > 1 ? " and more" : "") + (any ? " (any)" : ""));
        auto test = results::RowRules::make(rules, any, columns);
        ASSERT_TRUE(test);
        std::vector<std::int64_t> held;
        std::vector<std::optional<std::string_view>> cells;
        // The scan is asked only for the columns the rules read, and the cells are handed over in
        // that same order.
        ASSERT_TRUE(store::scan_selection(doc, test->columns(), [&](const store::SelectionRow& r) {
            // Emptied for each row: the vector holds views of the current row's cells, not copies.
            // A cell that is not text is passed as nullopt, which keeps it distinct from an empty
            // text.
            cells.clear();
            for (int i = 0; i < static_cast<int>(test->columns().size()); ++i)
                cells.push_back(r.cell_is_text(i) ? std::optional(r.cell(i)) : std::nullopt);
            if (test->test(r.country, cells)) held.push_back(r.id);
        }));
        // The vectors are compared whole, so the ids must also come in the same order, not just
        // form the same set.
        EXPECT_EQ(held, store::select_id_list(doc, rules, any, std::nullopt).value());
    }
    // The phone as typed is not in a scan, and an unknown operator is the query's to report.
    EXPECT_FALSE(results::RowRules::make({{"phone", "starts", "06"}}, false, columns));
    EXPECT_FALSE(results::RowRules::make({{v, "like", "x"}}, false, columns));
    store({fn("Mobile", {{"phone", "starts", "06"}}), fn("Ici", {{v, "equals", "paris"}})});
    std::vector<std::optional<results::RowRules>> tests;
    // tests gets one entry per function used. "Mobile" cites the phone, so its entry is empty and
    // its matching ids are already computed. "Ici" can be decided from the cells, so its entry is
    // set and its id list stays empty.
    auto values = functions::compute_for_scan(doc, "{{Mobile}} {{Ici}}", tests);
    ASSERT_TRUE(values) << values.error();
    ASSERT_EQ(tests.size(), 2u);
    EXPECT_FALSE(tests[0]);
    EXPECT_TRUE(tests[1]);
    // Ids run from 1 in the recreated table and the foreign number was added last, as 18, so the
    // 17 rows before it match.
    EXPECT_EQ(values->functions[0].matching.size(), static_cast<std::size_t>(belgian - 1)) << "every French mobile";
    EXPECT_TRUE(values->functions[1].matching.empty());
}

TEST_F(Functions, UnknownOperatorEndsTheEvaluationOnlyWithAValue) {
    row("Paris");
    store({fn("Odd", {{c(ville), "equals", "x"}})});
    // Only a function written by another version can carry an operator outside the list.
    auto stored = functions::load(doc);
    (*stored)[0].rules[0].op = "like";
    // Written with save, not through the validation that set applies, so that the unknown operator
    // reaches the evaluation.
    ASSERT_TRUE(functions::save(doc, *stored));
    EXPECT_EQ(functions::compute_for_rows(doc, "{{Odd}}", std::nullopt).error(), "Opérateur de recherche inconnu : like");
    (*stored)[0].rules[0].value = "  ";
    // With a blank value the rule is no condition at all, so its operator is never looked at and
    // the evaluation succeeds.
    ASSERT_TRUE(functions::save(doc, *stored));
    EXPECT_TRUE(functions::compute_for_rows(doc, "{{Odd}}", std::nullopt));
    EXPECT_TRUE(functions::compute_for_rows(doc, "{{Other}}", std::nullopt)) << "an unused function is not evaluated";
}

TEST_F(Functions, ChecksReportLegacyConditionsAndLaterColumnClashes) {
    store({fn("Civilité"), fn("Groupe", {}, "a"), fn("Unused")});
    auto list = *functions::load(doc);
    list[0].legacyCondition = "[Sexe]='M'";
    list[2].legacyCondition = "x";
    ASSERT_TRUE(functions::save(doc, list));
    // The column is added after the function was stored, so the clash could not be found when the
    // list was set; only a later check can see it.
    add_column("groupe", "groupe", 3);
    // Functions are found by folded name, without the accent and behind a modifier. "Unused" has a
    // legacy condition too, but the text does not cite it, so it is not reported.
    auto problems = functions::check_all(doc, "{{ civilite }} {{url:GROUPE}}");
    ASSERT_TRUE(problems);
    EXPECT_EQ(*problems,
              (Texts{"La condition de la fonction «\u00A0Civilité\u00A0» n'a pas pu être reprise de l'ancienne version : "
                     "refaites-la (Message > Fonctions).",
                     "La fonction «\u00A0Groupe\u00A0» porte le nom de la colonne «\u00A0groupe\u00A0» (majuscules, accents et ponctuation "
                     "ne comptent pas)."}));
}

TEST(FunctionPlan, NamesAndUsedFunctions) {
    const std::vector<ColumnRec> columns = {column(1, "Prénom"), column(2, "url prénom")};
    const std::vector<MergeFunction> stored = {fn("Statut"), fn("Unused"), fn("statut!")};
    // {{url:Prénom}} folds to the key of the column "url prénom", so it is a plain column and not
    // a modifier applied to "Prénom". {{phone}} is left to the row's map, yet {{base64:phone}} has
    // to be computed. Repeated names are kept once, in sorted order.
    auto plan = functions::plan("{{Prénom}} {{url:Prénom}} {{url:Statut}} {{Statut}} {{Statut}} {{}} {{phone}} "
                                "{{Send date}} {{base64:phone}}",
                                columns, stored);
    EXPECT_EQ(plan.names, (Texts{"Send date", "Statut", "base64:phone", "url:Statut"}));
    // Both functions whose name folds to "statut" are kept, in stored order. Validation would
    // refuse such a pair; here the list is handed straight to the plan.
    ASSERT_EQ(plan.functions.size(), 2u);
    EXPECT_EQ(plan.functions[0].function.name, "Statut");
    EXPECT_EQ(plan.functions[1].function.name, "statut!");
    EXPECT_EQ(plan.functions[0].key, "statut");
}

}  // namespace
}  // namespace tolvix
