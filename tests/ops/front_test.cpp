// The four roads of the operation front, through the real router and handlers on real campaign files.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ops/core/blocked_cache.h"
#include "ops/core/progress.h"
#include "ops_fixture.h"
#include "store/undo/undo.h"

namespace tolvix {
namespace {

class FrontTest : public test::OpsFixture {
protected:
    void TearDown() override {
        api::cache_blocked_numbers("", std::nullopt);
        OpsFixture::TearDown();
    }
    std::int64_t first_id() { return ok("view_rows", "[0, 1]")[0]["id"].get<std::int64_t>(); }
    void break_lock() {
        try {
            auto guard = call.doc.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    }
};

TEST_F(FrontTest, ProgressQuestionsAnswerWithoutTheCampaign) {
    break_lock();
    EXPECT_EQ(ok("send_progress"), nullptr);
    EXPECT_EQ(ok("lists_progress"), nullptr);
    api::update_blocklist_progress([](std::optional<BlocklistProgress>& p) {
        p = BlocklistProgress{.op = "lists_sync", .phase = "download", .done = 3, .total = 10, .kind = std::nullopt};
    });
    auto progress = ok("lists_progress");
    EXPECT_EQ(progress["op"], "lists_sync");
    EXPECT_EQ(progress["done"], 3);
    api::update_blocklist_progress([](std::optional<BlocklistProgress>& p) { p.reset(); });
}

TEST_F(FrontTest, StepOperationsNeedAnOpenCampaignAndASoundLock) {
    for (const char* name : {"row_add", "rows_delete", "rows_purge"})
        EXPECT_EQ(err(name, "{\"target\": {\"kind\": \"all\"}, \"stateName\": \"invalid\"}"), "Aucune campagne ouverte.");
    ok("doc_new");
    break_lock();
    EXPECT_EQ(err("row_add"), "Le document est inaccessible, relancez l'application.");
    EXPECT_EQ(err("doc_info"), "Le document est inaccessible, relancez l'application.");
}

TEST_F(FrontTest, RowOperationsGetTheirLabelledStep) {
    ok("doc_new");
    auto added = ok("row_add");
    EXPECT_EQ(added["info"]["undo"], "l'ajout d'un destinataire");
    EXPECT_EQ(added["info"]["redo"], nullptr);
    auto undone = ok("undo");
    EXPECT_EQ(undone["label"], "l'ajout d'un destinataire");
    EXPECT_EQ(undone["info"]["undo"], nullptr);
    EXPECT_EQ(undone["info"]["redo"], "l'ajout d'un destinataire");
}

TEST_F(FrontTest, ReplaceOpensItsStepOnlyWhenApplyIsTrue) {
    ok("doc_new");
    ok("row_add");
    ok("row_update", "{\"id\": " + std::to_string(first_id()) + ", \"field\": {\"kind\": \"phone\"}, \"value\": \"0611111111\"}");
    // The array form is no object with "apply": true, so it runs as a tracked operation and its unlabelled
    // change ends the undo history.
    auto replaced = ok("rows_replace", "[{\"kind\": \"all\"}, {\"find\": \"1111\", \"replace\": \"2222\"}, true]");
    EXPECT_EQ(replaced["report"]["cells"], 1);
    EXPECT_EQ(replaced["info"]["undo"], nullptr);
    EXPECT_EQ(replaced["info"]["dirty"], true);
    auto labelled = ok("rows_replace", "{\"target\": {\"kind\": \"all\"}, \"spec\": {\"find\": \"2222\", \"replace\": \"3333\"}, \"apply\": true}");
    EXPECT_EQ(labelled["info"]["undo"], "le remplacement");
}

TEST_F(FrontTest, ChangedRowsAreMarkedAgainstTheLoadedBlocklists) {
    ok("doc_new");
    ok("row_add");
    const std::string update =
        "{\"id\": " + std::to_string(first_id()) + ", \"field\": {\"kind\": \"phone\"}, \"value\": \"06 12 34 56 78\"}";
    auto plain = ok("row_update", update);
    EXPECT_EQ(plain["counts"]["blacklist"], 0);
    store::BlockedNumbers blocked;
    blocked.add("33612345678", false);
    api::cache_blocked_numbers("jean@api", std::move(blocked));
    call.account = "jean@api";
    auto marked = ok("row_update", update);
    EXPECT_EQ(marked["counts"]["blacklist"], 1);
    EXPECT_EQ(marked["undo"], "la modification de la cellule");
    // An "info" result keeps its own members beside the fresh summary.
    auto inserted = ok("rows_insert", "{\"rows\": [{\"phone\": \"0612345678\"}]}");
    EXPECT_EQ(inserted["info"]["counts"]["blacklist"], 2);
    EXPECT_EQ(inserted["ids"].size(), 1u);
    // Signed in with another account, the numbers held are dropped rather than applied to new rows.
    call.account = "paul@api";
    EXPECT_EQ(ok("rows_insert", "{\"rows\": [{\"phone\": \"0612345678\"}]}")["info"]["counts"]["blacklist"], 2);
    call.account = "jean@api";
    EXPECT_EQ(ok("rows_insert", "{\"rows\": [{\"phone\": \"0612345678\"}]}")["info"]["counts"]["blacklist"], 2);
}

// A number that undo or redo gives back is marked against the lists loaded now, as an edit's would be, and not
// with the mark of the number it replaces.
TEST_F(FrontTest, UndoAndRedoMarkTheRowsTheyGiveBackAgainstTheLoadedBlocklists) {
    struct Case {
        const char* what;
        bool loaded_before_edit;  // whether the lists were loaded when the edit was made
        std::string start, edited;
        const char* replay;
        std::int64_t blacklisted;  // after the replay
    } cases[] = {
        {"undo gives back a blocked number", true, "06 12 34 56 78", "06 98 76 54 32", "undo", 1},
        {"undo gives back a free number", true, "06 98 76 54 32", "06 12 34 56 78", "undo", 0},
        {"redo gives back a number blocked since", false, "06 98 76 54 32", "06 12 34 56 78", "redo", 1},
    };
    for (const auto& c : cases) {
        ok("doc_new");
        call.account = "jean@api";
        auto load = [&] {
            store::BlockedNumbers blocked;
            blocked.add("33612345678", false);
            api::cache_blocked_numbers("jean@api", std::move(blocked));
        };
        api::cache_blocked_numbers("", std::nullopt);
        if (c.loaded_before_edit) load();
        ok("row_add");
        const std::int64_t id = first_id();
        auto edit = [&](const std::string& phone) {
            ok("row_update", api::Json{{"id", id}, {"field", {{"kind", "phone"}}}, {"value", phone}}.dump());
        };
        edit(c.start);
        edit(c.edited);
        if (!c.loaded_before_edit) load();
        auto replayed = ok("undo");
        if (std::string_view(c.replay) == "redo") replayed = ok("redo");
        EXPECT_EQ(replayed["info"]["counts"]["blacklist"], c.blacklisted) << c.what;
        EXPECT_EQ(ok("doc_info")["counts"]["blacklist"], c.blacklisted) << c.what;
    }
}

TEST_F(FrontTest, TrackedChangesKeepASavedCampaignDirtyThroughUndo) {
    ok("doc_new");
    ok("row_add");
    auto saved = ok("doc_save", "{\"path\": \"" + (dir.path() / "c.tolvix").string() + "\"}");
    EXPECT_EQ(saved["dirty"], false);
    // A colour name is no row change: no undo step, but the campaign changed.
    EXPECT_EQ(ok("highlight_label_set", "{\"code\": 1, \"label\": \"VIP\"}")["dirty"], true);
    ok("row_add");
    EXPECT_EQ(ok("undo")["info"]["dirty"], true);
    EXPECT_EQ(ok("doc_save", "{}")["dirty"], false);
    // After the save, a step undone back to the saved depth is clean again.
    ok("row_add");
    EXPECT_EQ(ok("undo")["info"]["dirty"], false);
}

TEST_F(FrontTest, ConcurrentRowOperationsNeverShareOrCutAStep) {
    ok("doc_new");
    constexpr int kThreads = 8, kEach = 12;  // within the 100 steps kept
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < kEach; ++i) {
                api::DocCall mine = call;
                auto added = api::run_operation(mine, "row_add", api::Json::object());
                EXPECT_TRUE(added) << added.error();
            }
        });
    // Undo and redo close the pending step themselves: they must wait for a step in progress.
    threads.emplace_back([this] {
        for (int i = 0; i < kEach; ++i) {
            api::DocCall mine = call;
            auto undone = api::run_operation(mine, "undo", api::Json::object());
            EXPECT_TRUE(undone) << undone.error();
            auto redone = api::run_operation(mine, "redo", api::Json::object());
            EXPECT_TRUE(redone) << redone.error();
        }
    });
    for (auto& t : threads) t.join();
    // A row undone while another step was committed cannot be redone: it is gone with its step. Every row
    // left has exactly one step of its own.
    const int rows = ok("doc_info")["counts"]["total"].get<int>();
    EXPECT_GE(rows, kThreads * kEach - kEach);
    for (int left = rows; left > 0; --left) {
        auto undone = ok("undo");
        ASSERT_EQ(undone["label"], "l'ajout d'un destinataire") << left;
        ASSERT_EQ(undone["info"]["counts"]["total"], left - 1);
    }
}

// Summaries from doc_info and view_set take the document lock between an edit's opening of its step and its
// changes: they must neither commit nor drop that step, or the edit is logged unlabelled and ends the history.
TEST_F(FrontTest, ConcurrentReadsNeitherCommitNorDropAnEditsStep) {
    ok("doc_new");
    constexpr int kEditors = 8, kReaders = 8, kEach = 12;  // 96 steps and the insertion's, within the 100 kept
    const std::int64_t column = ok("doc_info")["columns"][0]["id"].get<std::int64_t>();
    api::Json rows = api::Json::array();
    for (int t = 0; t < kEditors; ++t) rows.push_back(api::Json{{"phone", "061234567" + std::to_string(t)}});
    auto inserted = run_json("rows_insert", api::Json{{"rows", rows}});
    ASSERT_TRUE(inserted) << inserted.error();
    const auto ids = (*inserted)["ids"].get<std::vector<std::int64_t>>();
    ASSERT_EQ(ids.size(), std::size_t{kEditors});
    auto cells = [&]() -> std::string {
        auto guard = call.doc.lock();
        if (!guard || !**guard) return "no campaign";
        auto stmt = (**guard)->conn.prepare("SELECT group_concat(COALESCE(c" + std::to_string(column) +
                                            ", '-'), ',') FROM (SELECT * FROM recipients ORDER BY id)");
        if (!stmt) return stmt.error();
        auto row = stmt->step();
        if (!row || !*row) return "no row";
        return stmt->text(0);
    };
    const std::string before = cells();

    std::atomic<int> editing = kEditors;
    std::vector<std::thread> threads;
    for (int t = 0; t < kEditors; ++t)
        threads.emplace_back([&, t] {
            api::DocCall mine = call;
            for (int i = 0; i < kEach; ++i) {
                api::Json args{{"id", ids[t]}, {"field", {{"kind", "column"}, {"id", column}}},
                               {"value", std::to_string(t) + "." + std::to_string(i)}};
                auto updated = api::run_operation(mine, "row_update", std::move(args));
                EXPECT_TRUE(updated) << updated.error();
            }
            --editing;
        });
    for (int t = 0; t < kReaders; ++t)
        threads.emplace_back([&, t] {
            api::DocCall mine = call;
            while (editing > 0) {
                auto read = t % 2 == 0 ? api::run_operation(mine, "doc_info", api::Json::object())
                                       : api::run_operation(mine, "view_set", api::Json{{"spec", {{"search", "06"}}}});
                EXPECT_TRUE(read) << read.error();
                auto page = api::run_operation(mine, "view_rows", api::Json{{"offset", 0}, {"limit", 100}});
                EXPECT_TRUE(page) << page.error();
            }
        });
    for (auto& t : threads) t.join();

    std::string replayed;
    for (int t = 0; t < kEditors; ++t) replayed += (t ? "," : "") + std::to_string(t) + "." + std::to_string(kEach - 1);
    EXPECT_EQ(cells(), replayed);
    int undone = 0;
    while (undone < kEditors * kEach && ok("undo")["label"] == "la modification de la cellule") ++undone;
    EXPECT_EQ(undone, kEditors * kEach);
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(ok("undo")["label"], "l'ajout de destinataires");
}

TEST_F(FrontTest, UnknownNamesAreTrackedAndRefusedByTheRouter) {
    ok("doc_new");
    EXPECT_EQ(err("lists_progres"), "Opération inconnue : lists_progres");
    EXPECT_EQ(err("import_stage_nothing"), "Opération inconnue : import_stage_nothing");
    auto guard = call.doc.lock();
    ASSERT_TRUE(guard && **guard);
    EXPECT_FALSE((**guard)->pending_stage);
}

}  // namespace
}  // namespace tolvix
