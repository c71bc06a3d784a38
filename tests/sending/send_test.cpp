// The send against the fake service over real HTTPS: requests in order, each reply recorded, and what a
// failure of the service or of the campaign file leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "ops/core/progress.h"
#include "sending/selection.h"
#include "sending/send.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/message.h"
#include "store/rows.h"
#include "store/sendings.h"
#include "store/states.h"
#include "store/undo/undo.h"
#include "temp_dir.h"
#include "test_env.h"
#include "tolapi/api_errors.h"

namespace tolvix {
namespace {

using nlohmann::json;
using fakes::Reply;

// A small stand-in for the selection and the planner: the valid rows not yet sent, one batch at once or
// batches of `size` an hour apart.
sending::Preparation preparation() {
    sending::Preparation p;
    // The filters are ignored and the recipients get no cell values, so a test about cells has to
    // put another selection here. Leaving out the rows already sent is what makes a second send
    // find nobody.
    p.select = [](store::CampaignDoc& doc, const Filters&,
                  const std::vector<ColumnRec>& columns) -> Result<std::unique_ptr<sending::RecipientSource>> {
        auto stmt = doc.conn.prepare("SELECT id, token, msisdn, country FROM recipients r WHERE number_ok = 1 AND NOT " +
                                     std::string(store::kAlreadySent) + " ORDER BY id");
        if (!stmt) return fail(stmt.error());
        sending::PackedRecipients out(columns.size());
        while (auto row = stmt->step()) {
            if (!*row) break;
            out.add({stmt->integer(0), stmt->text(1), stmt->text(2), stmt->text(3), {}});
        }
        return sending::held_recipients(std::move(out));
    };
    // The stored setting's presence turns batching on. Of its fields only `size` is read: the
    // interval is fixed at 60 here, and an `enabled` in the setting has no effect.
    p.batches = [](store::CampaignDoc& doc) -> Result<Batches> {
        auto stored = store::get_setting(doc, "batches");
        if (!stored || !*stored) return Batches{};
        return Batches{true, (**stored)["size"].get<std::int64_t>(), 60};
    };
    // Cuts `count` into batches of b.size, the last one taking what remains. With 1200 recipients
    // and a size of 700 the loop gives 700 at the time `at`, then 500 at
    // 2030-01-01T11:00:00+01:00.
    p.plan = [](const Batches& b, std::uint64_t count, const std::optional<std::string>& at,
                std::chrono::system_clock::time_point) -> Result<std::vector<PlannedBatch>> {
        if (!b.enabled) return std::vector<PlannedBatch>{{count, at}};
        std::vector<PlannedBatch> out;
        // The hour is the digit 1 followed by `i`, so a plan has readable times up to i = 9, that
        // is ten batches.
        for (std::uint64_t done = 0, i = 0; done < count; done += b.size, ++i)
            out.push_back({std::min<std::uint64_t>(b.size, count - done),
                           i == 0 ? at : std::optional<std::string>("2030-01-01T1" + std::to_string(i) + ":00:00+01:00")});
        return out;
    };
    // The numbers are handed over as they were typed, in insertion order; bringing them to the
    // international form is left to the send.
    p.test_numbers = [](store::CampaignDoc& doc) -> Result<std::vector<std::string>> {
        auto stmt = doc.conn.prepare("SELECT phone FROM test_numbers ORDER BY rowid");
        std::vector<std::string> out;
        while (auto row = stmt->step()) {
            if (!*row) break;
            out.push_back(stmt->text(0));
        }
        return out;
    };
    p.campaign_name = [](store::CampaignDoc&, std::string_view base) -> Result<std::string> { return std::string(base); };
    p.dated_name = [](std::string_view base, std::string_view suffix) { return std::string(base) + " - " + std::string(suffix); };
    p.snapshot = [](store::CampaignDoc&, const Batches&, std::size_t) -> Result<std::string> { return "{}"; };
    p.state = [](store::CampaignDoc&) -> Result<json> { return json{{"info", json::object()}, {"send", json::object()}}; };
    return p;
}

// Gives a test an open campaign with a message, a fake service and a world that posts to it. The
// helpers take the document's lock themselves and give it back on return, so a test closes its own
// guard in a block before it calls one of them or starts a send.
class Send : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        // The same token goes into the world below. A world built with another one has its posts
        // refused, which the session tests rely on.
        service.accept_token("tok");
        service.serve_send({});
        std::filesystem::create_directories(dir.path() / "work");
        auto doc = files::new_document(dir.path() / "work");
        ASSERT_TRUE(doc) << doc.error();
        // A guard unwraps in steps: `*guard` is the lock held, `**guard` the optional holding the
        // document and `***guard` the document itself. Here the optional is still empty, hence the
        // assignment one step above the document.
        auto guard = state.lock();
        **guard = std::move(*doc);
        ASSERT_TRUE(store::set_message(***guard, Message{.text = "Bonjour"}));
        world = sending::service_world({service.base_url(), "tok"}, false);
        // Pauses asked for by the send return at once. A test that assigns a new world loses this
        // replacement and has to set it again if it needs it.
        world.sleep = [](std::chrono::milliseconds) {};
    }
    // GoogleTest runs this also when SetUp stopped at a failed assertion, so the document may be
    // missing. Closing it here comes before `dir` is destroyed with the work folder inside it.
    void TearDown() override {
        auto guard = state.lock();
        if (guard && **guard) files::close_document(std::move(***guard));
    }
    // Row i gets the number +33610000000 + i, so a number found in a request tells which row it
    // came from. The count starts at 0 on each call: a test that adds rows a second time deletes
    // the first ones before.
    void add_rows(int n) {
        std::vector<RowIn> rows;
        for (int i = 0; i < n; ++i) rows.push_back({"+336" + std::to_string(10000000 + i), {}});
        auto guard = state.lock();
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }
    // Reads the first column of the first row as an integer, or gives -1 when there is no row or
    // the step fails, a value no COUNT can return. The check on the statement is an EXPECT because
    // GoogleTest's ASSERT macros need a function returning void.
    std::int64_t scalar(const std::string& sql) {
        auto guard = state.lock();
        auto stmt = (***guard).conn.prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        auto row = stmt->step();
        return row && *row ? stmt->integer(0) : -1;
    }
    // Runs on the campaign's own connection, which is what lets a TEMP trigger or table made here
    // act on the send: SQLite shows temporary objects to the connection that created them. A
    // failed ASSERT leaves this helper, not the test that called it.
    void sql(const std::string& text) {
        auto guard = state.lock();
        auto done = (***guard).conn.exec(text);
        ASSERT_TRUE(done) << done.error() << "\n" << text;
    }
    // Runs the whole send in the calling thread. A failure comes back in two ways: as a failed
    // Result when the service took nothing, or as a good Result whose result.error holds the text
    // when earlier requests had gone through. Tests must look at the right one.
    Result<json> send(std::string_view mode = "real", std::optional<std::string> at = std::nullopt) {
        return sending::send_campaign(state, world, prep, mode, at);
    }
    // Lists the posts to /send in the order of the fake's log since the test began, so a second
    // send's bodies follow those of the first. It reads the fixture's service, not the one a test
    // creates for itself.
    std::vector<json> bodies() {
        std::vector<json> out;
        for (const auto& r : service.requests())
            if (r.path == "/send") out.push_back(json::parse(r.body));
        return out;
    }

    // Members are destroyed from last to first, so the order matters: the world, with the
    // connection it keeps open, goes before the fake service it is connected to, and the folder
    // goes last.
    test::TempDir dir;
    fakes::FakeService service;
    store::DocState state;
    sending::SendWorld world;
    sending::Preparation prep = preparation();
};

TEST_F(Send, RequestsOfAThousandGoOutInOrderAndEachReplyIsRecorded) {
    add_rows(2500);
    auto out = send();
    ASSERT_TRUE(out) << out.error();
    auto b = bodies();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0]["Recipients"].size(), 1000u);
    EXPECT_EQ(b[1]["Recipients"].size(), 1000u);
    EXPECT_EQ(b[2]["Recipients"].size(), 500u);
    EXPECT_EQ(b[0]["Recipients"][0]["PhoneNumber"], "+33610000000");
    // The third request starts at row 2000, so its index 499 is row 2499, the last one added.
    EXPECT_EQ(b[2]["Recipients"][499]["PhoneNumber"], "+33610002499");
    const json& r = (*out)["result"];
    EXPECT_EQ(r["ok"], 2500);
    EXPECT_EQ(r["sendingIds"], (json{"70001", "70002", "70003"}));
    // The replies' totals (45.00000000000107, twice, and 22.500000000000224) added up exactly.
    EXPECT_EQ(r["cost"].dump(), "112.5");
    EXPECT_TRUE(r["error"].is_null());
    // The three rows form one group, named by the id of its first row, and each carries the number
    // of requests in the group.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings WHERE status = 'sent' AND batch_count = 3 AND group_id = "
                     "(SELECT MIN(id) FROM sendings)"), 3);
    // The indexes 1, 2 and 3 are joined in row order into the text 123, which SQLite reads as an
    // integer. Another order, or a missing row, would give another number.
    EXPECT_EQ(scalar("SELECT group_concat(batch_index, '') FROM (SELECT batch_index FROM sendings ORDER BY id)"), 123);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sending_recipients WHERE result = 'ok'"), 2500);
    // The progress record and the document's flag must both be cleared at the end, or the campaign
    // would still look as if it were sending.
    EXPECT_FALSE(api::read_send_progress());
    EXPECT_FALSE((**state.lock())->sending);
}

// With the real selection: each recipient carries every cell, named by the message or not, as the campaign held
// them when the send began, even for a request that leaves after the campaign was edited.
TEST_F(Send, BodiesCarryEveryCellAsItWasWhenTheSendBegan) {
    {
        auto guard = state.lock();
        store::CampaignDoc& doc = ***guard;
        ASSERT_TRUE(store::add_column(doc, "Code"));
        // The message names Prénom, in lower case, and the URL form of Nom, but neither Code nor
        // plain Nom; the bodies are expected to carry those as well. The URL form becomes an entry
        // of its own, with the space encoded as %20.
        ASSERT_TRUE(store::set_message(doc, Message{.text = "Bonjour {{ prénom }} {{url:Nom}}"}));
        auto columns = store::list_columns(doc);
        // A new campaign already has Nom and Prénom, so Code is the third column.
        ASSERT_TRUE(columns && columns->size() == 3);
        std::vector<RowIn> rows;
        for (int i = 0; i < 2500; ++i) {
            const std::string n = std::to_string(i);
            rows.push_back({"+336" + std::to_string(10000000 + i),
                            {{(*columns)[0].id, "N " + n}, {(*columns)[1].id, "P " + n}, {(*columns)[2].id, "C " + n}}});
        }
        ASSERT_TRUE(store::insert_recipients(doc, rows, std::nullopt));
    }
    prep.select = [](store::CampaignDoc& d, const Filters& f, const std::vector<ColumnRec>& c) {
        return sending::select_spilled(d, f, c, true);
    };
    // Holding the first reply stops the send inside its post, where it does not hold the
    // document's lock. The edit below can then take that lock while two requests are still to
    // leave.
    auto gate = std::make_shared<fakes::Gate>();
    service.serve_send({.holdCall = {{1, gate}}});
    // Starts as a failure and is written by the sender thread alone. Reading it after join() is
    // what makes a plain variable enough.
    Result<json> out = fail(std::string("not run"));
    // Ends the wait below when the send returns without having posted; otherwise the test would
    // wait for a request that does not come.
    std::atomic<bool> ended = false;
    std::thread sender([&] {
        out = send();
        ended = true;
    });
    while (service.in_flight() == 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Row 2000 is the first recipient of the third request, which has not been posted yet. The
    // inner scalar() has given its lock back before sql() takes it, since arguments are evaluated
    // before the call.
    sql("UPDATE recipients SET c" + std::to_string(scalar("SELECT id FROM columns WHERE label = 'Prénom'")) +
        " = 'changé' WHERE msisdn = '33610002000'");
    // Must come before the join: the sender cannot return while its reply is held.
    gate->release();
    sender.join();
    ASSERT_TRUE(out) << out.error();
    auto b = bodies();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0]["Recipients"][1]["MetaData"],
              (json{{"Code", "C 1"}, {"Nom", "N 1"}, {"Prénom", "P 1"}, {"url:Nom", "N%201"}}));
    // Still "P 2000" and not the edited value: the cells were taken when the send began.
    EXPECT_EQ(b[2]["Recipients"][0]["MetaData"],
              (json{{"Code", "C 2000"}, {"Nom", "N 2000"}, {"Prénom", "P 2000"}, {"url:Nom", "N%202000"}}));
}

TEST_F(Send, UnknownModeIsRefusedBeforeAnything) {
    add_rows(3);
    // Modes are matched exactly, case and accents included; the accepted ones used in these tests
    // are "real" and "test".
    for (std::string_view mode : {"Real", "", "réel", "TEST"}) {
        auto out = send(mode);
        ASSERT_FALSE(out) << mode;
        EXPECT_TRUE(out.error().starts_with("Paramètres invalides : ")) << out.error();
    }
    EXPECT_EQ(service.calls("POST", "/send"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_FALSE((**state.lock())->sending);
}

// A failure that cannot have reached the service drops the rows of the requests not sent and keeps the first.
TEST_F(Send, RefusedSecondRequestKeepsTheFirstAndDropsTheRest) {
    add_rows(2500);
    // Calls are numbered from 1, so the first request gets the fake's normal reply and the second
    // gets the 503.
    service.on_call("POST", "/send", 2, Reply::json(503, {{"Message", "occupé"}}));
    auto out = send();
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE((*out)["result"]["error"].get<std::string>().starts_with("Envoi interrompu après 1")) << (*out)["result"];
    EXPECT_EQ((*out)["result"]["ok"], 1000);
    EXPECT_EQ(service.calls("POST", "/send"), 2);
    // One row for each of the three requests was written before the first post; the refused
    // request and the one after it lose theirs.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL"), 0);
}

// With nothing accepted before the refusal there is no partial result to report, so the send
// itself returns a failure.
TEST_F(Send, FirstRequestRefusedFailsAndLeavesNoRow) {
    add_rows(10);
    service.on_call("POST", "/send", 1, Reply::json(503, {{"Message", "occupé"}}));
    auto out = send();
    ASSERT_FALSE(out);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_FALSE(api::read_send_progress());
    EXPECT_FALSE((**state.lock())->sending);
}

// The service may have acted on the request: it is never posted again and its recipients count as sent.
TEST_F(Send, RequestThatMayHaveArrivedIsMarkedSentAndNeverPostedAgain) {
    struct Case {
        const char* what;
        std::function<void(fakes::FakeService&)> script;
        int accepted;  // what the fake took before the fault
    };
    // The accepted count depends on where the fault sits. A fault given to serve_send strikes
    // after the fake has taken the second request, so 1000 + 500 = 1500. A reply set with on_call
    // replaces that handling, so the fake counts the first 1000 alone.
    const Case cases[] = {
        {"cut after the request", [](fakes::FakeService& s) { s.serve_send({.faults = {{2, Reply::BodyFault::drop}}}); }, 1500},
        {"500", [](fakes::FakeService& s) { s.on_call("POST", "/send", 2, Reply::json(500, {{"Message", "panne"}})); }, 1000},
        {"unreadable 200", [](fakes::FakeService& s) { s.on_call("POST", "/send", 2, Reply::text(200, "<html>", "text/html")); }, 1000},
        // On the connection kept from the first request: the client must not post it again on a new one.
        {"closed before any reply", [](fakes::FakeService& s) { s.serve_send({.faults = {{2, Reply::BodyFault::hangup}}}); }, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeService fresh;
        fresh.accept_token("tok");
        fresh.serve_send({});
        c.script(fresh);
        world = sending::service_world({fresh.base_url(), "tok"}, false);
        // Recipients marked by the previous case would be left out of the selection, so each case
        // starts from an empty campaign.
        sql("DELETE FROM recipients; DELETE FROM sendings;");
        add_rows(1500);
        auto out = send();
        ASSERT_TRUE(out) << out.error();
        ASSERT_TRUE((*out)["result"]["error"].is_string()) << (*out)["result"];
        EXPECT_TRUE((*out)["result"]["error"].get<std::string>().find("peut-être parti") != std::string::npos);
        EXPECT_EQ(static_cast<int>(fresh.accepted().size()), c.accepted);
        EXPECT_EQ(fresh.calls("POST", "/send"), 2);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings WHERE status = 'error'"), 1);
        // The 500 are those of the second request. The first 1000 need no mark, since their
        // recorded reply already makes them count as sent.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL"), 500);
        // A new send reaches nobody the service took.
        auto again = send();
        // The 1000 recorded and the 500 marked leave an empty selection, which the send refuses
        // before it posts.
        EXPECT_FALSE(again);
        EXPECT_EQ(fresh.calls("POST", "/send"), 2);
        // The send's kept connection goes before its fake, which would otherwise wait for it to idle out.
        world = sending::SendWorld{};
    }
}

// A send's requests follow one another on one connection, as long as the service keeps it open.
TEST_F(Send, EveryRequestOfASendGoesOnOneConnection) {
    add_rows(2500);
    auto out = send();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(service.calls("POST", "/send"), 3);
    EXPECT_EQ(service.connections(), 1);
}

// The send marks and clears its recipients around every request with the undo trigger silenced by its flag:
// no statement drops or builds a trigger (each would make SQLite prepare every statement again), the log gets
// nothing of the send, and the user's step open meanwhile is undone alone, the send's records staying.
TEST_F(Send, ASendWritesNothingIntoTheUndoLogAndChangesNoTrigger) {
    add_rows(2500);
    {
        auto guard = state.lock();
        store::CampaignDoc& doc = ***guard;
        // The step is left open until after the send, so the undo trigger is active while the send
        // writes its rows.
        ASSERT_TRUE(undo::begin_step(doc, "Modifier"));
        ASSERT_TRUE(store::update_row(doc, 1, FieldPhone{}, "0699999999"));
    }
    const std::int64_t logged = scalar("SELECT COUNT(*) FROM temp.undolog");
    // Without this check an undo log that records nothing at all would pass the comparison made
    // after the send.
    ASSERT_GT(logged, 0);
    int schema_statements = 0;
    {
        auto guard = state.lock();
        sqlite3_trace_v2(
            (***guard).conn.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* count, void*, void* sql) {
                const std::string_view text(static_cast<const char*>(sql));
                // SQLite also reports the start of a trigger's program to this callback, as a
                // comment beginning with "--". Those calls are expected here and are not counted;
                // a CREATE or DROP TRIGGER statement is.
                if (text.find("TRIGGER") != std::string_view::npos && !text.starts_with("--")) ++*static_cast<int*>(count);
                return 0;
            },
            &schema_statements);
    }
    auto out = send();
    {
        auto guard = state.lock();
        // A mask of zero turns the trace off. It is removed before any assertion can leave the
        // test, because the callback writes into a local variable.
        sqlite3_trace_v2((***guard).conn.raw(), 0, nullptr, nullptr);
    }
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ((*out)["result"]["ok"], 2500);
    EXPECT_EQ(schema_statements, 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undolog"), logged);
    {
        auto guard = state.lock();
        store::CampaignDoc& doc = ***guard;
        // The step is closed so that it can be undone. The undo must give back its label and
        // restore row 1, while the 2,500 recorded results stay.
        ASSERT_TRUE(undo::commit_step(doc));
        auto undone = undo::undo_redo(doc, false);
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(*undone, "Modifier");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE phone = '0699999999'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sending_recipients WHERE result = 'ok'"), 2500);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL"), 0);
    // Still logging once the send is over: the next edit is a step of its own.
    {
        auto guard = state.lock();
        store::CampaignDoc& doc = ***guard;
        ASSERT_TRUE(undo::begin_step(doc, "Modifier encore"));
        ASSERT_TRUE(store::update_row(doc, 2, FieldPhone{}, "0688888888"));
        ASSERT_TRUE(undo::commit_step(doc));
        auto undone = undo::undo_redo(doc, false);
        ASSERT_TRUE(undone) << undone.error();
        EXPECT_EQ(*undone, "Modifier encore");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE phone = '0688888888'"), 0);
}

TEST_F(Send, SessionThatCannotBeRenewedEndsWithTheSessionText) {
    add_rows(5);
    // The service accepts "tok" alone and no refresh hook is set here to supply it, so the refused
    // token cannot be replaced.
    world = sending::service_world({service.base_url(), "stale"}, false);
    auto out = send();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "Votre session a expiré pendant l'envoi : reconnectez-vous.");
}

TEST_F(Send, ReplyWhoseWriteFailsStopsTheSendAndIsKept) {
    add_rows(2500);
    // The first reply cannot be written, in the loop nor again in the finish.
    sql("CREATE TEMP TRIGGER no_write BEFORE UPDATE ON sendings WHEN OLD.batch_index = 1 AND NEW.status <> 'pending' BEGIN "
        "SELECT RAISE(ABORT, 'disque plein'); END");
    auto out = send();
    ASSERT_TRUE(out) << out.error();
    // A reply that cannot be recorded ends the send: the second and third requests are not posted.
    EXPECT_EQ(service.calls("POST", "/send"), 1);
    EXPECT_EQ((*out)["result"]["sendingIds"], json{"70001"});
    EXPECT_EQ((*out)["result"]["ok"], 1000);
    const std::string error = (*out)["result"]["error"];
    EXPECT_NE(error.find("1\u202f000 destinataires (envois 70001)"), std::string::npos) << error;
    // With no reply recorded for them, the 1000 recipients are protected from a second send by the
    // mark instead.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE sent_marked_at IS NOT NULL"), 1000);
    // The row left is that of the first request, still pending since the trigger refuses a change
    // of its status; the two requests not posted lost theirs.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 1);
}

TEST_F(Send, ReplyWrittenAgainInTheFinishWhenTheLoopWriteFailed) {
    add_rows(1500);
    // Fails until the pause before the finish's second write, as a lock held by another process would.
    sql("CREATE TEMP TABLE busy (n INTEGER); INSERT INTO busy VALUES (1);"
        "CREATE TEMP TRIGGER busy_fail BEFORE UPDATE ON sendings WHEN EXISTS (SELECT 1 FROM busy) AND "
        "NEW.status <> 'pending' BEGIN SELECT RAISE(ABORT, 'verrou'); END");
    // The document stays in `state` until TearDown, so the address remains good after this guard
    // is gone. The callback goes straight to the connection and does not ask for the document's
    // lock.
    sqlite::Connection* conn = &(***state.lock()).conn;
    // Emptying the table makes the trigger's EXISTS false, so the write tried after the pause goes
    // through.
    world.sleep = [conn](std::chrono::milliseconds) { ASSERT_TRUE(conn->exec("DELETE FROM busy")); };
    auto out = send();
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE((*out)["result"]["error"].is_null()) << (*out)["result"];
    // The send stopped at the failed write: the first request's 1000 recipients are recorded and
    // the row of the second, which was not posted, is gone.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sending_recipients"), 1000);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 1);
}

TEST_F(Send, PreparationThatFailsLeavesNoPendingRow) {
    add_rows(2500);
    sql("CREATE TEMP TRIGGER no_third BEFORE INSERT ON sendings WHEN NEW.batch_index = 3 BEGIN "
        "SELECT RAISE(ABORT, 'plein'); END");
    auto out = send();
    ASSERT_FALSE(out);
    // The rows of the first two requests had been inserted when the third failed, and they are
    // removed too. No request is posted until the rows of the whole send are written.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 0);
    EXPECT_EQ(service.calls("POST", "/send"), 0);
}

TEST_F(Send, TestSendGoesToTheTestNumbersOnlyAndAtOnce) {
    add_rows(30);
    sql("INSERT INTO test_numbers (phone) VALUES ('06 99 99 99 01'), ('+33699999902')");
    // The time is given on purpose: a test send leaves at once, so the body must not contain it.
    auto out = send("test", "2030-01-01T10:00:00+01:00");
    ASSERT_TRUE(out) << out.error();
    auto b = bodies();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]["Recipients"].size(), 2u);
    EXPECT_EQ(b[0]["Recipients"][0]["PhoneNumber"], "+33699999901");
    EXPECT_FALSE(b[0]["Options"].contains("ScheduledDateTime"));
    EXPECT_EQ(b[0]["Options"]["AllowDuplicates"], true);
    // Two numbers plus nine make 11, one above the limit. The new ones are not real phone numbers,
    // but the count is what gets reported.
    sql("INSERT INTO test_numbers (phone) VALUES ('1'),('2'),('3'),('4'),('5'),('6'),('7'),('8'),('9')");
    EXPECT_EQ(send("test").error(), "10 numéros de test au plus.");
    sql("DELETE FROM test_numbers");
    EXPECT_EQ(send("test").error(), "Ajoutez au moins un numéro de test.");
}

TEST_F(Send, ScheduledAndBatchedRequestsCarryTheirTime) {
    add_rows(1200);
    auto scheduled = send("real", "2030-01-01T09:00:00+01:00");
    ASSERT_TRUE(scheduled) << scheduled.error();
    EXPECT_EQ(bodies()[0]["Options"]["ScheduledDateTime"], "2030-01-01T09:00:00+01:00");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings WHERE status = 'scheduled'"), 2);
    // The recorded results make the 1200 recipients count as sent; without this the second send
    // would select nobody.
    sql("DELETE FROM sending_recipients; DELETE FROM sendings;");
    {
        auto guard = state.lock();
        // A size of 700 cuts 1200 into 700 and 500, each small enough for one request.
        ASSERT_TRUE(store::set_setting(***guard, "batches", json{{"enabled", true}, {"size", 700}, {"intervalMinutes", 60}}));
    }
    auto batched = send();
    ASSERT_TRUE(batched) << batched.error();
    auto b = bodies();
    // Two requests of the first send (1000 and 200) and two of the second, which are therefore at
    // indexes 2 and 3.
    ASSERT_EQ(b.size(), 4u);
    EXPECT_FALSE(b[2]["Options"].contains("ScheduledDateTime"));
    EXPECT_EQ(b[3]["Options"]["ScheduledDateTime"], "2030-01-01T11:00:00+01:00");
    EXPECT_EQ((*batched)["result"]["batches"], 2);
    EXPECT_EQ((*batched)["result"]["last"], "2030-01-01T11:00:00+01:00");
}

// The finish cannot write what the failed request left: the result is still built, and the campaign still
// saved so that what the service accepted is kept on disk.
TEST_F(Send, FinishThatCannotWriteStillAnswersAndSaves) {
    struct Case {
        const char* what;
        Reply second;
        const char* trigger;
    };
    const Case cases[] = {
        {"row of a refused request not deleted", Reply::json(503, {{"Message", "occupé"}}),
         "CREATE TEMP TRIGGER no_finish BEFORE DELETE ON sendings BEGIN SELECT RAISE(ABORT, 'disque plein'); END"},
        {"failure of an uncertain request not recorded", Reply::json(500, {{"Message", "panne"}}),
         "CREATE TEMP TRIGGER no_finish BEFORE UPDATE ON sendings WHEN OLD.batch_index = 2 BEGIN "
         "SELECT RAISE(ABORT, 'disque plein'); END"},
    };
    world.autoSave = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeService fresh;
        fresh.accept_token("tok");
        fresh.serve_send({});
        fresh.on_call("POST", "/send", 2, c.second);
        world = sending::service_world({fresh.base_url(), "tok"}, true);
        world.sleep = [](std::chrono::milliseconds) {};
        // The trigger goes first: the one from the first case refuses any delete in sendings and
        // would stop the clean-up.
        sql("DROP TRIGGER IF EXISTS no_finish; DELETE FROM recipients; DELETE FROM sendings;");
        add_rows(1500);
        // The first three letters of the case's text name the file, row.tolvix and fai.tolvix, so
        // the cases do not share one.
        const auto file = dir.path() / (std::string(c.what).substr(0, 3) + ".tolvix");
        // Gives the campaign a file before the send, so that the automatic save has somewhere to
        // write.
        ASSERT_TRUE(files::save_document(***state.lock(), file));
        sql(c.trigger);
        auto out = send();
        ASSERT_TRUE(out) << out.error();
        EXPECT_TRUE((*out)["result"]["error"].get<std::string>().starts_with("Envoi interrompu après 1")) << (*out)["result"];
        EXPECT_EQ((*out)["result"]["ok"], 1000);
        EXPECT_EQ((*out)["result"]["sendingIds"], json{"70001"});
        EXPECT_TRUE((*out)["result"]["saveError"].is_null());
        EXPECT_FALSE(store::is_modified(***state.lock())) << "saved after the send";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sending_recipients WHERE result = 'ok'"), 1000);
    }
}

// A sending id with nothing in its lists is the service's answer, not a failure: its row stays, also when a
// later request is refused.
TEST_F(Send, SendingIdWithEmptyListsIsNotAFailure) {
    add_rows(1500);
    // The id comes as a number and is kept as text, so both the result and the row are compared
    // with "4242".
    service.on_call("POST", "/send", 1, Reply::json(200, {{"SendingId", 4242}, {"OK", json::array()}}));
    service.on_call("POST", "/send", 2, Reply::json(503, {{"Message", "occupé"}}));
    auto out = send();
    ASSERT_TRUE(out) << out.error();
    const json& r = (*out)["result"];
    EXPECT_EQ(r["sendingIds"], json{"4242"});
    EXPECT_EQ(r["ok"], 0);
    // Nobody was accepted before the refusal, so the text is not the one that counts accepted
    // recipients.
    EXPECT_FALSE(r["error"].get<std::string>().starts_with("Envoi interrompu")) << r;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings WHERE status = 'sent' AND api_sending_id = '4242' AND nb_ok = 0"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings"), 1);
}

// The token of the session was refused: the send asks for a fresh one once and posts the same body again.
TEST_F(Send, RefusedTokenIsRenewedOnceAndTheSameRequestPostedAgain) {
    add_rows(3);
    std::vector<bool> asked;
    // Answers the ordinary request for a token with one the service refuses and the forced request
    // with the good one. `asked` then shows that there was one of each, in that order.
    tolapi::testing::replace_refresh_hook([&](bool force) -> std::optional<std::string> {
        asked.push_back(force);
        return force ? std::optional<std::string>("tok") : std::optional<std::string>("stale");
    });
    auto out = send();
    // Removed before the first assertion: the hook refers to the local `asked`, which a failed
    // assertion would destroy while the hook was still in place.
    tolapi::testing::replace_refresh_hook({});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    auto log = service.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bearer, "stale");
    EXPECT_EQ(log[1].bearer, "tok");
    EXPECT_EQ(log[0].body, log[1].body);
    EXPECT_EQ((*out)["result"]["ok"], 3);
    EXPECT_EQ(service.accepted().size(), 3u);
    // The repeated post belongs to the same request, so there is one row and not two.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sendings WHERE status = 'sent'"), 1);
}

}  // namespace
}  // namespace tolvix
