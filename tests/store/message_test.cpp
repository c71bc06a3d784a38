/*
 * Checks what a campaign stores besides its recipients: the message, JSON settings, filters,
 * metadata, highlight labels and test numbers. Values go in through the store functions or raw SQL
 * and are read back through the store or straight from the tables, which shows both the cleaned
 * value and its exact stored form. Several cases compare SQLite's count of changed rows to prove
 * that saving an equal value writes nothing. The error texts expected are the French ones, which
 * the fixture selects.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "store/message.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

class MessageAndSettings : public test::CampaignFixture {
protected:
    void SetUp() override {
        CampaignFixture::SetUp();
        i18n::set_english(false);
    }
    // Gives the first column of the first row, or nullopt when that column is NULL. The query has
    // to yield a row, since a failed EXPECT does not stop the read that follows.
    std::optional<std::string> stored_text(const std::string& sqlText) {
        auto stmt = doc.conn.prepare(sqlText);
        EXPECT_TRUE(stmt && *stmt->step());
        return stmt->optional_text(0);
    }
};

TEST_F(MessageAndSettings, NewCampaignHasTheDefaultMessage) {
    auto m = store::get_message(doc);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, Message{});
}

TEST_F(MessageAndSettings, SameMessageTwiceWritesOnce) {
    Message m;
    // Both a CR LF pair and a lone CR are stored as a single LF.
    m.text = "Bonjour\r\n{{prenom}}\r";
    ASSERT_TRUE(store::set_message(doc, m));
    EXPECT_EQ(store::get_message(doc)->text, "Bonjour\n{{prenom}}\n");
    auto firstStamp = stored_text("SELECT updated_at FROM message");
    ASSERT_TRUE(firstStamp);
    // The message m still holds its CR characters, so the comparison that avoids the second write
    // must work on the cleaned text. The change count would reveal a rewrite even if both
    // timestamps happened to be equal.
    auto changes = doc.conn.total_changes();
    ASSERT_TRUE(store::set_message(doc, m));
    EXPECT_EQ(doc.conn.total_changes(), changes);
    EXPECT_EQ(stored_text("SELECT updated_at FROM message"), firstStamp);
}

TEST_F(MessageAndSettings, SenderAndReplyRules) {
    Message blank;
    // A sender of spaces is stored as no sender, and replies stay allowed.
    blank.sender = "   ";
    blank.allowReply = true;
    ASSERT_TRUE(store::set_message(doc, blank));
    auto stored = store::get_message(doc);
    EXPECT_EQ(stored->sender, std::nullopt);
    EXPECT_TRUE(stored->allowReply);

    Message custom;
    // The sender is trimmed, and having one turns allowReply off even though the caller asked for
    // it.
    custom.sender = " SHOP ";
    custom.allowReply = true;
    custom.vocalization = false;
    ASSERT_TRUE(store::set_message(doc, custom));
    stored = store::get_message(doc);
    EXPECT_EQ(stored->sender, "SHOP");
    EXPECT_FALSE(stored->allowReply);
    EXPECT_FALSE(stored->vocalization);
}

TEST_F(MessageAndSettings, UnknownEncodingOrStrategyWritesNothing) {
    Message m;
    m.text = "x";
    m.encoding = "GSM";
    EXPECT_EQ(store::set_message(doc, m).error(), "Encodage inconnu.");
    // Encoding names are case-sensitive. With a valid one in place, the strategy is the only thing
    // left to refuse.
    m.encoding = "gsm";
    m.strategy = "promo";
    EXPECT_EQ(store::set_message(doc, m).error(), "Stratégie d'envoi inconnue.");
    EXPECT_EQ(store::get_message(doc)->text, "");
}

TEST_F(MessageAndSettings, SettingsRoundTripAsSortedCompactJson) {
    // The outer result reports failure and the inner optional reports absence, so a key that was
    // never set is a success without a value.
    EXPECT_EQ(*store::get_setting(doc, "never"), std::nullopt);
    records::Json value = {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
    ASSERT_TRUE(store::set_setting(doc, "k", value));
    // Keys are sorted at both levels and no spaces are written, so z comes last although it was
    // given first.
    EXPECT_EQ(stored_text("SELECT value FROM settings WHERE key = 'k'"), R"({"a":{"b":null,"y":true},"z":1})");
    EXPECT_EQ(**store::get_setting(doc, "k"), value);

    // Text that does not parse reads as an absent setting and not as an error.
    sql("INSERT INTO settings VALUES ('broken', '{not json')");
    EXPECT_EQ(*store::get_setting(doc, "broken"), std::nullopt);
}

TEST_F(MessageAndSettings, EqualValuesAreNotWrittenButKindsCount) {
    ASSERT_TRUE(store::set_setting(doc, "n", records::Json(1)));
    auto changes = doc.conn.total_changes();
    ASSERT_TRUE(store::set_setting(doc, "n", records::Json(1)));
    // A parsed 1 and a 1 built in code count as equal, even if the JSON library holds one as
    // unsigned and the other as signed.
    ASSERT_TRUE(store::set_setting(doc, "n", records::Json::parse("1")));
    EXPECT_EQ(doc.conn.total_changes(), changes);
    // An integer and a floating-point number are different kinds, so 1.0 replaces 1 and exactly
    // one row changes.
    ASSERT_TRUE(store::set_setting(doc, "n", records::Json(1.0)));
    EXPECT_EQ(doc.conn.total_changes(), changes + 1);
    EXPECT_EQ(stored_text("SELECT value FROM settings WHERE key = 'n'"), "1.0");
}

TEST(SameJson, ComparesKindsAndMembers) {
    using J = records::Json;
    EXPECT_TRUE(store::same_json(J::parse(R"({"a":[1,"x",null]})"), J{{"a", {1, "x", nullptr}}}));
    EXPECT_FALSE(store::same_json(J(1), J(1.0)));
    // This number is 2^64 - 1, whose 64 bits are those of -1, so a comparison after a plain cast
    // would call them equal.
    EXPECT_FALSE(store::same_json(J(-1), J::parse("18446744073709551615")));
    EXPECT_FALSE(store::same_json(J::parse(R"({"a":1})"), J::parse(R"({"b":1})")));
    EXPECT_FALSE(store::same_json(J::array({1, 2}), J::array({2, 1})));
    EXPECT_FALSE(store::same_json(J("1"), J(1)));
}

TEST_F(MessageAndSettings, FiltersFallBackToTheDefault) {
    EXPECT_EQ(*store::get_filters(doc), Filters{});
    // One field of the wrong type sends the whole set of filters back to the default.
    sql(R"(INSERT INTO settings VALUES ('filters', '{"limit":"ten"}'))");
    EXPECT_EQ(*store::get_filters(doc), Filters{});
    sql(R"(UPDATE settings SET value = '{"limit":50,"colors":[2],"rules":[{"field":"c1","op":"equals","value":"x"}]}' WHERE key = 'filters')");
    auto read = store::get_filters(doc);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->limit, 50);
    EXPECT_EQ(read->colors, std::vector<std::int64_t>{2});
    ASSERT_EQ(read->rules.size(), 1u);
}

TEST_F(MessageAndSettings, MetaHighlightLabelsAndTestNumbers) {
    ASSERT_TRUE(store::set_meta(doc, "legacy_user", "a"));
    ASSERT_TRUE(store::set_meta(doc, "legacy_user", "b"));
    EXPECT_EQ(stored_text("SELECT value FROM meta WHERE key = 'legacy_user'"), "b");

    ASSERT_TRUE(store::set_highlight_label(doc, 3, "  VIP "));
    EXPECT_EQ((*store::list_highlight_labels(doc))[3], "VIP");
    // Setting a blank label removes the entry, so the list becomes empty.
    ASSERT_TRUE(store::set_highlight_label(doc, 3, "   "));
    EXPECT_TRUE(store::list_highlight_labels(doc)->empty());
    // Highlight 11 falls outside what the table's CHECK constraint accepts, and SQLite's own
    // message follows the French prefix.
    auto refused = store::set_highlight_label(doc, 11, "x");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Erreur du fichier de campagne : CHECK constraint failed"))
        << refused.error();

    // Numbers are trimmed before they are compared. The four given over two calls leave two rows,
    // as repeats are dropped both within a call and against the table.
    ASSERT_TRUE(store::add_test_numbers(doc, {" 0612345678 ", "0612345678"}));
    ASSERT_TRUE(store::add_test_numbers(doc, {"0612345678", "0699999999"}));
    EXPECT_EQ(scalar("SELECT count(*) FROM test_numbers"), 2);
}

TEST_F(MessageAndSettings, FailedTestNumberInsertLeavesTheTableAsItWas) {
    ASSERT_TRUE(store::add_test_numbers(doc, {"0611111111"}));
    // The trigger lets the first number in and stops the second. RAISE(ABORT) undoes just the
    // failing statement and leaves an open transaction open, so the store has to roll back itself.
    sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON test_numbers WHEN NEW.phone = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto failed = store::add_test_numbers(doc, {"0622222222", "bad"});
    ASSERT_FALSE(failed);
    // A transaction left open here would make the next BEGIN on this connection fail.
    EXPECT_FALSE(doc.conn.in_transaction());
    EXPECT_EQ(scalar("SELECT count(*) FROM test_numbers"), 1);
}

}  // namespace
}  // namespace tolvix
