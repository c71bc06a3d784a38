/*
 * Runs the anonymisation check and the anonymisation itself as operations on a campaign kept in a
 * temporary directory. The check compares the last sending that is not a test with a policy
 * counted in months, and the run empties the personal data, then saves if the campaign has a file.
 * Each test starts with a new campaign open, adds rows and sendings straight into its database,
 * sets the policy through the options file, then calls the operation. The policy must be loaded
 * before the call, since the operations read the current options.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "core/options/options.h"
#include "core/options/options_testing.h"
#include "ops/core/time_forms.h"
#include "ops_fixture.h"
#include "platform/credentials.h"
#include "store/rows.h"
#include "store/view.h"

namespace tolvix::test {
namespace {

namespace fs = std::filesystem;
using api::Json;
using namespace std::chrono;

class Anonymise : public OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        options::testing::reset();
        // Credentials are kept in memory, so that the tests do not touch those of the machine.
        platform::set_credentials(std::make_shared<platform::MemoryCredentialStore>());
        options::load(dir.path() / "config", dir.path() / "logs");
        fs::create_directories(dir.path() / "files");
        fs::create_directories(dir.path() / "config");
        ok("doc_new", "null");
    }
    void TearDown() override {
        OpsFixture::TearDown();
        options::testing::reset();
        platform::set_credentials(nullptr);
    }

    // Through options.json, which keeps any months as read (a save would bring them into 1 to 120).
    void policy(bool enabled, std::uint32_t months, bool ask = true, bool log = false) {
        auto record = options::current();
        record.anonymize = Anonymize{.enabled = enabled, .months = months, .ask = ask};
        record.diagnosticLog = log;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // when it is loaded below.
        std::ofstream(dir.path() / "config" / "options.json", std::ios::binary | std::ios::trunc)
            << options::to_file_text(record);
        options::load(dir.path() / "config", dir.path() / "logs");
        // Proves that values such as 0 survived the loading. A failed ASSERT leaves only this
        // helper, and the test goes on.
        ASSERT_EQ(options::current().anonymize.months, months);
    }

    void sql(const std::string& text) {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        auto done = (**guard)->conn.exec(text);
        ASSERT_TRUE(done) << done.error();
    }

    // The rows share one phone number and are still counted one by one.
    void add_rows(int n) {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        std::vector<RowIn> rows(n, RowIn{.phone = "0612345678", .values = {}});
        ASSERT_TRUE(store::insert_recipients(***guard, rows, std::nullopt));
    }

    // The date is stored as given, so a test can also add an unreadable or empty one.
    void add_sending(const std::string& kind, const std::string& requested_at) {
        sql("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested) VALUES ('" + kind +
            "', 'c', 'done', '" + requested_at + "', 1)");
    }

    std::string ago(seconds elapsed) const {
        return api::form_u(time_point_cast<nanoseconds>(now - elapsed));
    }

    std::string file() const { return (dir.path() / "files" / "a.tolvix").string(); }
};

TEST_F(Anonymise, DueOnlyWhenTheLastRealSendingIsOlderThanThePolicy) {
    // A month of the policy counts as 30 days, so 12 months are 360 days.
    constexpr seconds k360Days = days{360};
    // A sending exactly 360 days old is not due; one second more makes it so. From 4 March 2025 at
    // 10:00, the limit is 9 March 2024 at 10:00, which the two cases without a zone surround. The
    // largest number of months, at 30 days each, is about 1.1e16 seconds: that fits 64 bits in
    // seconds but not in nanoseconds, and a wrapped value could make the sending due.
    struct Case {
        const char* name;
        bool enabled;
        std::uint32_t months;
        std::vector<std::pair<std::string, std::string>> sendings;
        bool due;
    } cases[] = {
        {"no sending", true, 12, {}, false},
        {"exactly the limit", true, 12, {{"real", ago(k360Days)}}, false},
        {"one second past", true, 12, {{"real", ago(k360Days + seconds{1})}}, true},
        {"policy off", false, 12, {{"real", ago(days{3000})}}, false},
        {"months 0, any past sending", true, 0, {{"real", ago(seconds{1})}}, true},
        {"only tests", true, 0, {{"test", ago(days{3000})}}, false},
        {"converted", true, 12, {{"legacy", ago(days{400})}}, true},
        {"the latest counts", true, 12, {{"real", ago(days{400})}, {"real", ago(days{10})}}, false},
        {"no zone reads as UTC", true, 12, {{"real", "2024-03-09T09:59:59"}}, true},
        {"no zone, one second short", true, 12, {{"real", "2024-03-09T10:00:00"}}, false},
        {"unreadable", true, 0, {{"real", "hier"}}, false},
        {"no policy length overflows", true, std::numeric_limits<std::uint32_t>::max(), {{"real", "1970-01-01T00:00:00Z"}}, false},
    };
    for (const auto& c : cases) {
        // A new campaign for each case, or the sendings of the earlier ones would count too.
        ok("doc_new", "null");
        add_rows(2);
        for (const auto& [kind, at] : c.sendings) add_sending(kind, at);
        policy(c.enabled, c.months, false);
        Json check = ok("anonymize_check");
        EXPECT_EQ(check["due"], c.due) << c.name;
        EXPECT_EQ(check["ask"], false) << c.name;
        EXPECT_EQ(check["months"], c.months) << c.name;
        EXPECT_EQ(check["rows"], 2) << c.name;
        bool any_real = false;
        // Converted sendings count like real ones; only tests are left out.
        for (const auto& [kind, at] : c.sendings) any_real = any_real || kind != "test";
        if (!any_real) {
            EXPECT_EQ(check["lastSendingAt"], Json(nullptr)) << c.name;
        }
    }
}

TEST_F(Anonymise, LastSendingAtIsTheStoredTextAndAnEmptyViewIsNeverDue) {
    add_rows(3);
    add_sending("real", "2020-01-01T08:00:00.000+02:00");
    // Added later but without a date: it must not hide the dated one, whose text comes back with
    // its milliseconds and offset.
    add_sending("real", "");
    policy(true, 1);
    Json check = ok("anonymize_check");
    EXPECT_EQ(check["lastSendingAt"], "2020-01-01T08:00:00.000+02:00");
    EXPECT_EQ(check["due"], true);
    EXPECT_EQ(check["ask"], true);
    {
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        ViewSpec view = (**guard)->view;
        // No row matches, so nothing is due although the sending is old enough. The row count
        // still covers the whole campaign.
        view.search = "aucune ligne ne contient ce texte";
        ASSERT_TRUE(store::set_view(***guard, view));
    }
    check = ok("anonymize_check");
    EXPECT_EQ(check["due"], false);
    EXPECT_EQ(check["rows"], 3);
}

TEST_F(Anonymise, RunSavesTheCampaignAndLeavesItClean) {
    // Saving first gives the campaign a path, which the run needs to save by itself.
    ok("doc_save", Json{{"path", file()}}.dump());
    add_rows(250);
    add_sending("real", "2024-01-01T10:00:00Z");
    // The campaign is new, so its only sending has id 1.
    sql("INSERT INTO sending_recipients (sending_id, token, phone, result) SELECT 1, token, phone, 'ok' FROM recipients;"
        "INSERT INTO replies (sending_id, token, from_number, message, received_at) "
        "SELECT 1, token, phone, 'STOP', '2024-01-01T11:00:00Z' FROM recipients LIMIT 3;"
        "INSERT INTO test_numbers (phone) VALUES ('0611111111')");
    // The log is switched on here because the end of the test reads it.
    policy(true, 12, true, true);

    Json run = ok("anonymize_run");
    EXPECT_EQ(run["removed"], 250);
    EXPECT_EQ(run["info"]["counts"]["total"], 0);
    // The rows were added after the save, so a clean state means that the run saved again.
    EXPECT_EQ(run["info"]["dirty"], false);
    EXPECT_EQ(ok("doc_info")["dirty"], false);

    // What the file now holds.
    ok("doc_close");
    Json reopened = ok("doc_open", Json{{"path", file()}}.dump());
    EXPECT_EQ(reopened["counts"]["total"], 0);
    EXPECT_EQ(reopened["dirty"], false);
    auto guard = call.doc.lock();
    ASSERT_TRUE(guard && **guard);
    auto count = [&](const char* text) {
        auto stmt = (**guard)->conn.prepare(text);
        EXPECT_TRUE(stmt);
        auto row = stmt->step();
        EXPECT_TRUE(row && *row);
        return stmt->integer(0);
    };
    // The sending itself stays as history; what must be gone are the numbers and messages attached
    // to it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sendings"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sending_recipients WHERE phone <> ''"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM replies WHERE from_number <> '' OR message <> ''"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM test_numbers"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key = 'anonymized_at'"), 1);

    std::ifstream log(dir.path() / "logs" / "tolvix.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("anonymisation : 250 destinataire(s) effacé(s)"), std::string::npos) << text;
}

TEST_F(Anonymise, RunOnAnUntitledCampaignSavesNothing) {
    add_rows(4);
    // An argument the operation does not know is accepted and has no effect.
    Json run = ok("anonymize_run", R"({"ignored": true})");
    EXPECT_EQ(run["removed"], 4);
    EXPECT_EQ(run["info"]["path"], Json(nullptr));
    EXPECT_EQ(run["info"]["counts"]["total"], 0);
    // Without a path there is nowhere to save, and the run must not make up a file.
    EXPECT_TRUE(fs::is_empty(dir.path() / "files"));
}

TEST_F(Anonymise, NeedsAnOpenCampaign) {
    // The setup leaves a campaign open, so it has to be closed first.
    ok("doc_close");
    EXPECT_EQ(err("anonymize_check"), "Aucune campagne ouverte.");
    EXPECT_EQ(err("anonymize_run"), "Aucune campagne ouverte.");
}

}  // namespace
}  // namespace tolvix::test
