// The column and highlight-label operations, and the rules that the view, row and column operations share:
// arguments read before the lock, the closed campaign, the broken lock, and work carried on during a sending.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "rows_fixture.h"
#include "store/doc_state.h"

namespace tolvix::test {
namespace {

using api::Json;

// Runs the column and highlight-label operations by name with JSON arguments, then checks the
// answer, the exact French error and, where an operation must write nothing, the count of changes.
// The tests start from an open campaign whose two columns have the ids name and first; a column
// that a test adds comes third. The last tests take their operations from the table in family(),
// so one list serves the missing campaign, the misfit arguments, the broken lock and the running
// sending. Most of its entries hold arguments that fit and arguments that do not.
class ColumnOps : public RowsFixture {
protected:
    Json columns() { return ok("doc_info")["columns"]; }
    // Pastes rest in as it stands, so it must be ready-made JSON members without braces: id 7 with
    // "width": 100 gives {"id": 7, "width": 100}.
    std::string id_args(std::int64_t id, const std::string& rest) {
        return R"({"id": )" + std::to_string(id) + ", " + rest + "}";
    }
};

TEST_F(ColumnOps, WidthIsClampedToTheGridsRange) {
    struct Case {
        std::int64_t asked, stored;
    };
    // 10, 0 and -3 rise to 40, 5000 drops to 1200, and both limits are kept as asked. The 1200
    // case must stay last, since the check after the unknown id expects that width.
    for (const Case& c : {Case{10, 40}, Case{5000, 1200}, Case{-3, 40}, Case{0, 40}, Case{300, 300}, Case{40, 40},
                          Case{1200, 1200}}) {
        Json info = ok("column_width", id_args(name, R"("width": )" + std::to_string(c.asked)));
        EXPECT_EQ(info["columns"][0]["width"], c.stored) << c.asked;
    }
    const std::int64_t before = changes();
    // An unknown id is no error here, unlike for column_rename and column_delete: the usual
    // summary comes back and nothing is written.
    Json info = ok("column_width", id_args(999, R"("width": 100)"));
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(info["columns"][0]["width"], 1200);
    // A column whose width was never set answers null, not a default number.
    EXPECT_TRUE(info["columns"][1]["width"].is_null());
}

TEST_F(ColumnOps, HighlightLabelsAreSetReplacedAndCleared) {
    Json info = ok("highlight_label_set", R"({"code": 3, "label": "  Rappeler "})");
    EXPECT_EQ(info["highlightLabels"], (Json{{"3", "Rappeler"}}));
    info = ok("highlight_label_set", R"({"code": 3, "label": "Clients"})");
    EXPECT_EQ(info["highlightLabels"], (Json{{"3", "Clients"}}));
    // Setting a code again must replace its row; a second row for code 3 would make this 2.
    EXPECT_EQ(value("SELECT COUNT(*) FROM highlight_labels"), "1");
    // Unicode white space counts as blank: a no-break space.
    info = ok("highlight_label_set", "{\"code\": 3, \"label\": \" \xC2\xA0 \"}");
    EXPECT_EQ(info["highlightLabels"], Json::object());

    // Only the prefix is compared, because the rest of the message is not fixed by this test.
    // Codes 11 and 0 are both refused when the label has text.
    EXPECT_TRUE(err("highlight_label_set", R"({"code": 11, "label": "Hors liste"})")
                    .starts_with("Erreur du fichier de campagne : "));
    EXPECT_TRUE(err("highlight_label_set", R"({"code": 0, "label": "Hors liste"})")
                    .starts_with("Erreur du fichier de campagne : "));
    // The same code 11 is accepted with an empty label, since clearing leaves nothing to store.
    EXPECT_EQ(ok("highlight_label_set", R"({"code": 11, "label": ""})")["highlightLabels"], Json::object());
}

TEST_F(ColumnOps, AddAndRenameCheckTheLabel) {
    Json info = ok("column_add", R"({"label": "  Ville "})");
    ASSERT_EQ(info["columns"].size(), 3u);
    EXPECT_EQ(info["columns"][2]["label"], "Ville");
    EXPECT_EQ(info["columns"][2]["position"], 3);
    const std::int64_t town = info["columns"][2]["id"];

    struct Case {
        std::string op, args, message;
    };
    // Labels clash when they differ only by case, accents or punctuation, and the message quotes
    // the new label first, then the existing one with its own spelling. The rename cases use the
    // id of the column added above.
    for (const Case& c : {
             Case{"column_add", R"({"label": "   "})", "Le nom de la colonne est vide."},
             Case{"column_add", R"({"label": "VILLE"})",
                  "«\u00A0VILLE\u00A0» désigne le même champ de fusion que la colonne «\u00A0Ville\u00A0» (majuscules, accents et "
                  "ponctuation ne comptent pas)."},
             Case{"column_add", R"({"label": "prénom"})",
                  "«\u00A0prénom\u00A0» désigne le même champ de fusion que la colonne «\u00A0Prénom\u00A0» (majuscules, accents et "
                  "ponctuation ne comptent pas)."},
             Case{"column_add", R"({"label": "Phone"})",
                  "«\u00A0Phone\u00A0» est un nom réservé : {{phone}} est le numéro du destinataire, rempli automatiquement."},
             Case{"column_rename", id_args(town, R"("label": "Nom")"),
                  "«\u00A0Nom\u00A0» désigne le même champ de fusion que la colonne «\u00A0Nom\u00A0» (majuscules, accents et ponctuation "
                  "ne comptent pas)."},
             Case{"column_rename", id_args(999, R"("label": "Code postal")"), "Colonne introuvable."},
             Case{"column_delete", R"({"id": 999})", "Colonne introuvable."},
         }) {
        // Read again for each case, so a refusal that still wrote something is reported with its
        // own arguments.
        const std::int64_t before = changes();
        EXPECT_EQ(err(c.op, c.args), c.message) << c.args;
        EXPECT_EQ(changes(), before) << c.args;
    }
    // A column does not clash with itself: "VILLE" was refused for a new column but is a valid new
    // spelling of "Ville".
    EXPECT_EQ(ok("column_rename", id_args(town, R"("label": "VILLE")"))["columns"][2]["label"], "VILLE");
    // The merge key follows the label, so a rename also changes the name by which a message refers
    // to the column.
    EXPECT_EQ(ok("column_rename", id_args(town, R"("label": "Commune")"))["columns"][2]["mergeKey"], "commune");
}

TEST_F(ColumnOps, ReorderNumbersThePositionsInTheGivenOrder) {
    const std::int64_t town = ok("column_add", R"({"label": "Ville"})")["columns"][2]["id"];
    Json info = ok("columns_reorder", R"({"order": [)" + std::to_string(town) + ", " + std::to_string(first) + ", " +
                                          std::to_string(name) + "]}");
    std::vector<std::int64_t> order;
    for (const auto& column : info["columns"]) order.push_back(column["id"]);
    EXPECT_EQ(order, (std::vector<std::int64_t>{town, first, name}));
    EXPECT_EQ(info["columns"][0]["position"], 1);
    const std::int64_t before = changes();
    // An empty order and one that names only an unknown id both succeed, keep the order just set
    // and write nothing.
    EXPECT_EQ(ok("columns_reorder", R"({"order": []})")["columns"], info["columns"]);
    EXPECT_EQ(ok("columns_reorder", R"({"order": [999]})")["columns"], info["columns"]);
    EXPECT_EQ(changes(), before);
}

TEST_F(ColumnOps, DeletingTheSortedColumnUnsortsTheGrid) {
    ok("rows_insert", R"({"rows": [{"phone": "0611111111", "values": [[)" + std::to_string(name) + R"(, "b"]]}]})");
    // A column is named as a sort key by "c" and its id, so for id 1 the key is "c1".
    ok("view_set", R"({"spec": {"sortBy": "c)" + std::to_string(name) + R"(", "sortAsc": true}})");
    Json info = ok("column_delete", R"({"id": )" + std::to_string(name) + "}");
    ASSERT_EQ(info["columns"].size(), 1u);
    EXPECT_EQ(info["columns"][0]["id"], first);
    // The view must drop a sort key whose column is gone; the row itself stays, as the length of 1
    // shows.
    EXPECT_TRUE(info["view"]["sortBy"].is_null());
    EXPECT_EQ(info["viewLen"], 1);
    // One value is left, the empty one of the remaining column: "b" went with its column and did
    // not slide into the other.
    EXPECT_EQ(ok("view_rows", R"({"offset": 0, "limit": 10})")[0]["values"], Json({""}));
}

// Every operation of the view, row and column families, with arguments that fit and that do not. The row
// operations that get an undo step ask for the campaign in the front, before their arguments are read.
struct FamilyCase {
    // An empty bad means that no misfit arguments are tried for the operation, and the loops skip
    // that part.
    std::string op, good, bad;
    // False for rows_replace although it can open a step: it does so only when "apply" is true,
    // and its bad arguments say "yes", so they are read first.
    bool step = false;
};
const std::vector<FamilyCase>& family() {
    // The order matters when the whole table runs on one campaign: row 1 is updated before it is
    // deleted, and column 2 is reordered before the last entry removes it.
    static const std::vector<FamilyCase> cases = {
        {"view_set", R"({"spec": {}})", R"({"spec": 3})"},
        {"view_rows", R"({"offset": 0, "limit": 10})", R"({"offset": -1, "limit": 10})"},
        {"view_ids", R"({"offset": 0, "limit": 10})", R"({"limit": 10})"},
        {"view_index", R"({"id": 1})", R"({"id": "1"})"},
        {"countries_list", "null", ""},
        {"rows_numbers", R"({"target": {"kind": "view"}})", R"({"target": {"kind": "some"}})"},
        {"column_values", R"({"column": 1})", "null"},
        {"row_add", "null", "", true},
        {"rows_insert", R"({"rows": [{"phone": "0611111111"}]})", R"({"rows": [{"values": []}]})", true},
        {"rows_duplicate", R"({"target": {"kind": "all"}})", R"({"target": {"kind": "ids"}})", true},
        {"row_update", R"({"id": 1, "field": {"kind": "phone"}, "value": "0622222222"})",
         R"({"id": 1, "field": {"kind": "phone"}})", true},
        {"rows_highlight", R"({"target": {"kind": "all"}, "code": 2})", R"({"target": {"kind": "all"}, "code": 2.5})",
         true},
        {"rows_set_value", R"({"target": {"kind": "all"}, "column": 1, "value": "x"})",
         R"({"target": {"kind": "all"}, "column": 1, "value": null})", true},
        {"rows_set_sent", R"({"target": {"kind": "all"}, "sent": true})", R"({"target": {"kind": "all"}})", true},
        {"rows_replace", R"({"target": {"kind": "all"}, "spec": {"find": "x"}, "apply": true})",
         R"({"target": {"kind": "all"}, "spec": {"find": "x"}, "apply": "yes"})"},
        {"rows_delete", R"({"target": {"kind": "ids", "ids": [1]}})", "[]", true},
        {"rows_purge", R"({"stateName": "duplicate"})", "{}", true},
        {"column_add", R"({"label": "Ville"})", R"({"label": null})"},
        {"column_rename", R"({"id": 1, "label": "Nom de famille"})", R"({"id": 1})"},
        {"columns_reorder", R"({"order": [2, 1]})", R"({"order": ["2"]})"},
        {"column_width", R"({"id": 1, "width": 120})", R"({"id": 1, "width": "120"})"},
        {"highlight_label_set", R"({"code": 1, "label": "Rappeler"})", R"({"code": 1})"},
        {"column_delete", R"({"id": 2})", R"({"id": null})"},
    };
    return cases;
}

// Built on OpsFixture because ColumnOps starts with a campaign open.
TEST_F(OpsFixture, FamiliesWithoutACampaign) {
    for (const auto& c : family()) {
        EXPECT_EQ(err(c.op, c.good), "Aucune campagne ouverte.") << c.op;
        if (c.bad.empty()) continue;
        const std::string refused = err(c.op, c.bad);
        if (c.step) EXPECT_EQ(refused, "Aucune campagne ouverte.") << c.op;
        else EXPECT_TRUE(refused.starts_with("Paramètres invalides : ")) << c.op << " " << c.bad << ": " << refused;
    }
}

TEST_F(ColumnOps, FamiliesRefuseArgumentsThatDoNotFitAndChangeNothing) {
    insert({"0611111111"});
    const Json before = ok("doc_info");
    const std::int64_t written = changes();
    for (const auto& c : family()) {
        if (c.bad.empty()) continue;
        const std::string refused = err(c.op, c.bad);
        EXPECT_TRUE(refused.starts_with("Paramètres invalides : ")) << c.op << " " << c.bad << ": " << refused;
    }
    // The count is compared as well as the summary, so a write that the summary does not show is
    // caught too.
    EXPECT_EQ(changes(), written);
    EXPECT_EQ(ok("doc_info"), before);
}

TEST_F(ColumnOps, FamiliesAnswerTheBrokenLock) {
    try {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard);
        // Thrown while the guard is held: unwinding destroys the guard during an exception, and
        // that is what marks the lock as broken.
        throw std::runtime_error("a handler that failed half-way");
    } catch (const std::runtime_error&) {
    }
    // Uses the arguments that fit, so that a complaint about arguments cannot answer in place of
    // the lock.
    for (const auto& c : family()) EXPECT_EQ(err(c.op, c.good), store::kDocBroken) << c.op;
}

TEST_F(ColumnOps, FamiliesWorkDuringASending) {
    insert({"0611111111", "06 11 11 11 11"});
    set_sending(true);
    for (const auto& c : family()) {
        // The operations run one after another on the same campaign, each seeing what the earlier
        // ones left.
        auto result = run(c.op, c.good);
        EXPECT_TRUE(result) << c.op << ": " << (result ? "" : result.error());
    }
    set_sending(false);
}

}  // namespace
}  // namespace tolvix::test
