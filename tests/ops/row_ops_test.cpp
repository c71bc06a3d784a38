// The row editing operations through the front, so that their undo steps are the real ones; and phone_check.
#include <cstdint>
#include <string>
#include <vector>

#include "rows_fixture.h"

namespace tolvix::test {
namespace {

using api::Json;
using Ids = std::vector<std::int64_t>;

// Rows are read in two ways: cell and field query the table for what is stored, while row goes
// through view_rows for what the user is shown. The two can differ: an empty cell is stored as
// NULL but shown as "".
class RowOps : public RowsFixture {
protected:
    std::optional<std::string> cell(std::int64_t column, std::int64_t row) {
        return value("SELECT c" + std::to_string(column) + " FROM recipients WHERE id = " + std::to_string(row));
    }
    // The parameter is the name of a table column and hides the fixture's `name`, which is a
    // column id.
    std::optional<std::string> field(const std::string& name, std::int64_t row) {
        return value("SELECT " + name + " FROM recipients WHERE id = " + std::to_string(row));
    }
    // Looks in the current view, so a row hidden by a filter or lying beyond the first 1000 gives
    // null.
    Json row(std::int64_t id) {
        auto rows = run_json("view_rows", Json{{"offset", 0}, {"limit", 1000}});
        EXPECT_TRUE(rows);
        if (rows)
            for (auto& r : *rows)
                if (r["id"] == id) return r;
        return nullptr;
    }
    // Leaves the JSON object open: the caller must append "}", or further members and then "}".
    std::string target(const Ids& ids) { return R"({"target": )" + ids_target(ids); }
};

TEST_F(RowOps, RowAddIsOneUndoStepThatComesBack) {
    // insert is an undo step of its own, "l'ajout de destinataires", which is what remains to undo
    // once row_add is undone.
    insert({"0611111111", "0622222222"});
    Json added = ok("row_add");
    ASSERT_EQ(added["ids"].size(), 1u);
    // Positions start at 0, so after two rows the new one is at 2. view_index must give the same
    // place for its id.
    EXPECT_EQ(added["index"], 2);
    EXPECT_EQ(added["info"]["viewLen"], 3);
    EXPECT_EQ(added["info"]["undo"], "l'ajout d'un destinataire");
    EXPECT_TRUE(added["info"]["redo"].is_null());
    const std::int64_t id = added["ids"][0];
    EXPECT_EQ(row(id)["phone"], "");
    // A row without a phone is accepted and shown as invalid.
    EXPECT_EQ(row(id)["state"], "invalid");
    EXPECT_EQ(ok("view_index", R"({"id": )" + std::to_string(id) + "}"), 2);

    ASSERT_TRUE(run("undo"));
    Json info = ok("doc_info");
    EXPECT_EQ(info["redo"], "l'ajout d'un destinataire");
    EXPECT_EQ(info["undo"], "l'ajout de destinataires");
    EXPECT_EQ(info["counts"]["total"], 2);
    ASSERT_TRUE(run("redo"));
    info = ok("doc_info");
    EXPECT_EQ(info["undo"], "l'ajout d'un destinataire");
    EXPECT_EQ(info["counts"]["total"], 3);
}

TEST_F(RowOps, NewRowsArePlacedAtTheEndOfTheViewWhateverItShows) {
    EXPECT_EQ(ok("row_add")["index"], 0);
    Json rows = Json::array();
    for (const char* nom : {"Dupont", "Martin", "Dupond"})
        rows.push_back(Json{{"phone", "0611111111"}, {"values", Json::array({Json::array({name, nom})})}});
    ASSERT_TRUE(run_json("rows_insert", Json{{"rows", rows}}));
    // "dupon" finds Dupont and Dupond, whatever the case, but neither Martin nor the empty row
    // added first.
    EXPECT_EQ(ok("view_set", R"({"spec": {"search": "dupon"}})")["viewLen"], 2);
    Json added = ok("row_add");
    // The new row does not match the search, yet it joins the view after the two found rows, so
    // that it can be filled in.
    EXPECT_EQ(added["index"], 2);
    EXPECT_EQ(added["info"]["viewLen"], 3);
}

TEST_F(RowOps, InsertStoresTrimmedPhonesCellsAndSource) {
    // An empty list is not an error: no ids, a null index and an unchanged total.
    Json none = ok("rows_insert", R"({"rows": []})");
    EXPECT_EQ(none["ids"], Json::array());
    EXPECT_TRUE(none["index"].is_null());
    EXPECT_EQ(none["info"]["counts"]["total"], 0);

    // Each value is a pair of column id and text. Column 999 does not exist: its pair is dropped
    // and the rest of the row is still inserted.
    Json added = ok("rows_insert", R"({"rows": [{"phone": "  06 12 34 56 78 ", "values": [[)" + std::to_string(name) +
                                       R"(, "Dupont"], [999, "x"]]}, {"phone": "0622222222"}], "source": "collage"})");
    ASSERT_EQ(added["ids"].size(), 2u);
    EXPECT_EQ(added["index"], 0);
    EXPECT_EQ(added["info"]["undo"], "l'ajout de destinataires");
    const std::int64_t id = added["ids"][0];
    EXPECT_EQ(row(id)["phone"], "06 12 34 56 78");
    EXPECT_EQ(row(id)["msisdn"], "33612345678");
    // The view gives a value for both columns, with "" for the one left empty.
    EXPECT_EQ(row(id)["values"], Json({"Dupont", ""}));
    EXPECT_EQ(field("source", id), "collage");
    // The second row came without values, and its cell is stored as NULL, not as an empty text.
    EXPECT_EQ(cell(first, added["ids"][1].get<std::int64_t>()), std::nullopt);
}

TEST_F(RowOps, DuplicatesFollowTheViewOrder) {
    const Ids ids = insert({"0611111111", "0622222222", "0633333333"});
    ok("rows_highlight", target({ids[0]}) + R"(, "code": 4})");
    // The target names the third row before the first, but the copies come out in view order: the
    // first row's copy, then the third's.
    Json copies = ok("rows_duplicate", target({ids[2], ids[0]}) + "}");
    ASSERT_EQ(copies["ids"].size(), 2u);
    // The copies go after the three originals, not beside them. The highlight set above is copied
    // along.
    EXPECT_EQ(copies["index"], 3);
    EXPECT_EQ(copies["info"]["undo"], "la duplication");
    const Ids made = copies["ids"].get<Ids>();
    Json a = row(made[0]), c = row(made[1]);
    EXPECT_EQ(a["msisdn"], "33611111111");
    EXPECT_EQ(a["highlight"], 4);
    EXPECT_EQ(c["msisdn"], "33633333333");
    EXPECT_EQ(view(), (Ids{ids[0], ids[1], ids[2], made[0], made[1]}));
}

TEST_F(RowOps, AnEmptyIdListChangesNothing) {
    insert({"0611111111", "0622222222"});
    const std::string none = target({});
    // The write count is taken before the loop and compared after it, so that a write hidden
    // behind a correct answer would still show.
    const std::int64_t before = changes();
    struct Case {
        std::string op, args;
        // rows_delete and rows_highlight answer with the summary itself, the others with an object
        // holding it under "info"; null selects the first form in the loop.
        Json expected;  // the members to find in the answer; null: a summary
    };
    const std::string column = std::to_string(name);
    for (const Case& c : {
             Case{"rows_delete", none + "}", nullptr},
             Case{"rows_highlight", none + R"(, "code": 3})", nullptr},
             Case{"rows_set_value", none + R"(, "column": )" + column + R"(, "value": "x"})", Json{{"changed", 0}}},
             Case{"rows_set_sent", none + R"(, "sent": true})", Json{{"changed", 0}}},
             Case{"rows_replace", none + R"(, "spec": {"find": "6"}, "apply": true})",
                  Json{{"report", {{"cells", 0}, {"rows", 0}}}}},
             Case{"rows_duplicate", none + "}", Json{{"ids", Json::array()}, {"index", nullptr}}},
         }) {
        Json answer = ok(c.op, c.args);
        if (c.expected.is_null()) {
            EXPECT_EQ(answer["counts"]["total"], 2) << c.op;
            continue;
        }
        EXPECT_EQ(answer["info"]["counts"]["total"], 2) << c.op;
        for (const auto& [key, member] : c.expected.items()) EXPECT_EQ(answer[key], member) << c.op << " " << key;
    }
    EXPECT_EQ(changes(), before);
}

TEST_F(RowOps, HighlightCodesOutsideTheTenAreRefused) {
    const Ids ids = insert({"0611111111", "0622222222"});
    // 10 is the highest code accepted; 0, 11 and -1 lie just outside the range or below zero.
    Json info = ok("rows_highlight", R"({"target": {"kind": "all"}, "code": 10})");
    EXPECT_EQ(info["undo"], "le surlignage");
    for (const char* code : {"0", "11", "-1"})
        EXPECT_EQ(err("rows_highlight", R"({"target": {"kind": "all"}, "code": )" + std::string(code) + "}"),
                  "Couleur de surlignage inconnue.")
            << code;
    // The refused codes left the earlier colour in place.
    EXPECT_EQ(row(ids[0])["highlight"], 10);
    // A null code removes the colour, here from the second row alone.
    ok("rows_highlight", target({ids[1]}) + R"(, "code": null})");
    EXPECT_EQ(row(ids[0])["highlight"], 10);
    EXPECT_TRUE(row(ids[1])["highlight"].is_null());
}

TEST_F(RowOps, UpdateWritesOneField) {
    const Ids ids = insert({"0611111111"});
    const std::string id = std::to_string(ids[0]);
    const std::string column = R"({"kind": "column", "id": )" + std::to_string(name) + "}";
    // Cell text keeps its outer blanks, unlike a phone, which is trimmed below.
    Json info = ok("row_update", R"({"id": )" + id + R"(, "field": )" + column + R"(, "value": " Dupont "})");
    EXPECT_EQ(info["undo"], "la modification de la cellule");
    EXPECT_EQ(cell(name, ids[0]), " Dupont ");
    // Emptying a cell stores NULL, the same as a cell that was never filled.
    ok("row_update", R"({"id": )" + id + R"(, "field": )" + column + R"(, "value": ""})");
    EXPECT_EQ(cell(name, ids[0]), std::nullopt);

    // The phone is kept as typed apart from the outer blanks, while the msisdn and the country are
    // worked out again from it.
    ok("row_update", R"({"id": )" + id + R"(, "field": {"kind": "phone"}, "value": "  +32 470 12 34 56  "})");
    EXPECT_EQ(row(ids[0])["phone"], "+32 470 12 34 56");
    EXPECT_EQ(row(ids[0])["msisdn"], "32470123456");
    EXPECT_EQ(row(ids[0])["country"], "BE");
    // A number that is too short is stored and marked invalid, so a wrong entry can be corrected
    // later; it is not refused.
    ok("row_update", R"({"id": )" + id + R"(, "field": {"kind": "phone"}, "value": "12"})");
    EXPECT_EQ(row(ids[0])["state"], "invalid");

    EXPECT_EQ(err("row_update", R"({"id": 999, "field": {"kind": "phone"}, "value": "0611111111"})"),
              "Ce destinataire n'existe plus.");
    EXPECT_EQ(err("row_update", R"({"id": )" + id + R"(, "field": {"kind": "column", "id": 999}, "value": "x"})"),
              "Colonne introuvable.");
}

TEST_F(RowOps, SetValueCountsOnlyTheRowsThatChange) {
    const Ids ids = insert({"0611111111", "0622222222", "0633333333"});
    // The second row holds "Paris" beforehand, so the bulk update has two rows to change out of
    // three.
    ok("row_update", R"({"id": )" + std::to_string(ids[1]) + R"(, "field": {"kind": "column", "id": )" +
                         std::to_string(name) + R"(}, "value": "Paris"})");
    const auto stamp = field("updated_at", ids[1]);
    const std::string args = R"({"target": {"kind": "all"}, "column": )" + std::to_string(name) + R"(, "value": "Paris"})";
    Json set = ok("rows_set_value", args);
    EXPECT_EQ(set["changed"], 2);
    EXPECT_EQ(set["info"]["undo"], "la mise à jour groupée");
    // An unchanged time stamp shows that the row was left alone, not rewritten with the same
    // value.
    EXPECT_EQ(field("updated_at", ids[1]), stamp);
    EXPECT_EQ(ok("rows_set_value", args)["changed"], 0);
    for (auto id : ids) EXPECT_EQ(cell(name, id), "Paris");
    EXPECT_EQ(err("rows_set_value", R"({"target": {"kind": "all"}, "column": 999, "value": "x"})"),
              "Colonne introuvable.");
}

TEST_F(RowOps, SentMarksSkipTheRowsAlreadySent) {
    const Ids ids = insert({"0611111111", "0622222222", "0633333333"});
    {
        // The block releases the lock before rows_set_sent runs, since that operation needs the
        // campaign too.
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        auto& conn = (**guard)->conn;
        ASSERT_TRUE(conn.exec("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) "
                              "VALUES ('real', 'c', 'sent', '2025-01-01T10:00:00.000Z', 1)"));
        // Makes the first row count as sent through a real sending, tied to it by its token. It
        // refers to sending 1, the first one in this new campaign.
        ASSERT_TRUE(conn.exec("INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT 1, token, "
                              "msisdn, 'ok' FROM recipients WHERE id = " +
                              std::to_string(ids[0])));
    }
    Json marked = ok("rows_set_sent", R"({"target": {"kind": "all"}, "sent": true})");
    // The row reached by the sending already counts as sent, so two rows change and it gets no
    // manual mark.
    EXPECT_EQ(marked["changed"], 2);
    EXPECT_EQ(marked["info"]["undo"], "le marquage envoyé / non envoyé");
    EXPECT_TRUE(row(ids[0])["sentMarkedAt"].is_null());
    EXPECT_FALSE(row(ids[1])["sentMarkedAt"].is_null());
    EXPECT_EQ(ok("rows_set_sent", R"({"target": {"kind": "all"}, "sent": true})")["changed"], 0);
    // Marking as not sent also applies to the row known from the sending, hence 3 and not 2.
    EXPECT_EQ(ok("rows_set_sent", R"({"target": {"kind": "all"}, "sent": false})")["changed"], 3);
    // The earlier sending no longer counts for the row it reached.
    EXPECT_EQ(ok("rows_set_sent", R"({"target": {"kind": "all"}, "sent": true})")["changed"], 3);
}

TEST_F(RowOps, PurgeRemovesTheRowsInOneState) {
    const Ids ids = insert({"0611111111", "0622222222", "06 11 11 11 11", "", "+33611111111"});
    Json purged = ok("rows_purge", R"({"stateName": "duplicate"})");
    // The first, third and fifth entries are the same number written in three ways. The first one
    // stays and the other two are the duplicates; the empty phone counts as invalid and not as a
    // duplicate.
    EXPECT_EQ(purged["removed"], 2);
    EXPECT_EQ(purged["info"]["undo"], "le nettoyage de la liste");
    EXPECT_EQ(view(), (Ids{ids[0], ids[1], ids[3]}));
    // An unknown state matches no row and is not refused.
    EXPECT_EQ(ok("rows_purge", R"({"stateName": "nothing"})")["removed"], 0);
    EXPECT_EQ(ok("rows_purge", R"({"stateName": "invalid"})")["removed"], 1);
    EXPECT_EQ(view(), (Ids{ids[0], ids[1]}));
}

TEST_F(RowOps, ReplacePreviewsThenAppliesAsOneStep) {
    Json rows = Json::array();
    for (const char* nom : {"Dupont", "Durand", "Martin"})
        rows.push_back(Json{{"phone", "0611111111"}, {"values", Json::array({Json::array({name, nom})})}});
    const Ids ids = ok("rows_insert", Json{{"rows", rows}}.dump())["ids"].get<Ids>();
    const std::string spec = R"({"target": {"kind": "all"}, "spec": {"field": {"kind": "column", "id": )" +
                             std::to_string(name) + R"(}, "find": "du", "replace": "Le"}, "apply": )";
    const std::int64_t before = changes();
    // With apply false the report is the same as for the real replacement, but nothing is written
    // and no undo step appears.
    Json preview = ok("rows_replace", spec + "false}");
    EXPECT_EQ(preview["report"], (Json{{"cells", 2}, {"rows", 2}}));
    EXPECT_EQ(preview["info"]["undo"], "l'ajout de destinataires");
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(cell(name, ids[0]), "Dupont");

    Json applied = ok("rows_replace", spec + "true}");
    EXPECT_EQ(applied["report"], (Json{{"cells", 2}, {"rows", 2}}));
    EXPECT_EQ(applied["info"]["undo"], "le remplacement");
    // "du" finds "Du", so the search ignores case, and the replacement goes in as typed: "Dupont"
    // becomes "Le" + "pont". "Martin" has no match, hence 2 cells in 2 rows.
    EXPECT_EQ(cell(name, ids[0]), "Lepont");
    EXPECT_EQ(cell(name, ids[1]), "Lerand");
    // One undo restores both cells and brings the insertion back as the next step to undo.
    ASSERT_TRUE(run("undo"));
    EXPECT_EQ(cell(name, ids[0]), "Dupont");
    EXPECT_EQ(cell(name, ids[1]), "Durand");
    EXPECT_EQ(ok("doc_info")["undo"], "l'ajout de destinataires");

    // An empty search text is refused even for a preview, and so is an unknown column.
    EXPECT_EQ(err("rows_replace", R"({"target": {"kind": "all"}, "spec": {"find": ""}, "apply": false})"),
              "Indiquez le texte à rechercher.");
    EXPECT_EQ(err("rows_replace", R"({"target": {"kind": "all"}, "spec": {"field": {"kind": "column", "id": 999}, )"
                                  R"("find": "x"}, "apply": false})"),
              "Colonne introuvable.");
}

// A cell holding a NUL character comes back whole through an edit, a replacement and a bulk value, undone and
// redone: the text after the NUL is kept as well as the text before it.
TEST_F(RowOps, CellsHoldingANulCharacterComeBackWholeThroughUndoAndRedo) {
    // Built in pieces because a string made from a plain literal would stop at the NUL and lose
    // "après".
    const std::string nul = std::string("avant") + '\0' + "après";
    const std::string column = R"({"kind": "column", "id": )" + std::to_string(name) + "}";
    struct Case {
        const char* what;
        std::string start;  // the cell before the operation
        std::string op;
        Json args;
        std::string changed;  // the cell after it
    } cases[] = {
        {"edit", nul, "row_update", Json{{"field", Json::parse(column)}, {"value", "simple"}}, "simple"},
        {"replace", nul, "rows_replace",
         Json{{"target", {{"kind", "all"}}}, {"spec", {{"field", Json::parse(column)}, {"find", "après"}, {"replace", "ensuite"}}},
              {"apply", true}},
         std::string("avant") + '\0' + "ensuite"},
        {"bulk value", "simple", "rows_set_value",
         Json{{"target", {{"kind", "all"}}}, {"column", name}, {"value", nul}}, nul},
    };
    // Not const: the row's id is known only after the insertion, and row_update needs it in its
    // arguments. The other two operations target all rows.
    for (auto& c : cases) {
        ok("doc_new");
        // The arguments go in as a JSON value, without passing through text as they do with ok.
        auto added = run_json("rows_insert", Json{{"rows", {{{"phone", "0611111111"}, {"values", {{name, c.start}}}}}}});
        ASSERT_TRUE(added) << added.error();
        const std::int64_t id = (*added)["ids"][0];
        if (c.op == "row_update") c.args["id"] = id;
        // Makes sure the insertion itself kept the text after the NUL, so that a later failure
        // points to the operation under test.
        ASSERT_EQ(cell(name, id), c.start) << c.what;
        auto done = run_json(c.op, c.args);
        ASSERT_TRUE(done) << c.what << ": " << done.error();
        EXPECT_EQ(cell(name, id), c.changed) << c.what;
        ASSERT_TRUE(run("undo")) << c.what;
        EXPECT_EQ(cell(name, id), c.start) << c.what;
        ASSERT_TRUE(run("redo")) << c.what;
        EXPECT_EQ(cell(name, id), c.changed) << c.what;
        // A second undo, because redo has to leave behind a step that can be undone just as
        // completely as the first.
        ASSERT_TRUE(run("undo")) << c.what;
        EXPECT_EQ(cell(name, id), c.start) << c.what;
    }
}

TEST_F(RowOps, DeleteIsOneStepThatUndoBringsBack) {
    const Ids ids = insert({"0611111111", "0622222222", "0633333333", "0644444444"});
    // The ids are given out of order and leave the second row alone; the three deletions form one
    // step.
    Json info = ok("rows_delete", target({ids[3], ids[0], ids[2]}) + "}");
    EXPECT_EQ(info["viewLen"], 1);
    EXPECT_EQ(info["counts"]["total"], 1);
    EXPECT_EQ(info["undo"], "la suppression");
    ASSERT_TRUE(run("undo"));
    info = ok("doc_info");
    EXPECT_EQ(info["counts"]["total"], 4);
    EXPECT_EQ(info["redo"], "la suppression");
    // The rows return to the view as well as to the total.
    EXPECT_EQ(info["viewLen"], 4);
}

// Uses the base fixture and opens nothing, so the operation runs without a campaign.
TEST_F(OpsFixture, PhoneCheckNeedsNoCampaign) {
    struct Case {
        std::string phone;
        Json expected;
    };
    // Whole answers are compared, so an added or missing member fails too. An empty phone is an
    // answer with a problem, not an error, and a landline is valid with mobile false.
    for (const Case& c : {
             Case{"", {{"valid", false}, {"msisdn", ""}, {"country", ""}, {"mobile", false}, {"display", ""},
                       {"problem", "Numéro vide."}}},
             Case{" 06 12 34 56 78 ", {{"valid", true}, {"msisdn", "33612345678"}, {"country", "FR"}, {"mobile", true},
                                       {"display", "+33 6 12 34 56 78"}, {"problem", nullptr}}},
             Case{"01 23 45 67 89", {{"valid", true}, {"msisdn", "33123456789"}, {"country", "FR"}, {"mobile", false},
                                     {"display", "+33 1 23 45 67 89"}, {"problem", nullptr}}},
         }) {
        // A failed operation turns into a JSON null, so it shows up as a mismatch and no missing
        // value is read.
        EXPECT_EQ(run_json("phone_check", Json{{"phone", c.phone}}).value_or(nullptr), c.expected) << c.phone;
    }
    Json short_number = run_json("phone_check", Json{{"phone", "12"}}).value_or(nullptr);
    EXPECT_EQ(short_number["valid"], false);
    EXPECT_EQ(short_number["problem"], "Trop peu de chiffres pour un numéro de téléphone.");
}

}  // namespace
}  // namespace tolvix::test
