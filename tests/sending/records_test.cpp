// The campaign's record of its sendings: rows of a send and their replies, the listing, the test numbers, the
// kept copy of the settings and the name the sendings are made under.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "i18n/time_zone.h"
#include "records/json_text.h"
#include "sending/records.h"
#include "store/message.h"
#include "store_fixture.h"

namespace tolvix::test {
namespace {

using namespace std::chrono;

// Gives the tests short ways to add a row, read the listing and read a setting, each on the
// fixture's campaign document.
class SendingRecords : public CampaignFixture {
protected:
    // Adds one real request of 1000 recipients, as batch index of count. Without a group the row
    // starts a new send, and the id returned is what the send's later rows pass as their group. A
    // failure is recorded and gives -1.
    std::int64_t insert(std::optional<std::int64_t> group, std::int64_t index, std::int64_t count,
                        std::optional<std::string> scheduled = std::nullopt) {
        auto id = sending::insert_sending(doc, group, "real", "Campagne - 04.03.2025 10h00", "2025-03-04T09:00:00Z",
                                          scheduled, 1000, index, count, R"({"text":"x"})");
        EXPECT_TRUE(id) << id.error();
        return id ? *id : -1;
    }
    std::vector<SendingRecord> listed() {
        auto list = sending::list_sendings(doc);
        EXPECT_TRUE(list) << list.error();
        return list ? *list : std::vector<SendingRecord>{};
    }
    // Returns the stored JSON as text, so a text setting comes back with its quotes. A missing
    // setting and a failed read both give an empty string.
    std::string setting(const std::string& key) {
        auto stored = store::get_setting(doc, key);
        return stored && *stored ? records::to_text(**stored) : "";
    }
};

TEST_F(SendingRecords, RequestsOfOneSendShareTheFirstRowAsGroupAndStartPending) {
    // The first request has no group to name yet; its own id becomes the group of the two that
    // follow.
    const auto first = insert(std::nullopt, 1, 3);
    insert(first, 2, 3);
    insert(first, 3, 3, "2025-03-04T11:00:00+01:00");
    auto list = listed();
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = list[2 - i];  // newest first
        EXPECT_EQ(row.id, first + static_cast<std::int64_t>(i));
        EXPECT_EQ(row.groupId, first);
        EXPECT_EQ(row.batchIndex, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(row.batchCount, 3);
        EXPECT_EQ(row.status, "pending");
        EXPECT_EQ(row.nbRequested, 1000);
        // The count of accepted recipients stays unset, not zero, until a result is recorded.
        EXPECT_FALSE(row.nbOk);
    }
    EXPECT_EQ(list[0].scheduledFor, "2025-03-04T11:00:00+01:00");
    EXPECT_FALSE(list[1].scheduledFor);
    EXPECT_EQ(scalar("SELECT count(*) FROM sendings WHERE snapshot = '{\"text\":\"x\"}'"), 3);
}

// A row stored without a group or batch figures must still be listed, with its own id standing in
// for the group so that grouping by it works.
TEST_F(SendingRecords, ARowWithoutGroupListsItselfAsGroup) {
    const auto id = add_sending("legacy", "sent");
    auto list = listed();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].groupId, id);
    EXPECT_FALSE(list[0].batchIndex);
    EXPECT_FALSE(list[0].totalCost);
}

// An error comes first, even when the service gave a sending id. Without an error, a missing id
// means "empty", scheduled or not, and only then does the schedule choose between "scheduled" and
// "sent".
TEST_F(SendingRecords, TheResultDecidesTheStatus) {
    struct Case {
        std::optional<std::string> sending_id, error;
        bool scheduled;
        std::string status;
    };
    const sending::RecipientResult one{"t1", "33612345678", std::nullopt, 0.07};
    for (const auto& c : {Case{"S1", std::nullopt, false, "sent"}, Case{"S1", std::nullopt, true, "scheduled"},
                          Case{std::nullopt, std::nullopt, false, "empty"}, Case{std::nullopt, std::nullopt, true, "empty"},
                          Case{"S1", "Erreur réseau", true, "error"}}) {
        // Each case adds a new row, and the listing starts with the newest, so front() is the row
        // just recorded.
        const auto id = insert(std::nullopt, 1, 1);
        sending::SendResult result;
        result.accepted = {one};
        result.sendingId = c.sending_id;
        result.error = c.error;
        result.totalCost = 0.07;
        ASSERT_TRUE(sending::record_result(doc, id, result, c.scheduled));
        const auto row = listed().front();
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.apiSendingId, c.sending_id);
        EXPECT_EQ(row.error, c.error);
        // The counts and the cost come from the result itself and are kept whatever the status,
        // "error" and "empty" included.
        EXPECT_EQ(row.nbOk, 1);
        EXPECT_EQ(row.totalCost, 0.07);
    }
}

// The result lists four entries for three tokens, as t1 is both accepted and filtered. The
// counters follow the lists, 1, 1 and 2, while the recipients table keeps one row per token and
// the accepted entry wins, with its cost.
TEST_F(SendingRecords, ATokenListedTwiceIsStoredOnceAsAcceptedButCountedInBoth) {
    const auto id = insert(std::nullopt, 1, 1);
    sending::SendResult result;
    result.sendingId = "S1";
    result.accepted = {{"t1", "33612345678", std::nullopt, 0.07}};
    result.invalid = {{"t2", "123", std::nullopt, std::nullopt}};
    result.filtered = {{"t1", "33612345678", "stop", std::nullopt}, {"t3", "33698765432", "stop", std::nullopt}};
    ASSERT_TRUE(sending::record_result(doc, id, result, false));
    const auto row = listed().front();
    EXPECT_EQ(row.nbOk, 1);
    EXPECT_EQ(row.nbInvalid, 1);
    EXPECT_EQ(row.nbFiltered, 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM sending_recipients"), 3);
    EXPECT_EQ(scalar("SELECT count(*) FROM sending_recipients WHERE token = 't1' AND result = 'ok' AND cost = 0.07"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM sending_recipients WHERE token = 't3' AND reason = 'stop'"), 1);

    // Deleting a sending must take its recipients with it, or their rows would be left pointing at
    // nothing.
    ASSERT_TRUE(sending::delete_sending(doc, id));
    EXPECT_EQ(scalar("SELECT count(*) FROM sending_recipients"), 0);
}

TEST_F(SendingRecords, TestNumbersAreStoredTrimmedOnceInOrderAndAnUnchangedListWritesNothing) {
    // Trimming comes before the comparison, so the first and last entries are the same number and
    // the first position is kept. Blank entries are dropped.
    ASSERT_TRUE(sending::set_test_numbers(doc, {"  0698765432 ", "", " ", "0612345678", "0698765432"}));
    EXPECT_EQ(*sending::list_test_numbers(doc), (std::vector<std::string>{"0698765432", "0612345678"}));
    // The connection's running count of changed rows would also move if the list were deleted and
    // written again unchanged.
    const auto changes = doc.conn.total_changes();
    ASSERT_TRUE(sending::set_test_numbers(doc, {"0698765432", "0612345678"}));
    EXPECT_EQ(doc.conn.total_changes(), changes);
    // Numbers are kept as typed, inner spaces and plus sign included, without being checked or
    // normalised.
    ASSERT_TRUE(sending::set_test_numbers(doc, {"+33 6 12"}));
    EXPECT_EQ(*sending::list_test_numbers(doc), (std::vector<std::string>{"+33 6 12"}));
    ASSERT_TRUE(sending::set_test_numbers(doc, {}));
    EXPECT_TRUE(sending::list_test_numbers(doc)->empty());
}

TEST_F(SendingRecords, SnapshotHoldsTheBatchesOnlyForTwoOrMore) {
    Message message;
    message.text = "Bonjour {{nom}}";
    Filters filters;
    filters.colors = {2};
    const Batches batches{true, 500, 30};
    // With a single batch the settings are left out even though batches are on. The comparison is
    // on the exact text, so it also fixes the order of the keys and the null written for a missing
    // sender or limit.
    EXPECT_EQ(*sending::snapshot(message, filters, batches, 1),
              R"({"allowReply":false,"encoding":"auto","filters":{"allowDuplicates":false,"any":false,"colorNone":false,)"
              R"("colors":[2],"limit":null,"rules":[]},"sender":null,"strategy":"commercial","text":"Bonjour {{nom}}",)"
              R"("vocalization":true})");
    message.sender = "Boutique";
    auto two = records::parse_json(*sending::snapshot(message, filters, batches, 2));
    EXPECT_EQ((*two)["batches"], (records::Json{{"enabled", true}, {"size", 500}, {"intervalMinutes", 30}}));
    EXPECT_EQ((*two)["sender"], "Boutique");
}

TEST_F(SendingRecords, CampaignNameIsStoredOnceDatedAndReusedUntilTheSettingGoes) {
    // The date in the name is local time: 08:05 UTC on 14 March is 09:05 in Paris, still on winter
    // time.
    i18n::set_time_zone("Europe/Paris");
    const auto now = sys_days{year{2025} / 3 / 14} + hours{8} + minutes{5};
    auto first = sending::campaign_name(doc, "  Soldes ", now);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "Soldes - 14.03.2025 09h05");
    EXPECT_EQ(setting("campaignName"), "\"Soldes - 14.03.2025 09h05\"");
    // A day later and with another base name, the stored name still wins, so all sendings of a
    // campaign go out under one name.
    EXPECT_EQ(*sending::campaign_name(doc, "Autre", now + hours{24}), "Soldes - 14.03.2025 09h05");

    // Without the setting, the latest accepted real sending names the next; of equal times the older row wins.
    sql("DELETE FROM settings");
    // The two later rows must be passed over, one because it has no sending id and the other
    // because it is a test. The first two share the same time.
    sql("INSERT INTO sendings (kind, campaign_name, status, requested_at, nb_requested, api_sending_id) VALUES "
        "('real', 'Ancienne', 'sent', '2025-03-10T09:00:00Z', 1, 'S1'), "
        "('real', 'Jumelle', 'sent', '2025-03-10T09:00:00Z', 1, 'S2'), "
        "('real', 'Refusée', 'empty', '2025-03-12T09:00:00Z', 1, NULL), "
        "('test', 'Essai', 'sent', '2025-03-13T09:00:00Z', 1, 'S3')");
    EXPECT_EQ(*sending::campaign_name(doc, "Autre", now), "Ancienne");
    // The name taken from a past sending is stored as well, so the next call finds it in the
    // settings.
    EXPECT_EQ(setting("campaignName"), "\"Ancienne\"");

    // A blank or non-text setting counts as none.
    sql("DELETE FROM sendings");
    for (const char* stored : {"\"   \"", "42"}) {
        // The update relies on the row that the previous call to campaign_name stored.
        sql(std::string("UPDATE settings SET value = '") + stored + "' WHERE key = 'campaignName'");
        EXPECT_EQ(*sending::campaign_name(doc, "Base", now), "Base - 14.03.2025 09h05") << stored;
    }
    // The time zone is not tied to the document, so it is put back for the tests that run
    // afterwards.
    i18n::set_time_zone(std::nullopt);
}

TEST(DatedName, TheWholeNameCountsAtMostOneHundredCharacters) {
    // The suffix has 16 characters and the separator 3, which leaves 81 of the 100 for the base
    // name.
    const std::string suffix = "14.03.2025 09h05";
    EXPECT_EQ(sending::dated_name(std::string(120, 'a'), suffix), std::string(81, 'a') + " - " + suffix);
    // Characters, not bytes: "é" is one.
    auto accented = sending::dated_name(std::string(40, 'x') + std::string(60, ' ') + "é", suffix);
    EXPECT_EQ(accented, std::string(40, 'x') + " - " + suffix);  // the cut ends in spaces, which go
    std::string e120;
    for (int i = 0; i < 120; ++i) e120 += "é";
    auto name = sending::dated_name(e120, suffix);
    // size() counts bytes, and each "é" takes two in UTF-8: 162 + 3 + 16 = 181 bytes for 100
    // characters.
    EXPECT_EQ(name.size(), 81u * 2 + 3 + suffix.size());
    // A suffix of 98 characters and the separator leave no room, so the base name disappears and
    // the suffix stays whole. The room must not go below zero here.
    EXPECT_EQ(sending::dated_name("Base", std::string(98, 's')), " - " + std::string(98, 's'));
    EXPECT_EQ(sending::dated_name("", "x"), " - x");
}

}  // namespace
}  // namespace tolvix::test
