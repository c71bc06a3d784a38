// The result views through the router: the groups with their counts, a group's statuses page by page, the
// replies, and the latest state of the grid's rows.
#include <gtest/gtest.h>

#include "results_fixture.h"

namespace tolvix {
namespace {

using api::Json;

// Checks what the page reads once sendings and answers are stored. Each test builds its campaign
// through the fixture, puts answers in with store_answers instead of asking the service, changes a
// sending's status by SQL where it needs a special case, and then calls the operations by name
// with JSON arguments. Recipients are followed by token: row_of and phones turn a token into the
// row id and number that a view should show. The expected lists depend on order, so the order of
// the inserts and the reply times matter.
class ResultViews : public test::ResultsFixture {};

TEST_F(ResultViews, GroupsGatherTheBatchesOfOneSendingNewestFirst) {
    EXPECT_EQ(ok("results_groups"), Json::array());
    auto t = add_rows({"Ana", "Bruno", "Chloé", "Denis"});
    const auto first = add_sending({t[0], t[1]});
    // Joins the group of the first sending. It is the one batch with a schedule, and the group
    // reports that time although its first sending has none.
    const auto batch = add_sending({t[2]}, {.group = first, .apiId = "S2", .scheduled = "2025-03-05T09:00:00Z"});
    const auto cancelled = add_sending({t[3]}, {.group = first, .apiId = "S3"});
    sql("UPDATE sendings SET status = 'cancelled' WHERE id = " + std::to_string(cancelled));
    // Forms a group of its own whose one sending is made pending, so the whole group stays out of
    // the list.
    const auto waiting = add_sending({t[0]}, {.apiId = "S4"});
    sql("UPDATE sendings SET status = 'pending' WHERE id = " + std::to_string(waiting));
    const auto later = add_sending({t[3]}, {.apiId = "S5"});
    add_sending({t[0]}, {.apiId = "S6", .kind = "test"});

    Json groups = ok("results_groups");
    ASSERT_EQ(groups.size(), 2u) << "the all-pending group and the test are left out";
    EXPECT_EQ(groups[0]["groupId"], later);
    EXPECT_EQ(groups[0]["scheduledFor"], nullptr);
    EXPECT_EQ(groups[0]["statusesAt"], nullptr);
    EXPECT_EQ(groups[1]["groupId"], first);
    EXPECT_EQ(groups[1]["batches"], 3) << "the cancelled batch is listed";
    EXPECT_EQ(groups[1]["scheduledFor"], "2025-03-05T09:00:00Z");
    EXPECT_EQ(groups[1]["campaignName"], "Soldes d'hiver");
    // Two recipients in the first sending and one in each of the two other batches, the cancelled
    // one included. At 0.045 each, that makes the cost of 0.18 below.
    EXPECT_EQ(groups[1]["counts"]["sent"], 4);
    EXPECT_DOUBLE_EQ(groups[1]["counts"]["cost"].get<double>(), 0.18);
    // The batches' costs added up exactly: 0.7 + 0.1 + 0.005 is 0.8049999999999999 in binary.
    const std::pair<std::int64_t, const char*> costs[] = {{first, "0.7"}, {batch, "0.1"}, {cancelled, "0.005"}};
    for (const auto& [id, cost] : costs)
        sql("UPDATE sendings SET total_cost = " + std::string(cost) + " WHERE id = " + std::to_string(id));
    // Compares the printed text, since EXPECT_DOUBLE_EQ accepts a difference of a few units in the
    // last place and would miss the binary remainder.
    EXPECT_EQ(ok("results_groups")[1]["counts"]["cost"].dump(), "0.805");

    store_answers(first, Json::array({status(t[0], "delivered"), status(t[1], "failed", 30)}),
                  Json::array({reply(t[0], "Merci", "2025-03-04 11:00:00"), reply(t[0], "Encore", "2025-03-04 11:01:00")}));
    store_answers(batch, Json::array({status(t[2], "pending", 20)}),
                  Json::array({reply(t[2], "Oui", "2025-03-04 11:02:00")}));
    groups = ok("results_groups");
    const Json counts = groups[1]["counts"];
    EXPECT_EQ(counts["delivered"], 1);
    EXPECT_EQ(counts["pending"], 1);
    EXPECT_EQ(counts["failed"], 1);
    // Denis has no status yet, and that is not the same as unknown: the four state counts add up
    // to 3 of the 4 sent.
    EXPECT_EQ(counts["unknown"], 0);
    EXPECT_EQ(counts["replies"], 3);
    // Ana replied twice and Chloé once, so three replies come from two people.
    EXPECT_EQ(counts["repliers"], 2);
    // The cancelled batch has not been read, and the group still shows the time of those that
    // were.
    EXPECT_EQ(groups[1]["statusesAt"], "2025-03-04T10:05:00Z");
    EXPECT_EQ(groups[0]["counts"]["replies"], 0);
}

TEST_F(ResultViews, DetailsFilterByStateAndPage) {
    auto t = add_rows({"Ana", "Bruno", "Chloé", "Denis"});
    const auto id = add_sending(t);
    store_answers(id, Json::array({status(t[0], "delivered"), status(t[1], "failed", 30), status(t[2], "delivered")}));
    // The state goes into the arguments as raw JSON, so callers pass null bare and a name with its
    // quotes.
    auto details = [&](const std::string& state, int offset = 0, int limit = 100) {
        return ok("results_details", R"({"group": )" + std::to_string(id) + R"(, "state": )" + state +
                                         R"(, "offset": )" + std::to_string(offset) +
                                         R"(, "limit": )" + std::to_string(limit) + "}");
    };
    struct Case {
        const char* state;
        std::vector<std::string> names;
    };
    // "none" picks the recipients without a status, here Denis. A name that is not a known state,
    // by case or by word, works as no filter and lists everyone, whereas a known state that nobody
    // has gives an empty list.
    for (const Case& c : {Case{"null", {"Ana", "Bruno", "Chloé", "Denis"}}, Case{R"("delivered")", {"Ana", "Chloé"}},
                          Case{R"("failed")", {"Bruno"}}, Case{R"("pending")", {}}, Case{R"("none")", {"Denis"}},
                          Case{R"("Delivered")", {"Ana", "Bruno", "Chloé", "Denis"}},
                          Case{R"("error")", {"Ana", "Bruno", "Chloé", "Denis"}}}) {
        Json out = details(c.state);
        std::vector<std::string> names;
        for (const auto& row : out["rows"]) names.push_back(row["firstValue"]);
        EXPECT_EQ(names, c.names) << c.state;
        EXPECT_EQ(out["total"], c.names.size()) << c.state;
    }
    Json row = details(R"("failed")")["rows"][0];
    EXPECT_EQ(row["rowId"], row_of[t[1]]);
    EXPECT_EQ(row["phone"], phones[t[1]]);
    EXPECT_EQ(row["label"], "Remis") << "the service's own words, whatever its state";
    EXPECT_EQ(row["sentAt"], "2025-03-04 10:00:05");
    // A recipient without a status has a null state, not the word "none" that selects it.
    EXPECT_EQ(details(R"("none")")["rows"][0]["state"], nullptr);

    // The offset is raised to 0 and the limit brought within 1..1000.
    Json first = details("null", -5, 0);
    ASSERT_EQ(first["rows"].size(), 1u);
    EXPECT_EQ(first["rows"][0]["firstValue"], "Ana");
    EXPECT_EQ(first["total"], 4);
    // An offset past the end is no error: the list is empty and the total unchanged.
    Json beyond = details("null", 10, 100);
    EXPECT_EQ(beyond["rows"], Json::array());
    EXPECT_EQ(beyond["total"], 4);
    EXPECT_EQ(details("null", 2, 1)["rows"][0]["firstValue"], "Chloé");
}

TEST_F(ResultViews, DetailsNeverReturnMoreThanAThousandRows) {
    // One name more than the cap, so that the rows returned, 1000, and the total, 1001, differ.
    std::vector<std::string> names(1001, "x");
    auto t = add_rows(names);
    const auto id = add_sending(t);
    Json out = ok("results_details", R"({"group": )" + std::to_string(id) + R"(, "offset": 0, "limit": 5000})");
    EXPECT_EQ(out["rows"].size(), 1000u);
    EXPECT_EQ(out["total"], 1001);
}

TEST_F(ResultViews, ARecipientRemovedSinceTheSendingIsStillListedWithoutItsRow) {
    auto t = add_rows({"Ana", "Bruno"});
    const auto id = add_sending(t);
    store_answers(id, Json::array({status(t[0], "delivered")}), Json::array({reply(t[0], "Merci", "2025-03-04 11:00:00")}));
    // Removes the recipient's row but not what was recorded for the sending under the token.
    ok("rows_delete", R"({"target": {"kind": "ids", "ids": [)" + std::to_string(row_of[t[0]]) + "]}}");
    Json rows = ok("results_details", R"({"group": )" + std::to_string(id) + R"(, "offset": 0, "limit": 10})")["rows"];
    ASSERT_EQ(rows.size(), 2u);
    // The recipient keeps its place in the list and its state. The row id becomes null and the
    // first value an empty string.
    EXPECT_EQ(rows[0]["rowId"], nullptr);
    EXPECT_EQ(rows[0]["firstValue"], "");
    EXPECT_EQ(rows[0]["state"], "delivered");
    // An explicit null group asks for the replies of all groups, as leaving it out does.
    Json replies = ok("results_replies", R"({"group": null})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["rowId"], nullptr);
    EXPECT_EQ(replies[0]["firstValue"], "");
}

TEST_F(ResultViews, AListWithoutUserColumnsGivesEmptyFirstValues) {
    auto t = add_rows({"Ana"});
    const auto id = add_sending(t);
    store_answers(id, Json::array(), Json::array({reply(t[0], "Merci", "2025-03-04 11:00:00")}));
    // The list is taken once, before the deletes, so the loop works on a fixed set of columns.
    const Json columns = ok("doc_info")["columns"];
    for (const auto& column : columns)
        ok("column_delete", R"({"id": )" + std::to_string(column["id"].get<std::int64_t>()) + "}");
    // Makes sure no column is left; otherwise an empty first value would prove nothing.
    ASSERT_EQ(ok("doc_info")["columns"], Json::array());
    EXPECT_EQ(ok("results_details", R"({"group": )" + std::to_string(id) + R"(, "offset": 0, "limit": 10})")["rows"][0]
                  ["firstValue"],
              "");
    EXPECT_EQ(ok("results_replies")[0]["firstValue"], "");
}

TEST_F(ResultViews, RepliesOfOneGroupOrOfAllNewestFirst) {
    auto t = add_rows({"Ana", "Bruno"});
    const auto first = add_sending({t[0]});
    const auto second = add_sending({t[1]}, {.apiId = "S2"});
    store_answers(first, Json::array(), Json::array({reply(t[0], "Premier", "2025-03-04 09:00:00")}));
    // The 12:00 reply is stored before the 10:30 one and still comes out first, so the order
    // follows the reply times and not the order of storing.
    store_answers(second, Json::array(),
                  Json::array({reply(t[1], "Deuxième", "2025-03-04 12:00:00"), reply(t[1], "Entre", "2025-03-04 10:30:00")}));
    std::vector<std::string> texts;
    for (const auto& r : ok("results_replies")) texts.push_back(r["message"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"Deuxième", "Entre", "Premier"}));
    Json one = ok("results_replies", R"({"group": )" + std::to_string(first) + "}");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0]["rowId"], row_of[t[0]]);
    EXPECT_EQ(one[0]["firstValue"], "Ana");
}

TEST_F(ResultViews, RowStatusesGiveTheLatestRealStateAndLeaveOutRowsGoneMeanwhile) {
    auto t = add_rows({"Ana", "Bruno", "Chloé"});
    const auto first = add_sending({t[0], t[1]});
    const auto second = add_sending({t[0]}, {.apiId = "S2"});
    const auto test = add_sending({t[1]}, {.apiId = "S3", .kind = "test"});
    // Ana fails here and is delivered in the second sending, so the later state must replace the
    // earlier one.
    store_answers(first, Json::array({status(t[0], "failed", 30), status(t[1], "delivered")}));
    store_answers(second, Json::array({status(t[0], "delivered")}));
    store_answers(test, Json::array({status(t[1], "failed", 30)}));
    EXPECT_EQ(ok("rows_statuses", R"({"ids": []})"), Json::object());
    const auto ana = row_of[t[0]], bruno = row_of[t[1]], chloe = row_of[t[2]];
    // A row that was never sent has no key in the answer, not a null value.
    EXPECT_EQ(ok("rows_statuses", R"({"ids": [)" + std::to_string(chloe) + "]}"), Json::object()) << "never sent";
    ok("rows_delete", R"({"target": {"kind": "ids", "ids": [)" + std::to_string(bruno) + "]}}");
    // The grid asked for the rows it showed before one of them went: the others still get their state.
    Json states = ok("rows_statuses", R"({"ids": [)" + std::to_string(bruno) + ", " + std::to_string(ana) + ", " +
                                          std::to_string(chloe) + "]}");
    // Of the three rows asked for, Bruno's is deleted and Chloé's was never sent, which leaves
    // Ana. The keys are row ids as text, since JSON keys are strings.
    EXPECT_EQ(states, (Json{{std::to_string(ana), "delivered"}}));
}

// A number reads the same on every screen: the statuses, the replies, the grid, the preview, whatever form it was
// typed, sent or answered in.
TEST_F(ResultViews, EveryViewShowsANumberInTheOneInternationalForm) {
    struct Case {
        const char* typed;
        const char* from;  // as the service writes the reply's sender
        const char* shown;
    };
    // A national number, one with the 00 prefix and one with a plus sign, from three countries;
    // the service writes the sender with or without the plus.
    const std::vector<Case> cases = {{"06 12 34 56 78", "33612345678", "+33 6 12 34 56 78"},
                                     {"0032470123456", "+32470123456", "+32 470 12 34 56"},
                                     {"+41 791234567", "41791234567", "+41 79 123 45 67"}};
    Json rows = Json::array();
    // The numbers go in through rows_insert as they were typed, because add_rows makes up its own.
    for (const Case& c : cases) rows.push_back(Json{{"phone", c.typed}});
    const auto ids = ok("rows_insert", Json{{"rows", rows}}.dump())["ids"].get<std::vector<std::int64_t>>();
    ASSERT_EQ(ids.size(), cases.size());
    auto tokens = store::token_of(doc(), ids);
    unlock();
    ASSERT_TRUE(tokens);
    Json grid = ok("view_rows", R"({"offset": 0, "limit": 10})");
    Json replies = Json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string token = (*tokens)[i];
        // add_rows was not used, so phones has no entry for these tokens, and add_sending would
        // record an empty number for them.
        phones[token] = grid[i]["msisdn"];  // the send records the number it sent
        replies.push_back({{"Token", token}, {"From", cases[i].from}, {"Message", "Oui"}, {"ReceivedOn", "2025-03-04 11:00:0" + std::to_string(i)}});
    }
    const auto id = add_sending(*tokens);
    store_answers(id, Json::array(), replies);
    ok("message_set", R"({"message": {"text": "Bonjour"}})");

    Json details = ok("results_details", R"({"group": )" + std::to_string(id) + R"(, "offset": 0, "limit": 10})")["rows"];
    Json answered = ok("results_replies");
    ASSERT_EQ(details.size(), cases.size());
    ASSERT_EQ(answered.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(grid[i]["display"], c.shown) << c.typed;
        EXPECT_EQ(details[i]["display"], c.shown) << c.typed;
        // The reply times rise with i, 11:00:00 to 11:00:02, and the newest is listed first, so
        // case 0 is found at index 2.
        EXPECT_EQ(answered[cases.size() - 1 - i]["display"], c.shown) << c.from;
        EXPECT_EQ(ok("message_preview", R"({"index": )" + std::to_string(i) + "}")["display"], c.shown) << c.typed;
    }
    // The keys that other readers rely on stay as they were.
    EXPECT_EQ(details[1]["phone"], "32470123456");
    // The sender is kept as the service wrote it, plus sign included, while the phone above is
    // bare digits although it was typed with 00.
    EXPECT_EQ(answered[1]["fromNumber"], "+32470123456");
}

TEST_F(ResultViews, EveryViewNeedsAnOpenCampaignAndItsArguments) {
    ok("doc_close");
    for (const char* name : {"results_groups", "results_replies", "rows_statuses", "results_details", "results_refresh"}) {
        // Two of the views have required arguments. Each call gets valid ones, so the error can
        // come only from the missing campaign.
        const std::string args = std::string(name) == "rows_statuses"     ? R"({"ids": []})"
                                 : std::string(name) == "results_details" ? R"({"group": 1, "offset": 0, "limit": 1})"
                                                                          : "{}";
        EXPECT_EQ(err(name, args), "Aucune campagne ouverte.") << name;
    }
    // The campaign is still closed, so wrong arguments are reported first. A bare null is refused
    // as the arguments of results_replies, although a null group inside an object is accepted.
    for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
             {"results_details", R"({"group": 1})"}, {"rows_statuses", R"({"ids": "1"})"},
             {"results_replies", R"({"group": "x"})"}, {"results_replies", "null"}})
        EXPECT_TRUE(err(name, args).starts_with("Paramètres invalides : ")) << name << " " << args;
}

}  // namespace
}  // namespace tolvix
