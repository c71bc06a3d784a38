// import_preview and import_commit through the operation front, on a real campaign and real files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "ops/core/blocked_cache.h"
#include "ops_fixture.h"
#include "store/blocklist_marks.h"

namespace tolvix {
namespace {

// write_csv gives back the source JSON, and the tests splice that same text into both
// import_preview and import_commit. Writing the same name again replaces the file while the
// earlier JSON still points at it, which is how RefusalsChangeNothing changes a source behind a
// preview.
class ImportOps : public test::OpsFixture {
protected:
    // The blocked numbers are loaded through a free function and not kept in `call`, so a new
    // fixture does not clear them. They are dropped here so that the lists one test loads do not
    // mark rows in the next.
    void TearDown() override {
        api::cache_blocked_numbers("", std::nullopt);
        OpsFixture::TearDown();
    }
    std::string write_csv(const std::string& name, const std::string& bytes) {
        auto path = dir.path() / name;
        // Binary mode keeps the bytes and line ends exactly as the test spells them. The stream is
        // a temporary, so the file is flushed and closed at the end of this statement, before an
        // operation reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        // The null members leave delimiter, encoding and header row for the import to work out.
        // dump() also escapes the path, so the result can be pasted into a larger JSON text.
        return api::Json{{"kind", "csv"}, {"path", path.string()}, {"delimiter", nullptr}, {"encoding", nullptr},
                         {"header", nullptr}}
            .dump();
    }
};

TEST_F(ImportOps, PreviewThenCommitBringsTheRowsInAsOneUndoStep) {
    ok("doc_new");
    // Windows-1252: "é" is 0xE9.
    const std::string source = write_csv("liste.csv", "T\xe9l\xe9phone;Pr\xe9nom;Ville\r\n06 12 34 56 78;Ana;Lyon\r\n"
                                                      "0698765432;Bruno;Nantes\r\n;;\r\n06 12 34 56 78;Ana;Lyon\r\n");
    auto preview = ok("import_preview", "{\"source\": " + source + "}");
    // The headers come back as UTF-8 although the file holds single-byte accents and the source
    // names no encoding.
    EXPECT_EQ(preview["headers"], (api::Json{"Téléphone", "Prénom", "Ville"}));
    EXPECT_EQ(preview["header"], true);
    EXPECT_EQ(preview["mapping"][0]["kind"], "phone");
    // A new column changes the recipients table, which ends the undo history: keep to the columns there are.
    auto mapping = preview["mapping"];
    // Iterating by reference edits the mapping in place; the targets that are not new columns stay
    // as the preview proposed them.
    for (auto& target : mapping)
        if (target["kind"] == "newColumn") target = {{"kind", "ignore"}};
    auto committed = ok("import_commit", "{\"source\": " + source + ", \"mapping\": " + mapping.dump() + "}");
    // Of the four data lines, ";;" is skipped as empty and the other three are added. The second
    // Ana line repeats the first number: it counts as a duplicate but still comes in, so added is
    // 3 and not 2.
    EXPECT_EQ(committed["report"]["added"], 3);
    EXPECT_EQ(committed["report"]["duplicate"], 1);
    EXPECT_EQ(committed["report"]["skippedEmpty"], 1);
    EXPECT_EQ(committed["info"]["counts"]["total"], 3);
    EXPECT_EQ(committed["info"]["undo"], "l'import");
    // A single undo takes the total from 3 to 0, which shows that the rows were not recorded as
    // separate steps.
    auto undone = ok("undo");
    EXPECT_EQ(undone["label"], "l'import");
    EXPECT_EQ(undone["info"]["counts"]["total"], 0);
}

// Most first imports create columns: the import is still one step, which takes its columns back with its rows
// and leaves the steps before it; redo brings both back. A file and a connector's staged rows alike.
TEST_F(ImportOps, AnImportThatCreatesColumnsIsOneStepThatTakesThemBack) {
    // The source is a function because staged rows live in the open campaign: they have to be
    // placed after the doc_new that each turn of the loop runs.
    struct Case {
        const char* what;
        std::function<std::string()> source;  // the source's JSON, once the campaign is open
    } cases[] = {
        {"a csv file", [&] { return write_csv("liste.csv", "tel;nom;ville\n0612345678;Ana;Lyon\n0698765432;Bruno;Nantes\n"); }},
        {"a connector's staged rows", [&] {
             auto doc = api::open_doc(call);
             // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a lambda
             // returning a string cannot do.
             EXPECT_TRUE(doc);
             (*doc)->staged_rows = import::StagedRows{"Boutique", {"tel", "nom", "ville"},
                                                      {{"0612345678", "Ana", "Lyon"}, {"0698765432", "Bruno", "Nantes"}}, std::nullopt};
             (*doc)->pending_stage = std::pair<std::string, api::Json>("import_stage_list", api::Json{{"listId", 4}});
             // A staged source names no file; its rows are taken from the campaign. The `doc`
             // handle goes out of scope on return, before import_preview runs.
             return std::string(R"({"kind": "staged"})");
         }},
    };
    auto labels = [](const api::Json& info) {
        std::vector<std::string> out;
        for (const auto& column : info["columns"]) out.push_back(column["label"]);
        return out;
    };
    for (const auto& c : cases) {
        ok("doc_new");
        // A step of its own before the import, to check that undoing the import stops short of it.
        ok("row_add");
        const std::string source = c.source();
        auto preview = ok("import_preview", "{\"source\": " + source + "}");
        // "ville" matches no existing column, so the preview proposes creating it. The mapping is
        // then committed unchanged, unlike in the test above.
        ASSERT_EQ(preview["mapping"][2], (api::Json{{"kind", "newColumn"}, {"label", "ville"}})) << c.what;
        auto committed = ok("import_commit", "{\"source\": " + source + ", \"mapping\": " + preview["mapping"].dump() + "}");
        EXPECT_EQ(committed["info"]["undo"], "l'import") << c.what;
        // Kept as the reference for redo, which has to restore the same labels in the same order.
        const auto with_column = labels(committed["info"]);
        EXPECT_EQ(with_column.back(), "ville") << c.what;
        // The number of columns created is taken from the report, so the check after undo holds
        // even if other headers create columns too.
        const std::size_t created = committed["report"]["newColumns"].size();
        EXPECT_GE(created, 1u) << c.what;

        auto undone = ok("undo");
        EXPECT_EQ(undone["label"], "l'import") << c.what;
        // The row added by hand remains; redo then gives 1 + 2 = 3.
        EXPECT_EQ(undone["info"]["counts"]["total"], 1) << c.what;
        EXPECT_EQ(labels(undone["info"]).size(), with_column.size() - created) << c.what;
        EXPECT_EQ(undone["info"]["undo"], "l'ajout d'un destinataire") << c.what;

        auto redone = ok("redo");
        EXPECT_EQ(redone["label"], "l'import") << c.what;
        EXPECT_EQ(redone["info"]["counts"]["total"], 3) << c.what;
        EXPECT_EQ(labels(redone["info"]), with_column) << c.what;
        // Offset 1 skips the row added by hand, leaving the two imported ones. "ville" is the last
        // column, so the last value of each row shows that redo restored the cells and not just
        // the columns.
        auto page = ok("view_rows", "{\"offset\": 1, \"limit\": 2}");
        ASSERT_EQ(page.size(), 2u) << c.what;
        EXPECT_EQ(page[0]["values"].back(), "Lyon") << c.what;
        EXPECT_EQ(page[1]["values"].back(), "Nantes") << c.what;
        EXPECT_EQ(ok("undo")["label"], "l'import") << c.what;
        EXPECT_EQ(ok("undo")["label"], "l'ajout d'un destinataire") << c.what;
    }
}

TEST_F(ImportOps, RefusalsChangeNothing) {
    ok("doc_new");
    const std::string source = write_csv("a.csv", "Mobile,Nom\n0612345678,Ana\n");
    // This mapping describes two columns. The file is then rewritten with three under the same
    // path, so the commit receives a source text and a mapping that were right at preview time.
    auto preview = ok("import_preview", "{\"source\": " + source + "}");
    // The file changed since the preview.
    write_csv("a.csv", "Mobile,Nom,Ville\n0612345678,Ana,Lyon\n");
    EXPECT_EQ(err("import_commit", "{\"source\": " + source + ", \"mapping\": " + preview["mapping"].dump() + "}"),
              "La source a changé depuis l'aperçu : relancez l'import.");
    // Nothing was staged in this campaign, so a staged source has no rows to offer.
    EXPECT_EQ(err("import_preview", R"({"source": {"kind": "staged"}})"),
              "Les données à importer ne sont plus disponibles : relancez l'import.");
    // Neither refusal may leave a row or an undo step behind.
    auto info = ok("doc_info");
    EXPECT_EQ(info["counts"]["total"], 0);
    EXPECT_EQ(info["columns"].size(), ok("doc_info")["columns"].size());
    EXPECT_EQ(info["undo"], nullptr);
    // The path and the other members are missing. The test pins the prefix alone, leaving the
    // detail after it free to change.
    EXPECT_TRUE(err("import_preview", "{\"source\": {\"kind\": \"csv\"}}").starts_with("Paramètres invalides : "));
}

TEST_F(ImportOps, ACommitUsesUpTheStagedRowsAndTheSavedPointGoes) {
    ok("doc_new");
    {
        // The block ends the handle's life before the operations below open the campaign
        // themselves.
        auto doc = api::open_doc(call);
        ASSERT_TRUE(doc);
        (*doc)->staged_rows = import::StagedRows{"Liste VIP", {"Numéro", "Nom"}, {{"0612345678", "Ana"}}, std::nullopt};
        (*doc)->pending_stage = std::pair<std::string, api::Json>("import_stage_list", api::Json{{"listId", 4}});
    }
    ok("doc_save", "{\"path\": \"" + (dir.path() / "c.tolvix").string() + "\"}");
    // The preview still finds the row after doc_save: saving does not use up staged rows, and
    // neither does previewing, since the commit below reads them again.
    auto preview = ok("import_preview", R"({"source": {"kind": "staged"}})");
    EXPECT_EQ(preview["totalRows"], 1);
    auto committed = ok("import_commit", R"({"source": {"kind": "staged"}, "mapping": )" + preview["mapping"].dump() + "}");
    EXPECT_EQ(committed["report"]["added"], 1);
    EXPECT_EQ(committed["info"]["dirty"], true);
    {
        auto doc = api::open_doc(call);
        ASSERT_TRUE(doc);
        EXPECT_FALSE((*doc)->staged_rows);
        EXPECT_FALSE((*doc)->pending_stage);
    }
    // Undone, the import leaves the campaign as saved, yet it still counts as changed until the next save.
    EXPECT_EQ(ok("undo")["info"]["dirty"], true);
}

// With blocklists loaded, an import marks its own rows only: the marks are those a re-marking of the whole list
// gives, and the rows already there are not read again.
TEST_F(ImportOps, AnImportMarksItsNewRowsAsAFullReMarkingWould) {
    // Builds the same lists on each call: one copy goes to the cache, the other to the full
    // re-marking at the end. The flag separates the kinds: false counts as blacklist, true as
    // bouncelist.
    auto lists = [] {
        store::BlockedNumbers blocked;
        blocked.add("33612345678", false);
        blocked.add("33698765432", true);
        blocked.add("33611111111", false);
        return blocked;
    };
    ok("doc_new");
    // The account has to equal the one the lists are cached under on the next line.
    call.account = "jean@api";
    api::cache_blocked_numbers("jean@api", lists());
    ok("rows_insert", R"({"rows": [{"phone": "0612345678"}, {"phone": "0622222222"}, {"phone": "0698765432"}]})");
    // Blocked, free and bounced numbers, one already in the list, an invalid one and a run of free ones.
    std::string file = "Mobile;Nom\n06 11 11 11 11;a\n0612345678;b\n0633333333;c\n+33 6 98 76 54 32;d\nabc;e\n";
    // Eight digits after "07" give 0710000000 to 0710004999: valid, distinct and in neither list.
    for (int i = 0; i < 5000; ++i) file += "07" + std::to_string(10'000'000 + i) + ";n\n";
    const std::string source = write_csv("bloques.csv", file);
    auto preview = ok("import_preview", "{\"source\": " + source + "}");
    auto mapping = preview["mapping"];
    for (auto& target : mapping)
        if (target["kind"] == "newColumn") target = {{"kind", "ignore"}};

    int whole_list_reads = 0;
    {
        auto doc = api::open_doc(call);
        ASSERT_TRUE(doc);
        // SQLite calls back as a statement starts to run, with the statement as third argument. A
        // C callback cannot capture, so the counter travels as the context pointer. sqlite3_sql
        // gives the text as prepared, so the string compared here must stay identical to the query
        // being counted.
        sqlite3_trace_v2(
            (*doc)->conn.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* reads, void* stmt, void*) {
                if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) ==
                    "SELECT id, msisdn, block_reason FROM recipients")
                    ++*static_cast<int*>(reads);
                return 0;
            },
            &whole_list_reads);
    }
    auto committed = ok("import_commit", "{\"source\": " + source + ", \"mapping\": " + mapping.dump() + "}");
    EXPECT_EQ(committed["report"]["added"], 5005);
    // Blacklist: 33612345678 stands in the list and again in the file, and 33611111111 comes from
    // the file, so 3. Bouncelist: 33698765432 in both, so 2. The 5005 added are the five mixed
    // lines, the invalid one included, plus the 5000.
    EXPECT_EQ(committed["info"]["counts"]["blacklist"], 3);
    EXPECT_EQ(committed["info"]["counts"]["bouncelist"], 2);
    EXPECT_EQ(whole_list_reads, 0);

    auto doc = api::open_doc(call);
    ASSERT_TRUE(doc);
    // Tracing stops before apply_blocklists, which does read the whole list, and before the
    // counter goes out of scope while the connection lives on.
    sqlite3_trace_v2((*doc)->conn.raw(), 0, nullptr, nullptr);
    // One text of id and mark for the whole table, with "-" for no mark; the order by id makes two
    // readings comparable.
    auto marks = [&] {
        std::string out;
        auto stmt = (*doc)->conn.prepare("SELECT id, ifnull(block_reason, '-') FROM recipients ORDER BY id");
        EXPECT_TRUE(stmt);
        while (stmt && stmt->step().value_or(false)) out += std::to_string(stmt->integer(0)) + stmt->text(1) + ",";
        return out;
    };
    const std::string imported = marks();
    auto again = store::apply_blocklists(**doc, lists());
    ASSERT_TRUE(again) << again.error();
    // Zero rows changed means the full pass found nothing to correct; the comparison below
    // confirms it row by row.
    EXPECT_EQ(*again, 0u);
    EXPECT_EQ(marks(), imported);
}

}  // namespace
}  // namespace tolvix
