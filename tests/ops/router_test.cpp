// The operation table, the argument records read before anything is locked, and the service rule.
#include <gtest/gtest.h>

#include <set>

#include "ops/commands/needs_api.h"
#include "ops/core/progress.h"
#include "ops/router.h"
#include "ops_fixture.h"

namespace tolvix {
namespace {

using test::OpsFixture;

TEST(OperationTable, EveryRowHasAHandlerAndIsFoundByItsName) {
    for (const auto& op : api::operations()) {
        // Comparing addresses also catches a repeated name: a lookup finds one row for a name, so
        // the other row would fail.
        EXPECT_EQ(api::find_operation(op.name), &op) << op.name;
        EXPECT_TRUE(op.handler) << op.name << " has no handler";
    }
}

TEST(NeedsApi, IsTrueExactlyForTheServiceOperations) {
    // Pinned apart from the table: these are the operations the session's token is given to.
    const std::set<std::string> service = {
        "api_user", "api_lists", "api_senders", "api_sender_add", "api_sender_remove", "api_ai", "api_scheduled",
        "api_scheduled_cancel", "api_history", "api_history_export", "api_cost", "lists_add", "lists_sync",
        "source_sync", "lists_remove", "send_campaign", "cost_estimate", "checklist_run", "results_refresh",
        "scheduled_cancel", "import_stage_list", "message_shorten_links"};
    // Checks both directions over the table: a listed operation that does not need the service
    // fails, and so does an unlisted one that does.
    for (const auto& op : api::operations())
        EXPECT_EQ(commands::needs_api(op.name), service.contains(std::string(op.name))) << op.name;
    // A name that has left the table would go unnoticed by the loop above, so each one is looked
    // up too.
    for (const auto& name : service) EXPECT_TRUE(api::find_operation(name)) << name;
    // The prefix "api_" is enough by itself, even for names the table does not have. Names without
    // it have to match exactly, so a trailing blank or a capital is refused.
    EXPECT_TRUE(commands::needs_api("api_"));
    EXPECT_TRUE(commands::needs_api("api_anything"));
    for (const char* name : {"api", "API_user", " api_user", "lists_page", "lists_add ", ""})
        EXPECT_FALSE(commands::needs_api(name)) << name;
}

class RouterTest : public OpsFixture {};

TEST_F(RouterTest, NamesMatchByteForByte) {
    // The error quotes the name as it was received, trailing blank included.
    for (const char* name : {"doc_open ", "Doc_open", "lists_progres", "edeal_population"})
        EXPECT_EQ(err(name), std::string("Opération inconnue : ") + name);
    for (const char* name : {"doc_open ", "Doc_open", "lists_progres", "send_progress\n"})
        EXPECT_FALSE(api::find_operation(name)) << name;
}

TEST_F(RouterTest, ArgumentRecordsAreReadBeforeAnythingIsLocked) {
    // A held document lock would make any handler that locks wait forever: the refusals must come first.
    auto guard = call.doc.lock();
    ASSERT_TRUE(guard);
    struct Case {
        const char* name;
        const char* args;
    };
    // The cases cover a missing member (view_rows without its limit), an array that is too short
    // ([1]), a wrong type, null in place of a record, and a value out of range (index -1).
    for (const Case& c : {Case{"doc_save", "null"}, Case{"doc_open", "{}"}, Case{"doc_open", "[]"},
                          Case{"view_rows", "{\"offset\": 0}"}, Case{"view_rows", "[1]"}, Case{"view_set", "7"},
                          Case{"row_update", "{\"id\": 1, \"field\": {\"kind\": \"phone\"}}"},
                          Case{"rows_delete", "null"}, Case{"column_add", "{\"label\": 3}"},
                          Case{"work_recover", "\"abc\""}, Case{"phone_check", "{}"},
                          Case{"message_set", "{}"}, Case{"message_preview", "{\"index\": -1}"},
                          Case{"functions_set", "{\"functions\": {}}"}, Case{"setting_set", "{\"key\": 1}"},
                          Case{"filters_set", "{\"filters\": 5}"}, Case{"test_numbers_set", "{\"phones\": 1}"},
                          Case{"batches_plan", "{\"batches\": {}}"}}) {
        // Goes to dispatch directly while this thread still holds the lock: a handler reached by
        // mistake would hang the test and not merely fail it.
        auto result = api::dispatch(call, c.name, *records::parse_json(c.args));
        ASSERT_FALSE(result) << c.name << " " << c.args;
        EXPECT_TRUE(result.error().starts_with("Paramètres invalides : ")) << c.name << ": " << result.error();
    }
}

TEST_F(RouterTest, ArraysGiveTheMembersInOrderAndOperationsWithoutRecordIgnoreTheirArguments) {
    ok("doc_new");
    for (int i = 0; i < 3; ++i) ok("row_add");
    // The array stands for offset 1 and limit 1, in the record's order, so it gives the second of
    // the three rows.
    auto rows = ok("view_rows", "[1, 1]");
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 1u);
    auto all = ok("view_rows", "{\"offset\": 0, \"limit\": 10}");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(rows[0]["id"], all[1]["id"]);
    // Four undos follow three row_add steps. The last one finds nothing left to undo and must
    // still succeed and answer with "info".
    for (const char* args : {"null", "5", "{\"unrelated\": true}", "[]"}) {
        auto undone = run("undo", args);
        ASSERT_TRUE(undone) << args << ": " << undone.error();
        EXPECT_TRUE(undone->contains("info")) << args;
    }
}

// Progress is set through free functions and not through `call`, so it does not end with the
// fixture. Each kind is therefore cleared again before the test is over.
TEST_F(RouterTest, ProgressQuestionsAreTheSameThroughTheRouterAndTheFront) {
    api::Json none;
    // With nothing in progress the answer is null, not an error.
    EXPECT_EQ(*api::dispatch(call, "send_progress", none), nullptr);
    // The callback receives the optional itself: assigning starts a progress, reset() ends it.
    api::update_send_progress([](std::optional<SendProgress>& p) {
        p = SendProgress{.phase = "send", .test = false, .scheduled = true, .done = 2000, .total = 5000, .ok = 1990,
                         .batch = 2, .batches = 3};
    });
    auto front = ok("send_progress", "null");
    EXPECT_EQ(*api::dispatch(call, "send_progress", none), front);
    // One member for each of the eight fields set above; a field added to the answer has to be
    // counted here.
    EXPECT_EQ(front.size(), 8u);
    EXPECT_EQ(front["phase"], "send");
    EXPECT_EQ(front["batch"], 2);
    EXPECT_EQ(front["scheduled"], true);
    api::update_send_progress([](std::optional<SendProgress>& p) { p.reset(); });
    EXPECT_EQ(ok("send_progress"), nullptr);
    EXPECT_EQ(*api::dispatch(call, "lists_progress", none), nullptr);
    api::update_blocklist_progress([](std::optional<BlocklistProgress>& p) {
        p = BlocklistProgress{
            .op = "lists_add", .phase = "upload", .done = 1, .total = 4, .kind = blocklists::Kind::blacklist};
    });
    EXPECT_EQ(records::to_text(*api::dispatch(call, "lists_progress", none)), records::to_text(*run("lists_progress")));
    EXPECT_EQ(ok("lists_progress")["done"], 1);
    api::update_blocklist_progress([](std::optional<BlocklistProgress>& p) { p.reset(); });
    EXPECT_EQ(*api::dispatch(call, "import_progress", none), nullptr);
    api::set_import_progress(import::ImportProgress{4096, 200000});
    EXPECT_EQ(*api::dispatch(call, "import_progress", none), (api::Json{{"done", 4096}, {"total", 200000}}));
    // Leaves no import progress for the tests that run after this one in the same process.
    api::set_import_progress(std::nullopt);
}

TEST_F(RouterTest, ServiceContextIsRequiredByTheOperationsThatNeedIt) {
    // The fixture sets no service access, so this first call fails; once call.api is filled, the
    // same function hands out that context.
    auto missing = api::api_context(call);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Accès à l'API non configuré.");
    call.api = tolapi::ApiContext{"https://api.example", "token"};
    auto present = api::api_context(call);
    ASSERT_TRUE(present);
    EXPECT_EQ((*present)->baseUrl, "https://api.example");
}

}  // namespace
}  // namespace tolvix
