// The message editor's operations through the front: the message and settings, the personalisation functions,
// the count of the rows a condition selects, the preview of one row and the SMS count while typing.
#include <string>

#include "rows_fixture.h"
#include "store/doc_state.h"

namespace tolvix::test {
namespace {

using api::Json;

class MessageOps : public RowsFixture {
protected:
    // Reads the settings table directly, to see what was stored and not what an operation makes of
    // it. A missing key gives the text "null", hence a JSON null.
    Json setting(const std::string& key) {
        return *records::parse_json(value("SELECT value FROM settings WHERE key = '" + key + "'").value_or("null"));
    }
    Json analyze(const std::string& text, const std::string& encoding) {
        return ok("sms_analyze", Json{{"text", text}, {"encoding", encoding}}.dump());
    }
};

TEST_F(MessageOps, MessageIsStoredNormalisedAndAnsweredWithTheSummary) {
    // The Windows line end becomes "\n" and a sender of blanks becomes null.
    Json info = ok("message_set", R"({"message": {"text": "a\r\nb", "sender": "  ", "strategy": "notification"}})");
    EXPECT_EQ(info["message"]["text"], "a\nb");
    EXPECT_TRUE(info["message"]["sender"].is_null());
    EXPECT_EQ(info["message"]["strategy"], "notification");
    EXPECT_EQ(info["message"]["encoding"], "auto");  // missing keys take the defaults
    EXPECT_EQ(ok("doc_info")["message"], info["message"]);
    // One bad member refuses the whole message: the text "x" sent with it is not stored either.
    EXPECT_EQ(err("message_set", R"({"message": {"text": "x", "encoding": "utf8"}})"), "Encodage inconnu.");
    EXPECT_EQ(ok("doc_info")["message"]["text"], "a\nb");
}

TEST_F(MessageOps, SettingsAreStoredAsGivenAndUnreadableFunctionsReadAsNone) {
    // setting_set does not check the shape of a value: a string is accepted for "batches", and an
    // object for "functions", which functions_get then reads as an empty list.
    ok("setting_set", R"({"key": "batches", "value": "pas un objet"})");
    EXPECT_EQ(setting("batches"), "pas un objet");
    ok("setting_set", R"({"key": "functions", "value": {"name": "Statut"}})");
    EXPECT_EQ(ok("functions_get"), Json::array());
}

TEST_F(MessageOps, FunctionsComeBackAsStoredWithTheLegacyConditionOnlyWhenThereIsOne) {
    const std::string c = "c" + std::to_string(name);
    // Stored through setting_set to put the list in raw form, with a rule key made of "c" and the
    // column's id. The first entry leaves out "any", which reads back as false.
    ok("setting_set", R"({"key": "functions", "value": [
        {"name": "Statut", "rules": [{"field": ")" + c + R"(", "op": "equals", "value": "A"}], "ifTrue": "oui"},
        {"name": "Ancien", "ifFalse": "non", "legacyCondition": "[Nom] = 'A'"}]})");
    // functions_get takes no arguments; the array passed here is ignored.
    Json list = ok("functions_get", "[1, 2]");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].contains("legacyCondition"));
    EXPECT_EQ(list[0]["rules"][0]["value"], "A");
    EXPECT_EQ(list[0]["any"], false);
    EXPECT_EQ(list[1]["legacyCondition"], "[Nom] = 'A'");

    // A refused list leaves the stored one alone.
    EXPECT_EQ(err("functions_set", R"({"functions": [{"name": "Nom"}]})"),
              "La fonction «\u00A0Nom\u00A0» porte le nom de la colonne «\u00A0Nom\u00A0» (majuscules, accents et ponctuation ne "
              "comptent pas).");
    EXPECT_EQ(ok("functions_get"), list);
    // The accepted list replaces the stored one, and the name loses its outer blanks: the first
    // entry is now "Civilité", no longer "Statut".
    Json info = ok("functions_set", R"({"functions": [{"name": " Civilité ", "ifTrue": "Mme"}]})");
    EXPECT_TRUE(info.contains("columns"));
    EXPECT_EQ(ok("functions_get")[0]["name"], "Civilité");
}

TEST_F(MessageOps, CountWithoutRulesCountsEveryRecipient) {
    const auto ids = insert({"0612345678", "0698765432", "0611111111"});
    // One row of three gets "Martin". The rule looks for "martin" and finds it, so the comparison
    // ignores case; with no rules the count is 3.
    ok("row_update", Json{{"id", ids[0]}, {"field", {{"kind", "column"}, {"id", name}}}, {"value", "Martin"}}.dump());
    EXPECT_EQ(ok("functions_count", R"({"rules": [], "any": false})"), 3);
    const std::string rule = R"({"field": "c)" + std::to_string(name) + R"(", "op": "equals", "value": "martin"})";
    EXPECT_EQ(ok("functions_count", R"({"rules": [)" + rule + "]}"), 1);
}

TEST_F(MessageOps, PreviewIsNullOnAnEmptyViewAndClampsItsIndex) {
    // With no row to show, the answer is null and not an error.
    EXPECT_EQ(ok("message_preview", R"({"index": 0})"), nullptr);
    insert({"0612345678", "0698765432", "+32 470 12 34 56"});
    ok("message_set", R"({"message": {"text": "Bonjour {{Inconnu}}", "sender": "Boutique"}})");
    // Index 1000 over three rows falls back to the last one, 2; the Belgian number proves that the
    // row shown is that one.
    Json shown = ok("message_preview", R"({"index": 1000})");
    EXPECT_EQ(shown["index"], 2);
    EXPECT_EQ(shown["total"], 3);
    EXPECT_EQ(shown["msisdn"], "32470123456");
    // An unknown placeholder stays in the text as typed and is also listed under "unknown". The
    // stop line follows on a line of its own, and the test leaves its ending open.
    EXPECT_TRUE(shown["text"].get<std::string>().starts_with("Bonjour {{Inconnu}}\nSTOP: "));
    EXPECT_EQ(shown["unknown"], Json::array({"Inconnu"}));
    EXPECT_EQ(shown["sender"], "Boutique");
    EXPECT_TRUE(shown["analysis"]["gsmParts"].is_null());
    EXPECT_EQ(shown["analysis"]["encoding"], "gsm");
}

TEST_F(MessageOps, SmsCountByModeAndLength) {
    struct Case {
        std::string text, encoding;
        Json expect;  // the members checked
    };
    const std::string a160(160, 'a');
    // 160 characters fill one SMS, but split messages hold 153 each: 161 gives 153 + 8, so the
    // last part has 8 and 145 remain. "€" takes two places in the GSM alphabet, hence 4 for "5 €".
    // "\r\n" counts as one character, hence 3 for "a\r\nb".
    const Case cases[] = {
        {"", "auto", {{"encoding", "gsm"}, {"chars", 0}, {"parts", 0}, {"remaining", 160}, {"lastPart", 0},
                      {"gsmParts", nullptr}}},
        {a160, "auto", {{"parts", 1}, {"remaining", 0}}},
        {a160 + "a", "auto", {{"parts", 2}, {"lastPart", 8}, {"remaining", 145}}},
        {"5 €", "gsm", {{"encoding", "gsm"}, {"chars", 4}}},
        {"Hi ☺", "gsm", {{"encoding", "gsm"}, {"recommendAuto", true}, {"nonGsm", {"☺"}}}},
        {"Hi ☺", "auto", {{"encoding", "unicode"}, {"recommendAuto", false}, {"gsmParts", 1}}},
        // Only "unicode" exactly forces Unicode.
        {"Hi", "Unicode", {{"encoding", "gsm"}, {"perSms", 160}}},
        {"Hi", "unicode", {{"encoding", "unicode"}, {"perSms", 70}}},
        {"a\r\nb", "auto", {{"chars", 3}}},
    };
    for (const auto& c : cases) {
        Json got = analyze(c.text, c.encoding);
        // Checks the members a case names and ignores the others, so a case can stay short.
        for (const auto& [key, want] : c.expect.items())
            EXPECT_EQ(got["analysis"][key], want) << c.text << " / " << c.encoding << ": " << key;
    }
    // The "gsm" member holds the text as GSM could carry it, whatever the encoding chosen: curly
    // quotes turn straight, "Ç" and "à" stay, and "☺" is dropped, leaving the blank before it.
    EXPECT_EQ(analyze("“Çà” va ☺", "auto")["gsm"], "\"Çà\" va ");
    EXPECT_EQ(analyze("a\r\nb", "gsm")["gsm"], "a\nb");
}

TEST_F(MessageOps, SmsCountAnswersWithoutACampaignAndWhileTheCampaignIsHeld) {
    {
        // Held by another worker: the count must not wait for it.
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard);
        EXPECT_EQ(analyze("abc", "auto")["analysis"]["chars"], 3);
    }
    ok("doc_close");
    EXPECT_EQ(analyze("abc", "auto")["analysis"]["chars"], 3);
    // The operations that read the campaign do refuse once it is closed, in contrast with the
    // count above.
    EXPECT_EQ(err("message_preview", R"({"index": 0})"), "Aucune campagne ouverte.");
    EXPECT_EQ(err("functions_get"), "Aucune campagne ouverte.");
}

}  // namespace
}  // namespace tolvix::test
