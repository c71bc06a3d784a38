// The summary of the open campaign, built on real campaign files.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "ops/core/summary.h"
#include "ops_fixture.h"

namespace tolvix {
namespace {

class SummaryTest : public test::OpsFixture {
protected:
    // Runs SQL straight on the open campaign's connection, beside the operations. ASSERT_ returns
    // only from this helper, so after a failed statement the calling test records the failure and
    // goes on.
    void sql(const std::string& text) {
        auto doc = api::open_doc(call);
        ASSERT_TRUE(doc) << doc.error();
        auto done = (*doc)->conn.exec(text);
        ASSERT_TRUE(done) << done.error();
    }
    // Uses EXPECT_ because a fatal assertion needs a function returning void. A failed summary is
    // recorded as a test failure and comes back as a null Json.
    api::Json summary() {
        auto doc = api::open_doc(call);
        EXPECT_TRUE(doc) << doc.error();
        auto json = api::summary_json(**doc);
        EXPECT_TRUE(json) << json.error();
        return json ? api::Json(*json) : api::Json();
    }
};

TEST_F(SummaryTest, NewCampaign) {
    auto info = ok("doc_new");
    EXPECT_EQ(info["fileName"], "Sans titre.tolvix");
    EXPECT_EQ(info["path"], nullptr);
    EXPECT_EQ(info["suggestedPath"], nullptr);
    EXPECT_EQ(info["dirty"], false);
    EXPECT_EQ(info["undo"], nullptr);
    EXPECT_EQ(info["redo"], nullptr);
    EXPECT_EQ(info["hasSendings"], false);
    EXPECT_EQ(info["listSource"], nullptr);
    EXPECT_EQ(info["warning"], nullptr);
    EXPECT_EQ(info["counts"]["total"], 0);
    EXPECT_EQ(info["functions"], api::Json::array());
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas. An
    // array compares in order, so the order of the fields is checked too.
    EXPECT_EQ(info["dateFields"], (api::Json{"Date d'envoi", "Date d'envoi en lettres", "Heure d'envoi",
                                             "Jour d'envoi", "Mois d'envoi", "Année d'envoi"}));
    // Seventeen is the twelve keys read above plus five others, so a key added to the summary has
    // to be counted here as well.
    EXPECT_EQ(info.size(), 17u);
}

TEST_F(SummaryTest, TheWarningIsShownOnce) {
    ok("doc_new");
    {
        // The inner block ends this handle before summary() opens the document for itself.
        auto doc = api::open_doc(call);
        ASSERT_TRUE(doc);
        (*doc)->lock_warning = "Ce fichier semble déjà ouvert par quelqu'un.";
    }
    // Reading the summary uses the warning up: the first call returns it and the second gives
    // null. A call to summary() added before this line would make the test fail.
    EXPECT_EQ(summary()["warning"], "Ce fichier semble déjà ouvert par quelqu'un.");
    EXPECT_EQ(summary()["warning"], nullptr);
}

TEST_F(SummaryTest, HighlightLabelsSendingsFunctionsAndTheListSource) {
    ok("doc_new");
    sql("INSERT INTO highlight_labels (code, label) VALUES (1, 'VIP'), (10, 'Relance')");
    sql("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) "
        "VALUES ('t1', '0612345678', '33612345678', 'FR', 1, '', ''), ('t2', '0612345679', '33612345679', 'FR', 1, '', '')");
    // A test sending, and a real one whose only accepted recipient is gone.
    sql("INSERT INTO sendings (id, kind, campaign_name, status, requested_at, nb_requested) VALUES "
        "(1, 'test', 'c', 'sent', '2025-01-01T00:00:00Z', 1), (2, 'real', 'c', 'sent', '2025-01-02T00:00:00Z', 2)");
    // None of the three rows counts as a sending. The first belongs to a test, the second has a
    // token no recipient carries, and the third has a known recipient but the result 'invalid'.
    sql("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (1, 't1', '0612345678', 'ok'), "
        "(2, 'gone', '0600000000', 'ok'), (2, 't2', '0612345679', 'invalid')");
    sql("INSERT INTO settings (key, value) VALUES ('functions', '[{\"name\": \"Civilité\", \"rules\": [], \"any\": false, "
        "\"ifTrue\": \"M.\", \"ifFalse\": \"Mme\"}]'), ('listSource', '{\"label\": \"clients.csv\", \"origin\": "
        "{\"kind\": \"connector\", \"command\": \"import_stage_list\", \"args\": {}, "
        "\"connector\": \"list\", \"secrets\": []}, \"mapping\": [], \"removeMissing\": false, "
        "\"linkedAt\": \"2025-03-01T08:00:00Z\"}')");
    auto info = summary();
    // The numeric codes become text keys, so code 10 is found under "10".
    EXPECT_EQ(info["highlightLabels"], (api::Json{{"1", "VIP"}, {"10", "Relance"}}));
    EXPECT_EQ(info["hasSendings"], false);
    EXPECT_EQ(info["functions"], api::Json{"Civilité"});
    // Just the label and the link date come from the stored text. It holds no lastSync, which
    // therefore shows as null, and the origin with its command stays out of the summary.
    EXPECT_EQ(info["listSource"], (api::Json{{"label", "clients.csv"}, {"lastSync", nullptr},
                                             {"linkedAt", "2025-03-01T08:00:00Z"}}));
    // This row meets all three conditions at once: a real sending, an accepted result and a
    // recipient still in the campaign.
    sql("INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (2, 't1', '0612345678', 'ok')");
    EXPECT_EQ(summary()["hasSendings"], true);
    // A stored list that is no list of functions shows none rather than breaking every summary.
    sql("UPDATE settings SET value = '{\"not\": \"a list\"}' WHERE key = 'functions'");
    EXPECT_EQ(summary()["functions"], api::Json::array());
}

TEST_F(SummaryTest, LabelsAndDateFieldsFollowTheInterfaceLanguage) {
    ok("doc_new");
    ok("row_add");
    i18n::set_english(true);
    auto info = summary();
    // The language is set outside the fixture, so it is put back to French before anything is
    // compared.
    i18n::set_english(false);
    // The row was added while the interface was French, so the undo label is worded when the
    // summary is read, not when the change is made.
    EXPECT_EQ(info["undo"], "adding a recipient");
    EXPECT_EQ(info["fileName"], "Untitled.tolvix");
    EXPECT_EQ(info["dateFields"][0], "Send date");
    EXPECT_EQ(info["dateFields"][5], "Send year");
}

}  // namespace
}  // namespace tolvix
