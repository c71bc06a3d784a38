// The send page's operations through the front: its state, the sending filters, the test numbers and the
// preview of a batch plan.
#include <string>
#include <vector>

#include "i18n/time_zone.h"
#include "rows_fixture.h"
#include "sending/records.h"
#include "store/doc_state.h"

namespace tolvix::test {
namespace {

using api::Json;

// Runs send page operations by name with JSON text and compares what comes back with expected
// JSON, then often asks again or reads the stored records to tell a stored change from an echoed
// one. Rows come from the base fixture's insert. The time zone is fixed for the length of a test
// because planned times are compared as text, offset included.
class SendOps : public RowsFixture {
protected:
    // The base is set up first and torn down last. Paris is at +01:00 on the dates used here,
    // which is the offset the planned slots are compared with.
    void SetUp() override {
        RowsFixture::SetUp();
        i18n::set_time_zone("Europe/Paris");
    }
    void TearDown() override {
        // The zone is set through a free function and so outlives the fixture; without this reset
        // the next test would inherit Paris.
        i18n::set_time_zone(std::nullopt);
        RowsFixture::TearDown();
    }
    // Reads the numbers from the document itself, under its lock, so a test can check storage
    // without trusting an operation's answer. A campaign must be open, since the guard is
    // dereferenced without a check.
    std::vector<std::string> stored_numbers() {
        auto guard = call.doc.lock();
        return *sending::list_test_numbers(***guard);
    }
};

TEST_F(SendOps, StateOfANewCampaignHoldsTheDefaultsAndWhatBlocksTheSend) {
    // One row per outcome: the first number is selected, its repeat counts as a duplicate and
    // "123" as invalid, 1 + 1 + 1 = 3 rows. Only the selected one appears under its territory.
    insert({"06 12 34 56 78", "06 12 34 56 78", "123"});
    Json state = ok("send_state", "[1]");  // arguments are ignored
    EXPECT_EQ(state["filters"], Json::parse(R"({"allowDuplicates": false, "colors": [], "colorNone": false,
                                                "rules": [], "any": false, "limit": null})"));
    EXPECT_EQ(state["selection"], Json::parse(R"({"selected": 1, "invalid": 1, "duplicate": 1, "blocked": 0,
        "alreadySent": 0, "byColor": 0, "byRules": 0, "byLimit": 0, "filtered": 0, "landlines": 0,
        "territories": {"FR": 1}})"));
    EXPECT_FALSE(state["blockers"].empty());  // the message is empty
    EXPECT_EQ(state["testNumbers"], Json::array());
    EXPECT_EQ(state["sendings"], Json::array());
    EXPECT_EQ(state["batches"], Json::parse(R"({"enabled": false, "size": 1000, "intervalMinutes": 60})"));

    // The text is the one thing changed between the two states, so an empty list here shows that
    // the invalid and duplicate rows block nothing by themselves.
    ok("message_set", R"({"message": {"text": "Bonjour"}})");
    EXPECT_EQ(ok("send_state")["blockers"], Json::array());
}

TEST_F(SendOps, StateListsTheSendingsNewestFirstAndTheStoredBatches) {
    {
        // The sendings are inserted straight into the document. The inner block gives the guard
        // back before the next operation runs.
        auto guard = call.doc.lock();
        auto& doc = ***guard;
        auto first = sending::insert_sending(doc, std::nullopt, "real", "Soldes", "2025-03-04T09:00:00Z", std::nullopt,
                                             2, 1, 2, "{}");
        ASSERT_TRUE(first);
        // The first sending's id is passed as the group of the second, which is what the groupId
        // check below follows. Both carry the same 09:00 time, so that time alone cannot decide
        // which one is newest: the later insert must come first.
        ASSERT_TRUE(sending::insert_sending(doc, *first, "real", "Soldes", "2025-03-04T09:00:00Z",
                                            "2025-03-04T11:00:00+01:00", 1, 2, 2, "{}"));
    }
    ok("setting_set", R"({"key": "batches", "value": {"enabled": true, "size": 500, "intervalMinutes": 30}})");
    Json state = ok("send_state");
    ASSERT_EQ(state["sendings"].size(), 2u);
    EXPECT_EQ(state["sendings"][0]["scheduledFor"], "2025-03-04T11:00:00+01:00");
    EXPECT_EQ(state["sendings"][0]["groupId"], state["sendings"][1]["id"]);
    EXPECT_EQ(state["sendings"][1]["status"], "pending");
    EXPECT_EQ(state["batches"]["size"], 500);

    // A stored value of the wrong type does not fail the state: the defaults replace it, so the
    // size goes from 500 back to 1000.
    ok("setting_set", R"({"key": "batches", "value": "pas un objet"})");
    EXPECT_EQ(ok("send_state")["batches"], Json::parse(R"({"enabled": false, "size": 1000, "intervalMinutes": 60})"));
}

TEST_F(SendOps, FiltersAreStoredAndTheAnswerCarriesTheSummaryAndTheNewState) {
    const auto ids = insert({"0612000001", "0612000002", "0612000003"});
    // ids_target supplies the JSON text of the target, spliced between the two raw strings. Only
    // the first row gets colour 2; the other two stay uncoloured.
    ok("rows_highlight", R"({"target": )" + ids_target({ids[0]}) + R"(, "code": 2})");
    Json out = ok("filters_set", R"({"filters": {"colors": [2], "limit": 5}})");
    EXPECT_TRUE(out["info"].contains("columns"));
    EXPECT_EQ(out["send"]["filters"]["colors"], Json::array({2}));
    // Three rows split into one kept and two set aside by colour. The limit of 5 is above what
    // remains, so it removes nothing.
    EXPECT_EQ(out["send"]["selection"]["selected"], 1);
    EXPECT_EQ(out["send"]["selection"]["byColor"], 2);
    EXPECT_EQ(ok("send_state")["filters"]["limit"], 5);
}

TEST_F(SendOps, ArgumentsThatDoNotFitAreRefusedBeforeAnythingIsStored) {
    struct Case {
        std::string op, args, error;
    };
    // The cases cover a wrong type for a whole value, a wrong type inside a list and a missing
    // field. In the last one the first phone is valid, yet the list is refused as a whole, which
    // the empty stored numbers confirm below.
    for (const auto& c : std::vector<Case>{
             {"filters_set", R"({"filters": {"colors": 2}})", "invalid type: integer `2`, expected a sequence"},
             {"filters_set", R"({"filters": {"allowDuplicates": "oui"}})",
              "invalid type: string \"oui\", expected a boolean"},
             {"filters_set", R"({})", "missing field `filters`"},
             {"test_numbers_set", R"({"phones": "0612345678"})",
              "invalid type: string \"0612345678\", expected a sequence"},
             {"test_numbers_set", R"({"phones": ["0612345678", 6]})", "invalid type: integer `6`, expected a string"},
         }) {
        EXPECT_EQ(err(c.op, c.args), "Paramètres invalides : " + c.error) << c.args;
    }
    EXPECT_EQ(ok("send_state")["filters"]["colors"], Json::array());
    EXPECT_TRUE(stored_numbers().empty());
}

TEST_F(SendOps, TestNumbersAreLimitedToTenFilledOnesBeforeTheCampaignIsLookedAt) {
    // Ten distinct numbers, 0612000010 to 0612000019, and a blank eleventh entry. Blanks do not
    // count towards the limit, so this list passes with ten.
    std::vector<std::string> eleven;
    for (int i = 0; i < 10; ++i) eleven.push_back("06120000" + std::to_string(10 + i));
    eleven.push_back("   ");
    Json out = ok("test_numbers_set", Json{{"phones", eleven}}.dump());
    EXPECT_EQ(out["send"]["testNumbers"].size(), 10u);
    EXPECT_TRUE(out["info"].contains("columns"));

    // Filling the blank makes eleven real numbers. The refusal leaves the ten stored before in
    // place.
    eleven.back() = "0698765432";
    EXPECT_EQ(err("test_numbers_set", Json{{"phones", eleven}}.dump()), "10 numéros de test au plus.");
    EXPECT_EQ(stored_numbers().size(), 10u);

    // With no campaign open, the long list still gets the limit error, while an empty list gets
    // past that check and meets the missing campaign.
    ok("doc_close");
    EXPECT_EQ(err("test_numbers_set", Json{{"phones", eleven}}.dump()), "10 numéros de test au plus.");
    EXPECT_EQ(err("test_numbers_set", R"({"phones": []})"), "Aucune campagne ouverte.");
    EXPECT_EQ(err("send_state"), "Aucune campagne ouverte.");
    EXPECT_EQ(err("filters_set", R"({"filters": {}})"), "Aucune campagne ouverte.");
}

TEST_F(SendOps, TestNumbersAreTrimmedKeptOnceAndAnUnchangedListWritesNothing) {
    // Four entries become two: the spaces go, the empty one is dropped, and the repeat is
    // recognised after trimming. The order of first appearance is kept.
    Json out = ok("test_numbers_set", R"({"phones": [" 0612345678 ", "", "0612345678", "+33698765432"]})");
    EXPECT_EQ(out["send"]["testNumbers"], Json::parse(R"(["0612345678", "+33698765432"])"));
    // The count is taken after the first write, so an equal count afterwards means that sending
    // the same list again wrote nothing, though the answer still carries the numbers.
    const auto before = changes();
    out = ok("test_numbers_set", R"({"phones": ["0612345678", "+33698765432"]})");
    EXPECT_EQ(changes(), before);
    EXPECT_EQ(out["send"]["testNumbers"].size(), 2u);
}

TEST_F(SendOps, BatchPlanAnswersItsSlotsOrItsRefusalWithoutTheCampaign) {
    ok("doc_close");
    // 2500 recipients in batches of 1000 give 1000, 1000 and 500. A blank scheduledAt counts as no
    // date: the first slot has no time and the others follow at one-hour steps.
    Json plan = ok("batches_plan", R"({"batches": {"enabled": true, "size": 1000, "intervalMinutes": 60},
                                       "total": 2500, "scheduledAt": "   "})");
    EXPECT_EQ(plan, Json::parse(R"({"slots": [{"count": 1000, "at": null},
        {"count": 1000, "at": "2025-03-04T12:00:00+01:00"}, {"count": 500, "at": "2025-03-04T13:00:00+01:00"}],
        "error": null, "minInterval": 15})"));

    // An interval below the minimum of 15 is an answer with no slots and an error text, not a
    // failed operation, so the page can still read minInterval. Here scheduledAt is left out
    // altogether.
    plan = ok("batches_plan", R"({"batches": {"enabled": true, "size": 1000, "intervalMinutes": 10}, "total": 2500})");
    EXPECT_EQ(plan["slots"], Json::array());
    EXPECT_EQ(plan["error"], "Espacez les tranches d'au moins 15 minutes.");
    EXPECT_EQ(plan["minInterval"], 15);

    // Nobody to send to is planned as one recipient.
    plan = ok("batches_plan", R"({"batches": {"enabled": true, "size": 0}, "total": 0,
                                  "scheduledAt": "2025-03-05T08:00:00Z"})");
    // The given time comes back as it was written, in its Z form, without conversion to the Paris
    // offset.
    EXPECT_EQ(plan["slots"], Json::parse(R"([{"count": 1, "at": "2025-03-05T08:00:00Z"}])"));
    EXPECT_EQ(err("batches_plan", R"({"total": 3})"), "Paramètres invalides : missing field `batches`");
}

}  // namespace
}  // namespace tolvix::test
