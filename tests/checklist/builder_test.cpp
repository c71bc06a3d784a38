// The check list's rules on plain contexts: each rule's cases in one table, the clock set by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checklist/builder.h"
#include "checklist/message_rules.h"
#include "checklist/sending_rules.h"
#include "i18n/i18n.h"
#include "i18n/time_zone.h"
#include "message/sending_message/sending.h"

namespace tolvix {
namespace {

using namespace std::chrono;
using checklist::CheckContext;
using checklist::Failed;
using checklist::NotChecked;
using checklist::ServiceChecks;
using Json = nlohmann::json;

// A Tuesday, 10:00 in Paris.
const sys_seconds kWeekday = sys_days{year{2025} / 3 / 4} + hours{9};

// The selection's counts without its territories, so that a case names only the counts it sets.
struct Counts {
    // C++20 designated initializers must follow the order of declaration, so a case has to name
    // its counts in the order written here. Moving a field breaks the build of the cases that use
    // it.
    std::int64_t selected = 0, invalid = 0, duplicate = 0, blocked = 0, alreadySent = 0, byColor = 0, byRules = 0,
                 byLimit = 0, filtered = 0, landlines = 0;
};
// Builds a whole Selection, so assigning the result to a context also drops the territories set
// there before. A test that needs both sets the territories afterwards.
tolvix::Selection sel(const Counts& c) {
    tolvix::Selection s;
    s.selected = c.selected, s.invalid = c.invalid, s.duplicate = c.duplicate, s.blocked = c.blocked;
    s.alreadySent = c.alreadySent, s.byColor = c.byColor, s.byRules = c.byRules, s.byLimit = c.byLimit;
    s.filtered = c.filtered, s.landlines = c.landlines;
    return s;
}

// One selected French recipient, a short automatic text, no custom sender, a matching test.
CheckContext base() {
    CheckContext ctx;
    ctx.message.text = "Bonjour";
    ctx.message.strategy = "notification";
    // Equal to the message text, so the test item starts as "ok". A case that changes only the
    // text turns that item into a warning.
    ctx.last_test_text = "Bonjour";
    // The list's total and the selection's counts are separate inputs and nothing here ties them
    // together: a case that changes one must set the other itself if they have to agree.
    ctx.state_counts.total = 1;
    ctx.selection.selected = 1;
    // The third value is the number of SMS for that recipient, which the cost estimate multiplies
    // by the rate: 2 SMS at 0.05 give 0.10.
    ctx.parts = {{"33612345678", "FR", 1, false}};
    return ctx;
}

// The defaults leave the service checks at their initial values, plan no sending time and put the
// clock inside the permitted hours, so an item seen in a test comes from the context that the test
// prepared.
std::vector<CheckItem> items_of(const CheckContext& ctx, const ServiceChecks& checks = {},
                             std::optional<std::string> scheduled = std::nullopt, sys_seconds now = kWeekday) {
    return checklist::build(ctx, checks, scheduled, now);
}

// Keeps the order of the list. Needed for "functions", the id that comes once for each problem.
std::vector<CheckItem> all(const std::vector<CheckItem>& items, std::string_view id) {
    std::vector<CheckItem> out;
    for (const auto& item : items)
        if (item.id == id) out.push_back(item);
    return out;
}
std::optional<CheckItem> one(const std::vector<CheckItem>& items, std::string_view id) {
    auto found = all(items, id);
    // A non-fatal check: a repeated id fails the test by name, yet the first item is still
    // returned and the remaining checks run. Ids that may repeat go through all() instead.
    EXPECT_LE(found.size(), 1u) << id;
    if (found.empty()) return std::nullopt;
    return found.front();
}

// The language is set through free functions and shared by all the code in the process. Setting
// French before each test fixes the expected wording; setting it again afterwards keeps a test
// that ends in English from changing the tests that follow, even when an ASSERT cuts it short.
class Checklist : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_english(false); }
    void TearDown() override { i18n::set_english(false); }
};

// One context that sets off as many rules as it can at once, to pin the order of the whole list.
// The blank text gives "text" in place of "length" and "encoding", and the commercial strategy
// with a custom sender gives "stop" in place of "strategy".
TEST_F(Checklist, ItemsComeInTheFixedOrderWithTheirGroups) {
    auto ctx = base();
    ctx.message.text = "  ";
    ctx.selection.invalid = 1;
    // Two rows for one duplicate: the duplicates item reads these counts of the list, not the
    // selection's own duplicate count.
    ctx.state_counts.total = 2;
    ctx.state_counts.duplicate = 1;
    ctx.selection.landlines = 1;
    ctx.list_source = checklist::LinkedSource{"Adhérents", "2025-03-14T09:30:00.000Z"};
    ctx.unknown_fields = {"Ville"};
    // Two problems give two items with the same id, next to each other in the expected order.
    ctx.function_problems = {"p1", "p2"};
    ctx.message.sender = "Boutique";
    ctx.message.strategy = "commercial";
    // The lowest number of recipients for which the batches item appears.
    ctx.selection.selected = 20000;
    ctx.selection.territories = {{"FR", 20000}};
    ctx.last_test_text.reset();
    // An empty rate list covers no destination, so the American number below gives the coverage
    // item.
    Json user = {{"Credits", 1}, {"Rates", Json::array()}};
    ctx.parts = {{"1555", "US", 1, false}};
    // The checks are given in the order user, senders, cost. 9 March 2025 is a Sunday, so the
    // planned time gives the hours item although the clock stands at a permitted hour.
    auto items = items_of(ctx, {user, Json::object(), Failed{"panne"}}, "2025-03-09T10:00:00+01:00");
    std::vector<std::string> ids, groups;
    for (const auto& item : items) ids.push_back(item.id), groups.push_back(item.group);
    // Fatal on purpose: the indexes below, up to 16, are valid only when the list has exactly
    // these 17 items.
    ASSERT_EQ(ids, (std::vector<std::string>{"recipients", "invalid", "duplicates", "landlines", "source", "text",
                                             "fields", "functions", "functions", "sender", "stop", "test", "hours",
                                             "batches", "coverage", "credits", "cost"}));
    EXPECT_EQ(groups[14], "Destinataires");  // coverage comes late but belongs with the recipients
    EXPECT_EQ(groups[5], "Message");
    EXPECT_EQ(groups[16], "Envoi");
    // No time zone is set here. 09:30 UTC falls on the 14th for any zone from nine and a half
    // hours behind UTC to fourteen hours ahead.
    EXPECT_EQ(one(items, "source")->summary, "Liste reliée à «\u00A0Adhérents\u00A0» (mise à jour : 14/03/2025).");
    EXPECT_EQ(one(items, "cost")->summary, "panne");
}

TEST_F(Checklist, RecipientsItemTakesTheFirstCaseThatHolds) {
    // An empty fix, show or details is an expectation too: the loop compares it, so an item that
    // offers a button or a detail it should not have fails the case.
    struct Case {
        const char* name;
        Counts s;
        std::int64_t total;
        std::string status, summary;
        std::optional<std::string> fix, show;
        std::vector<std::string> details;
    };
    // The order of the rules shows where two of them could apply. With 1 already sent and a total
    // of 0, the "already sent" message wins over the empty list; with 2 invalid rows and 1 row
    // removed by a rule, the filters are named. In "selected with reasons" the colour and limit
    // counts are added together, 1 + 1 = 2 "écartés par les filtres", and the reasons come in a
    // fixed order, with the server's filter before those already sent.
    const std::vector<Case> cases = {
        {"all sent", {.alreadySent = 3}, 3, "info", "Rien de plus à envoyer : 3 destinataires ont déjà reçu la campagne.",
         {}, {}, {}},
        {"all sent before empty", {.alreadySent = 1}, 0, "info",
         "Rien de plus à envoyer : 1 destinataire a déjà reçu la campagne.", {}, {}, {}},
        {"empty", {}, 0, "error", "La liste est vide : importez vos destinataires (page Destinataires, «\u00A0Importer\u00A0»).",
         "recipients", "import", {}},
        {"filters, even with invalid rows", {.invalid = 2, .byRules = 1}, 3, "error",
         "Aucun destinataire n'est retenu par les filtres actuels : assouplissez-les dans Filtres & envoi.", "send",
         "filters", {}},
        {"one invalid row", {.invalid = 1}, 1, "error",
         "Pas encore de numéro valide : saisissez ou corrigez le numéro de téléphone (page Destinataires).",
         "recipients", {}, {}},
        {"only invalid rows", {.invalid = 2}, 2, "error",
         "Aucun numéro valide dans la liste : saisissez ou corrigez les numéros de téléphone (page Destinataires).",
         "recipients", {}, {}},
        {"invalid and blocked", {.invalid = 2, .blocked = 1}, 3, "error",
         "Aucun destinataire de la liste ne peut recevoir le message : 2 numéros invalides, 1 désabonnés (STOP) ou NPAI.",
         "recipients", {}, {"2 numéros invalides", "1 désabonnés (STOP) ou NPAI"}},
        {"selected with reasons",
         {.selected = 1, .invalid = 1, .duplicate = 2, .alreadySent = 2, .byColor = 1, .byLimit = 1, .filtered = 1},
         9, "ok", "1 destinataire", "send", {},
         {"1 numéro invalide", "2 doublons", "1 filtré par le serveur au dernier envoi", "2 déjà envoyés",
          "2 écartés par les filtres"}},
        {"thousands grouped", {.selected = 12345}, 12345, "ok", "12\u202f345 destinataires", "send", {}, {}},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh context, so no count is carried over from the case before.
        auto ctx = base();
        ctx.selection = sel(c.s);
        ctx.state_counts.total = c.total;
        const auto item = one(items_of(ctx), "recipients");
        // Guards the dereferences below. A missing item stops the whole test, not just this case.
        ASSERT_TRUE(item) << c.name;
        EXPECT_EQ(item->status, c.status) << c.name;
        EXPECT_EQ(item->summary, c.summary) << c.name;
        EXPECT_EQ(item->fix, c.fix) << c.name;
        EXPECT_EQ(item->show, c.show) << c.name;
        EXPECT_EQ(item->details, c.details) << c.name;
        EXPECT_EQ(item->label, "Destinataires retenus") << c.name;
    }
}

// One context is changed step by step, so each block depends on the values left by the ones above
// it. Moving a block changes what it tests.
TEST_F(Checklist, OtherRecipientItemsAppearOnlyWhenTheyAddSomething) {
    auto ctx = base();
    // Nobody is selected and the only row is invalid, so the recipients item is already an error
    // about that number.
    ctx.selection = sel({.invalid = 1});
    ctx.state_counts.total = 1;
    EXPECT_EQ(one(items_of(ctx), "invalid"), std::nullopt) << "the recipients error already says it";
    // With one valid recipient the recipients item is "ok" and no longer asks for a correction, so
    // the invalid number gets an item of its own.
    ctx.selection = sel({.selected = 1, .invalid = 1});
    ctx.state_counts.total = 2;
    ASSERT_TRUE(one(items_of(ctx), "invalid"));
    EXPECT_EQ(one(items_of(ctx), "invalid")->summary,
              "1 numéro invalide : il ne recevra rien. Pour le corriger ou le retirer : Destinataires, «\u00A0Vérifier / "
              "nettoyer\u00A0».");

    // Only the list's count is set, while the selection's duplicate count stays 0: the item and
    // its number come from the list.
    ctx.state_counts.duplicate = 2;
    EXPECT_EQ(one(items_of(ctx), "duplicates")->summary, "2 doublons écartés : un seul SMS par numéro.");
    // The count is still 2. The item goes away because the duplicates are no longer set aside.
    ctx.filters.allowDuplicates = true;
    EXPECT_EQ(one(items_of(ctx), "duplicates"), std::nullopt);

    // The same two landlines are a warning without voice calls and mere information with them,
    // since the message then reaches them as a call.
    ctx.selection.landlines = 2;
    ctx.message.vocalization = false;
    EXPECT_EQ(one(items_of(ctx), "landlines")->status, "warn");
    ctx.message.vocalization = true;
    EXPECT_EQ(one(items_of(ctx), "landlines")->summary,
              "2 numéros de fixes en France métropolitaine : ils recevront le message en appel vocal.");
    EXPECT_EQ(one(items_of(ctx), "landlines")->status, "info");

    // A stored time stamp is a day of the account's zone, written as the page writes dates.
    i18n::set_time_zone("Europe/Paris");
    // Paris is one hour ahead of UTC on this date, so 23:30 UTC is 00:30 on the 15th: the day
    // shown differs from the one written in the stamp.
    ctx.list_source = checklist::LinkedSource{"L", "2025-03-14T23:30:00.000Z"};
    EXPECT_EQ(one(items_of(ctx), "source")->summary, "Liste reliée à «\u00A0L\u00A0» (mise à jour : 15/03/2025).");
    // The offset in the stamp counts as well: 00:30 at +02:00 is 22:30 UTC on the 13th, or 23:30
    // in Paris, still the 13th.
    ctx.list_source = checklist::LinkedSource{"L", "2025-03-14T00:30:00+02:00"};
    EXPECT_EQ(one(items_of(ctx), "source")->summary, "Liste reliée à «\u00A0L\u00A0» (mise à jour : 13/03/2025).");
    i18n::set_english(true);  // month first, as the English page writes its dates
    EXPECT_EQ(one(items_of(ctx), "source")->summary, "List linked to “L” (updated: 03/13/2025).");
    i18n::set_english(false);
    // The fixture resets the language but not the zone, so the zone has to be cleared here or it
    // would stay set for later tests.
    i18n::set_time_zone(std::nullopt);
    // One digit short of a date, so it cannot be converted and is shown as it stands instead of
    // being dropped.
    ctx.list_source = checklist::LinkedSource{"L", "2025-03-1"};
    EXPECT_EQ(one(items_of(ctx), "source")->summary, "Liste reliée à «\u00A0L\u00A0» (mise à jour : 2025-03-1).");
    // The stamp cannot be read, so its first ten bytes are shown unconverted: 2025-03-14 and not
    // 14/03/2025. The cut falls just before the accented letter, so no half character is left in
    // the summary.
    ctx.list_source = checklist::LinkedSource{"L", "2025-03-14\xC3\xA9"};  // a 2-byte character after the date
    EXPECT_EQ(one(items_of(ctx), "source")->summary, "Liste reliée à «\u00A0L\u00A0» (mise à jour : 2025-03-14).");
}

// Covers both sides of each limit: "ok" up to 3 SMS, a warning from 4 to 8, an error from 9.
TEST_F(Checklist, LengthByPartsAndFields) {
    struct Case {
        std::string text;
        std::string status, summary;
    };
    // A GSM text of several SMS holds 153 characters in each: 3 x 153 = 459 still fits in 3, 460
    // needs 4, 8 x 153 = 1224 fits in 8 and 1225 needs 9. Merge fields are left out of the count,
    // which gives 0 characters and 0 SMS for a text made only of fields. The euro sign takes two
    // places in GSM, so "é€" counts as 3.
    const std::vector<Case> cases = {
        {std::string(459, 'a'), "ok", "459 caractères, 3 SMS par destinataire en GSM."},
        {std::string(460, 'a'), "warn",
         "460 caractères, 4 SMS par destinataire en GSM. Chaque SMS est facturé : raccourcissez le texte pour réduire "
         "le coût."},
        {std::string(1224, 'a'), "warn",
         "1\u202f224 caractères, 8 SMS par destinataire en GSM. Chaque SMS est facturé : raccourcissez le texte pour "
         "réduire le coût."},
        {std::string(1225, 'a'), "error",
         "1\u202f225 caractères, 9 SMS par destinataire en GSM. Au-delà de 8 SMS, il ne peut pas partir : raccourcissez "
         "le texte."},
        {"{{Prénom}}{{ Nom }}", "ok", "0 caractère, 0 SMS par destinataire en GSM (hors champs de fusion)."},
        {"é€", "ok", "3 caractères, 1 SMS par destinataire en GSM."},
        {"Привет", "ok", "6 caractères, 1 SMS par destinataire en Unicode."},
    };
    for (const auto& c : cases) {
        auto ctx = base();
        ctx.message.text = c.text;
        const auto item = one(items_of(ctx), "length");
        ASSERT_TRUE(item) << c.text;
        EXPECT_EQ(item->status, c.status) << c.text;
        EXPECT_EQ(item->summary, c.summary) << c.text;
        // Holds for "ok" items too, not only for those that ask for a change.
        EXPECT_EQ(item->show, "text");
    }
}

// The mention is counted only when the message is commercial and also has a custom sender. The
// first check has the strategy without the sender and stays at 150 characters.
TEST_F(Checklist, LengthCountsTheStopMentionOfACommercialCustomSender) {
    auto ctx = base();
    ctx.message.text = std::string(150, 'a');
    ctx.message.strategy = "commercial";
    EXPECT_EQ(one(items_of(ctx), "length")->summary, "150 caractères, 1 SMS par destinataire en GSM.");
    ctx.message.sender = "Boutique";
    // The expected length comes from the function that adds the mention, so it follows the
    // mention's wording. The number is a French one, which selects the French form. size() counts
    // bytes, which equals the characters shown as long as text and mention are plain ASCII. 150
    // characters plus a mention of 11 or more pass the 160 of a single SMS, hence 2.
    const auto stop = sending::append_stop(ctx.message, ctx.message.text, "33600000000").size();
    EXPECT_EQ(one(items_of(ctx), "length")->summary, std::to_string(stop) + " caractères, 2 SMS par destinataire en GSM.");
}

// Spaces and line breaks alone count as no text. The rules that measure the text are then silent,
// while those on fields and sender still report, so the user sees the other problems at the same
// time.
TEST_F(Checklist, BlankTextGivesTheTextErrorAndNoLengthNorEncoding) {
    auto ctx = base();
    ctx.message.text = " \n ";
    ctx.unknown_fields = {"x"};
    auto items = items_of(ctx);
    EXPECT_EQ(one(items, "text")->status, "error");
    EXPECT_EQ(one(items, "length"), std::nullopt);
    EXPECT_EQ(one(items, "encoding"), std::nullopt);
    EXPECT_TRUE(one(items, "fields"));
    EXPECT_TRUE(one(items, "sender"));
}

TEST_F(Checklist, EncodingAdvice) {
    // An empty status means that no encoding item is expected at all.
    struct Case {
        const char* name;
        std::string text, encoding;
        std::optional<std::string> status, summary;
    };
    // Exactly one full GSM message: one more GSM character makes it two SMS.
    const std::string gsm_full(160, 'a');
    // A single Unicode SMS holds 70 characters, and 67 once there are several. 100 + 1 characters
    // make 2 in Unicode against 1 in GSM. 160 + 1 make 3 in Unicode, against 2 in GSM because the
    // replaced apostrophe still counts: 161 is over 160. The two Chinese characters have no
    // replacement and are taken out of the comparison, so 160 remain and the text goes from 3 back
    // to 1. Accents such as é and à exist in GSM and are not blamed.
    const std::vector<Case> cases = {
        {"plain GSM", "Bonjour", "auto", {}, {}},
        {"replaceable, no extra SMS", "Café à midi ’", "auto", "info",
         "Message en Unicode à cause de «\u00A0’\u00A0», sans SMS de plus."},
        {"replaceable, one part more", gsm_full.substr(0, 100) + "’", "auto", "warn",
         "«\u00A0’\u00A0» fait passer le message à 2 SMS au lieu de 1 par destinataire. Sous le texte, «\u00A0Remplacer "
         "automatiquement\u00A0» corrige ceux qui peuvent l'être."},
        {"replaceable, more parts", gsm_full + "’", "auto", "warn",
         "«\u00A0’\u00A0» fait passer le message à 3 SMS au lieu de 2 par destinataire. Sous le texte, «\u00A0Remplacer "
         "automatiquement\u00A0» corrige ceux qui peuvent l'être."},
        {"irreplaceable, more parts", gsm_full + "中文", "auto", "warn",
         "«\u00A0中 文\u00A0» font passer le message à 3 SMS au lieu de 1 par destinataire. Retirez ces caractères du texte pour "
         "revenir à 1 SMS."},
        {"forced Unicode", gsm_full + "中", "unicode", {}, {}},
        // Forced GSM is counted on its GSM form, where nothing is left to replace or remove.
        {"forced GSM", gsm_full + "中’", "gsm", {}, {}},
    };
    for (const auto& c : cases) {
        auto ctx = base();
        ctx.message.text = c.text;
        ctx.message.encoding = c.encoding;
        const auto item = one(items_of(ctx), "encoding");
        // Compares presence first, so that an unwanted item fails as surely as a missing one; the
        // cases that expect none stop at the next line.
        ASSERT_EQ(item.has_value(), c.status.has_value()) << c.name;
        if (!item) continue;
        EXPECT_EQ(item->status, *c.status) << c.name;
        EXPECT_EQ(item->summary, *c.summary) << c.name;
        EXPECT_EQ(item->fix, "message") << c.name;
    }
}

// Empty fields only warn, because the message can still leave. A field without a column is an
// error, because its braces would be sent as they are.
TEST_F(Checklist, FieldsAndFunctions) {
    auto ctx = base();
    ctx.empty_fields = {{"Prénom", 1}, {"Ville", 3}};
    auto item = *one(items_of(ctx), "fields");
    EXPECT_EQ(item.status, "warn");
    EXPECT_EQ(item.fix, "recipients");
    EXPECT_EQ(item.show, std::nullopt);
    EXPECT_EQ(item.details, (std::vector<std::string>{"Prénom : vide pour 1 destinataire", "Ville : vide pour 3 destinataires"}));

    // The empty fields stay set from above, which is how the checks below show that the error
    // replaces the warning and its details instead of adding to them. The "url:" prefix is kept,
    // so the summary shows the field just as it is typed in the text.
    ctx.unknown_fields = {"Ville", "url:Code"};
    item = *one(items_of(ctx), "fields");
    EXPECT_EQ(item.status, "error") << "unknown fields hide the empty ones";
    EXPECT_EQ(item.summary,
              "Champs sans colonne correspondante, ils partiraient tels quels : {{Ville}}, {{url:Code}}. Corrigez-les "
              "dans le texte, ou ajoutez ces colonnes à la liste (Destinataires, «\u00A0Colonnes\u00A0»).");
    EXPECT_TRUE(item.details.empty());

    ctx.function_problems = {"première", "seconde"};
    // Needs all(): one() would report the second item as a repeated id.
    auto functions = all(items_of(ctx), "functions");
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[1].summary, "seconde");
    EXPECT_EQ(functions[1].show, "functions");
}

TEST_F(Checklist, Links) {
    // Built from the function that gives the host, so the case keeps testing a link of the service
    // itself whatever that host is.
    const std::string own = "https://" + std::string(sending::stop_link_host()) + "/l/abc";
    struct Case {
        std::string text;
        std::optional<std::string> status;
        std::vector<std::string> details;
    };
    // Links to the service's own host are not reported, alone or beside others. Punctuation after
    // a link is not part of it: the full stop, the closing bracket and the comma are gone from the
    // details. One shortener makes the item an error whose details name the shorteners only, so
    // exemple.fr is left out of the fourth case. A merge field inside a link stays in it.
    const std::vector<Case> cases = {
        {"Sans lien", {}, {}},
        {"Voir " + own, {}, {}},
        {"Voir https://exemple.fr/promo. Et (www.exemple.fr/a)", "info",
         {"https://exemple.fr/promo", "www.exemple.fr/a"}},
        {"Voir https://bit.ly/abc, " + own + " et https://exemple.fr", "error", {"https://bit.ly/abc"}},
        {"Voir http://www.TinyURL.com/x?y=1", "error", {"http://www.TinyURL.com/x?y=1"}},
        {"Voir https://exemple.fr/{{Code}}", "info", {"https://exemple.fr/{{Code}}"}},
    };
    for (const auto& c : cases) {
        auto ctx = base();
        ctx.message.text = c.text;
        const auto item = one(items_of(ctx), "links");
        ASSERT_EQ(item.has_value(), c.status.has_value()) << c.text;
        if (!item) continue;
        EXPECT_EQ(item->status, *c.status) << c.text;
        EXPECT_EQ(item->details, c.details) << c.text;
        EXPECT_EQ(item->show, "shorten");
    }
}

TEST_F(Checklist, ShortenerHostsAreComparedExactly) {
    for (std::string_view link : {"https://bit.ly/x", "t.co/x", "https://www.goo.gl/x", "HTTPS://Cutt.LY/abc"})
        EXPECT_TRUE(checklist::is_shortener(link)) << link;
    // The whole host has to match. A known name at the start of a longer host, at the end of one,
    // or in the path must not count, or ordinary sites would be refused.
    for (std::string_view link : {"https://bit.ly.exemple.fr/x", "https://mybit.ly/x", "https://exemple.fr/bit.ly"})
        EXPECT_FALSE(checklist::is_shortener(link)) << link;
}

TEST_F(Checklist, SenderAgainstTheAccountsSenders) {
    // Each status holds a list whose entries are either plain names or objects. An object gives
    // its "Name" when that is text and its "Sender" otherwise: the number 3 is passed over and
    // "Mixte" is used.
    const Json senders = {{"OK", {"BOUTIQUE", {{"Name", "Other"}}}},
                          {"PENDING", {{{"Sender", "Attente"}}, {{"Name", 3}, {"Sender", "Mixte"}}}},
                          {"BLOCKED", {"Boutique", "Refus"}}};
    struct Case {
        std::optional<std::string> sender;
        checklist::Answer answer;
        std::string status, summary;
        std::optional<std::string> fix;
    };
    // Length comes before the account's list: "Ab" has 2 characters and is refused for that alone.
    // "Boutique" stands under both OK and BLOCKED, and OK is taken. An answer of another shape, a
    // bare array or a string where a list belongs, counts as a list without the sender and gives
    // the "not declared" error. When the list could not be fetched, the status is "unknown" and
    // not an error, so being offline does not accuse the sender.
    const std::vector<Case> cases = {
        {{}, senders, "info", "Numéro court, sans expéditeur personnalisé.", {}},
        {"Ab", senders, "error", "L'expéditeur «\u00A0Ab\u00A0» doit compter de 3 à 11 caractères. Choisissez un autre expéditeur.",
         "message"},
        {"Boutique", NotChecked{}, "unknown", "Non vérifié (hors connexion).", {}},
        {"Boutique", Failed{"Erreur réseau"}, "unknown", "Vérification impossible : Erreur réseau", {}},
        {"Boutique", senders, "ok", "«\u00A0Boutique\u00A0» est validé.", {}},  // OK wins over BLOCKED, case aside
        {"other", senders, "ok", "«\u00A0other\u00A0» est validé.", {}},
        {"Attente", senders, "error",
         "«\u00A0Attente\u00A0» attend la validation d'Dravem : il ne peut pas encore servir. Choisissez un expéditeur validé, ou "
         "décochez «\u00A0Personnaliser l'expéditeur\u00A0» pour envoyer depuis le numéro court.",
         "senders"},
        {"Mixte", senders, "error",
         "«\u00A0Mixte\u00A0» attend la validation d'Dravem : il ne peut pas encore servir. Choisissez un expéditeur validé, ou "
         "décochez «\u00A0Personnaliser l'expéditeur\u00A0» pour envoyer depuis le numéro court.",
         "senders"},
        {"Refus", senders, "error",
         "«\u00A0Refus\u00A0» a été refusé (motif dans «\u00A0Gérer mes expéditeurs\u00A0») : choisissez un autre expéditeur, ou décochez "
         "«\u00A0Personnaliser l'expéditeur\u00A0».",
         "senders"},
        {"Absent", senders, "error",
         "«\u00A0Absent\u00A0» n'est pas déclaré sur votre compte : ajoutez-le («\u00A0Gérer mes expéditeurs\u00A0»), ou choisissez-en un "
         "autre.",
         "senders"},
        {"Boutique", Json::array({"Boutique"}), "error",
         "«\u00A0Boutique\u00A0» n'est pas déclaré sur votre compte : ajoutez-le («\u00A0Gérer mes expéditeurs\u00A0»), ou choisissez-en un "
         "autre.",
         "senders"},
        {"Boutique", Json{{"OK", "Boutique"}}, "error",
         "«\u00A0Boutique\u00A0» n'est pas déclaré sur votre compte : ajoutez-le («\u00A0Gérer mes expéditeurs\u00A0»), ou choisissez-en un "
         "autre.",
         "senders"},
    };
    for (const auto& c : cases) {
        auto ctx = base();
        ctx.message.sender = c.sender;
        // Only the middle check, the senders, carries an answer; the user and cost checks stay
        // unchecked.
        const auto item = one(items_of(ctx, {NotChecked{}, c.answer, NotChecked{}}), "sender");
        ASSERT_TRUE(item) << c.sender.value_or("(none)");
        EXPECT_EQ(item->status, c.status) << c.summary;
        EXPECT_EQ(item->summary, c.summary);
        EXPECT_EQ(item->fix, c.fix) << c.summary;
    }
    auto ctx = base();
    ctx.message.allowReply = true;
    EXPECT_EQ(one(items_of(ctx), "sender")->summary,
              "Numéro court : vos destinataires pourront répondre (page Résultats, Réponses).");
}

// Two items that exclude each other: "stop" needs a commercial message with a custom sender, while
// "strategy" follows the notification strategy with or without a sender. Other combinations give
// neither, including a strategy value that the rules do not know.
TEST_F(Checklist, StopMentionOrStrategy) {
    struct Case {
        std::optional<std::string> sender;
        std::string strategy;
        bool stop, strategy_item;
    };
    for (const auto& c : std::vector<Case>{{"Boutique", "commercial", true, false},
                                           {"Boutique", "notification", false, true},
                                           {{}, "notification", false, true},
                                           {{}, "commercial", false, false},
                                           {"Boutique", "other", false, false}}) {
        auto ctx = base();
        ctx.message.sender = c.sender;
        ctx.message.strategy = c.strategy;
        auto items = items_of(ctx);
        EXPECT_EQ(one(items, "stop").has_value(), c.stop) << c.strategy;
        EXPECT_EQ(one(items, "strategy").has_value(), c.strategy_item) << c.strategy;
    }
    auto ctx = base();
    ctx.message.sender = "Boutique";
    ctx.message.strategy = "commercial";
    // The number and the host are read from the sending code, so the summary is checked against
    // what that code gives and not against a copy kept here.
    EXPECT_EQ(one(items_of(ctx), "stop")->summary, "Ajoutée à chaque SMS : «\u00A0STOP au " +
                                                    std::string(sending::stop_short_number()) + "\u00A0» (France), «\u00A0STOP: " +
                                                    std::string(sending::stop_link_host()) + "\u00A0» ailleurs.");
}

// Three states: same text, changed text, never tested. The first is "ok" and the last a warning.
TEST_F(Checklist, TestSendingComparesTheTextByteForByte) {
    auto ctx = base();
    EXPECT_EQ(one(items_of(ctx), "test")->status, "ok");
    // A single trailing space is enough to make the last test out of date: nothing is trimmed
    // before the comparison.
    ctx.last_test_text = "Bonjour ";
    EXPECT_EQ(one(items_of(ctx), "test")->summary,
              "Le message a changé depuis le dernier test : envoyez-vous un nouveau test (Filtres & envoi, «\u00A0Envoyer le "
              "test\u00A0»).");
    ctx.last_test_text.reset();
    const auto item = *one(items_of(ctx), "test");
    EXPECT_EQ(item.status, "warn");
    EXPECT_EQ(item.fix, "test");
    EXPECT_EQ(item.show, "testSend");
}

// The tables give their instants in UTC, so the local time expected in a case is this time plus
// the zone's offset: 19:59:59 here is 20:59:59 in Paris in winter and 21:59:59 in summer.
sys_seconds utc(int y, unsigned m, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / m / d} + hours{h} + minutes{mi} + seconds{s};
}

// The permitted hours run from 08:00 included to 21:00 excluded, in each territory's own time, and
// never on a Sunday there. The function is called directly, so the message's strategy plays no
// part in this test.
TEST_F(Checklist, CommercialHoursInEachTerritorysZone) {
    struct Case {
        const char* name;
        std::map<std::string, std::int64_t> territories;
        sys_seconds at;
        // Only the part of the sentence that varies; the loop adds the fixed text around it. Empty
        // means that no warning is expected.
        std::optional<std::string> who;
    };
    // Martinique is 4 hours behind UTC and New Caledonia 11 ahead, so one instant can be a Sunday
    // in one territory and not in another: 01:00 UTC on Monday is 02:00 on Monday in Paris and
    // 21:00 on Sunday in Martinique. On 30 March 2025 Paris jumps from 01:59:59 to 03:00, and on
    // 26 October 02:30 comes twice, at 00:30 and 01:30 UTC. Times are shown without seconds, cut
    // and not rounded: 07:59:59 reads 07:59. France comes before Martinique although the case
    // writes it second, which is the map's key order.
    const std::vector<Case> cases = {
        {"Paris weekday 20:59:59", {{"FR", 2}}, utc(2025, 3, 4, 19, 59, 59), {}},
        {"Paris weekday 21:00:00", {{"FR", 2}}, utc(2025, 3, 4, 20, 0, 0), "2 destinataires en métropole (21:00 chez eux)"},
        {"Paris 07:59 and 08:00", {{"FR", 1}}, utc(2025, 3, 4, 6, 59, 0), "1 destinataire en métropole (07:59 chez eux)"},
        {"Paris 08:00", {{"FR", 1}}, utc(2025, 3, 4, 7, 0, 0), {}},
        {"Sunday 10:00 Paris and Martinique",
         {{"MQ", 2}, {"FR", 1}},
         utc(2025, 3, 9, 9, 0, 0),
         "1 destinataire en métropole (dimanche 10:00 chez eux), 2 destinataires en Martinique (dimanche 05:00 chez eux)"},
        {"Monday in Paris, still Sunday in Martinique",
         {{"FR", 1}, {"MQ", 1}},
         utc(2025, 3, 10, 1, 0, 0),
         "1 destinataire en métropole (02:00 chez eux), 1 destinataire en Martinique (dimanche 21:00 chez eux)"},
        {"spring gap, before", {{"FR", 1}}, utc(2025, 3, 30, 0, 59, 59), "1 destinataire en métropole (dimanche 01:59 chez eux)"},
        {"spring gap, after", {{"FR", 1}}, utc(2025, 3, 30, 1, 0, 0), "1 destinataire en métropole (dimanche 03:00 chez eux)"},
        {"summer time opens at 08:00 CEST", {{"FR", 1}}, utc(2025, 3, 31, 6, 0, 0), {}},
        {"summer time, 07:59 CEST", {{"FR", 1}}, utc(2025, 3, 31, 5, 59, 0), "1 destinataire en métropole (07:59 chez eux)"},
        {"autumn overlap, first 02:30", {{"FR", 1}}, utc(2025, 10, 26, 0, 30, 0), "1 destinataire en métropole (dimanche 02:30 chez eux)"},
        {"autumn overlap, second 02:30", {{"FR", 1}}, utc(2025, 10, 26, 1, 30, 0), "1 destinataire en métropole (dimanche 02:30 chez eux)"},
        {"winter time, 20:59 CET", {{"FR", 1}}, utc(2025, 10, 27, 19, 59, 0), {}},
        {"winter time, 21:00 CET", {{"FR", 1}}, utc(2025, 10, 27, 20, 0, 0), "1 destinataire en métropole (21:00 chez eux)"},
        {"Martinique 08:00", {{"MQ", 1}}, utc(2025, 3, 4, 12, 0, 0), {}},
        {"Martinique 07:59:59", {{"MQ", 1}}, utc(2025, 3, 4, 11, 59, 59), "1 destinataire en Martinique (07:59 chez eux)"},
        {"New Caledonia 20:59:59", {{"NC", 1}}, utc(2025, 3, 4, 9, 59, 59), {}},
        {"New Caledonia 21:00", {{"NC", 1}}, utc(2025, 3, 4, 10, 0, 0), "1 destinataire en Nouvelle-Calédonie (21:00 chez eux)"},
        {"New Caledonia's Sunday is Saturday in Paris", {{"NC", 1}, {"FR", 1}}, utc(2025, 3, 8, 22, 0, 0),
         "1 destinataire en métropole (23:00 chez eux), 1 destinataire en Nouvelle-Calédonie (dimanche 09:00 chez eux)"},
        {"outside France never counts", {{"BE", 5}, {"US", 1}, {"FR", 0}}, utc(2025, 3, 9, 9, 0, 0), {}},
    };
    for (const auto& c : cases) {
        auto text = checklist::commercial_hours(c.territories, c.at);
        if (!c.who) {
            EXPECT_EQ(text, std::nullopt) << c.name;
            continue;
        }
        EXPECT_EQ(text, "Envoi commercial hors des horaires autorisés (8 h – 21 h, hors dimanche et jours fériés) pour " +
                            *c.who + " : la plateforme différera leur envoi au prochain créneau autorisé.")
            << c.name;
    }
}

TEST_F(Checklist, HoursItemReadsThePlannedTimeOrTheClockForCommercialMessagesOnly) {
    auto ctx = base();
    ctx.selection.territories = {{"FR", 1}};
    // 23:00 in Paris on a Tuesday: outside the permitted hours because of the time alone, not the
    // day.
    const auto night = utc(2025, 3, 4, 22, 0, 0);
    EXPECT_EQ(one(items_of(ctx, {}, std::nullopt, night), "hours"), std::nullopt) << "notification";
    ctx.message.strategy = "commercial";
    EXPECT_TRUE(one(items_of(ctx, {}, std::nullopt, night), "hours"));
    EXPECT_EQ(one(items_of(ctx, {}, std::nullopt, kWeekday), "hours"), std::nullopt);
    // The clock stands at 10:00 in Paris here, so an item can only come from the planned time. A
    // space or a small "t" before the time is accepted, as is an offset or "Z"; both strings mean
    // 22:30 in Paris.
    EXPECT_TRUE(one(items_of(ctx, {}, "2025-03-04 22:30:00+01:00", kWeekday), "hours")) << "planned time wins";
    EXPECT_TRUE(one(items_of(ctx, {}, "2025-03-04t21:30:00Z", kWeekday), "hours"));
    // A planned time that cannot be read is ignored and the clock decides: 10:00 on a Tuesday
    // gives no item.
    EXPECT_EQ(one(items_of(ctx, {}, "demain soir", kWeekday), "hours"), std::nullopt) << "unreadable: the clock";
    const auto item = one(items_of(ctx, {}, std::nullopt, night), "hours");
    EXPECT_EQ(item->status, "warn");
    EXPECT_EQ(item->group, "Envoi");
    EXPECT_EQ(item->fix, std::nullopt);
}

// Checks both sides of the limit, then that turning batches on silences the advice for the same
// number of recipients.
TEST_F(Checklist, LargeSendingsFrom20000WithoutBatches) {
    auto ctx = base();
    ctx.selection.selected = 19999;
    EXPECT_EQ(one(items_of(ctx), "batches"), std::nullopt);
    ctx.selection.selected = 20000;
    EXPECT_EQ(one(items_of(ctx), "batches")->summary,
              "20\u202f000 destinataires : un envoi de cette taille gagne à être découpé (Filtres & envoi, «\u00A0Envoyer par "
              "tranches\u00A0»).");
    ctx.batches.enabled = true;
    EXPECT_EQ(one(items_of(ctx), "batches"), std::nullopt);
}

TEST_F(Checklist, CreditAndCost) {
    // The country code is text and is matched with the start of the number: 33 covers the French
    // recipients used here.
    const Json rates = Json::array({{{"CountryCode", "33"}, {"Cost", 0.05}, {"Country", "France"}}});
    // Takes the balance as JSON because the cases give it both as a number and as text.
    auto user = [&](Json credits) { return Json{{"Credits", std::move(credits)}, {"Rates", rates}}; };
    struct Case {
        const char* name;
        checklist::Answer user, cost;
        std::int64_t selected;
        std::vector<std::string> ids;  // of the items from "coverage" on
        std::string status, summary;
    };
    // The recipient has 2 SMS at 0.05, hence the estimate of 0.10. The service's TotalCost is used
    // only when it is a number; otherwise the estimate takes its place, and a failed request also
    // adds a cost item with its reason. Without the user answer there is no balance or rate to
    // work with, so "credits" is "unknown" and the cost's own failure is not shown. A text balance
    // may use a comma or a point; an unreadable or absent one counts as 0.
    const std::vector<Case> cases = {
        {"offline", NotChecked{}, Json{{"TotalCost", 1}}, 1, {"credits"}, "unknown", "Non vérifié (hors connexion)."},
        {"user failed", Failed{"Erreur 500"}, Failed{"x"}, 1, {"credits"}, "unknown", "Vérification impossible : Erreur 500"},
        {"service cost", user(10), Json{{"TotalCost", 2.5}}, 1, {"credits"}, "ok",
         "Coût calculé par l'API : 2,50 crédits ; solde : 10 crédits."},
        {"cost failed: estimate", user(10), Failed{"Délai dépassé"}, 1, {"credits", "cost"}, "ok",
         "Coût estimé : 0,10 crédit ; solde : 10 crédits."},
        {"cost without a number", user(10), Json{{"TotalCost", "2"}}, 1, {"credits"}, "ok",
         "Coût estimé : 0,10 crédit ; solde : 10 crédits."},
        {"French text balance", user("12,5"), Json{{"TotalCost", 12.5}}, 1, {"credits"}, "ok",
         "Coût calculé par l'API : 12,50 crédits ; solde : 12,50 crédits."},
        {"short by a hundredth", user("12.49"), Json{{"TotalCost", 12.5}}, 1, {"credits"}, "error",
         "Coût calculé par l'API : 12,50 crédits ; solde : 12,49 crédits."},
        {"unreadable balance is 0", user("beaucoup"), NotChecked{}, 1, {"credits"}, "error",
         "Coût estimé : 0,10 crédit ; solde : 0 crédit."},
        {"absent balance is 0", Json{{"Rates", rates}}, NotChecked{}, 1, {"credits"}, "error",
         "Coût estimé : 0,10 crédit ; solde : 0 crédit."},
        {"nothing selected", user(10), NotChecked{}, 0, {}, "", ""},
    };
    for (const auto& c : cases) {
        auto ctx = base();
        ctx.selection.selected = c.selected;
        ctx.parts = {{"33612345678", "FR", 2, false}};
        auto items = items_of(ctx, {c.user, Json::object(), c.cost});
        std::vector<std::string> ids;
        // Relies on the test item being in the list, since one past end() is not a valid position.
        // The message is a notification to few recipients, so no hours or batches item comes
        // between "test" and the ones compared.
        for (auto it = std::ranges::find(items, "test", &CheckItem::id) + 1; it != items.end(); ++it) ids.push_back(it->id);
        EXPECT_EQ(ids, c.ids) << c.name;
        if (const auto item = one(items, "credits")) {
            EXPECT_EQ(item->status, c.status) << c.name;
            EXPECT_EQ(item->summary, c.summary) << c.name;
            // The fix is offered only when the balance is too low, not when it could not be
            // checked.
            EXPECT_EQ(item->fix, c.status == "error" ? std::optional<std::string>("credits") : std::nullopt) << c.name;
        }
    }
    auto ctx = base();
    // The two French recipients share one line of details: 2 + 1 = 3 SMS at 0.05 make 0.15. The
    // number in French Guiana has no rate, so it goes to the coverage item and adds nothing to the
    // cost.
    ctx.parts = {{"33612345678", "FR", 2, false}, {"33612345679", "FR", 1, false}, {"594694123456", "GF", 1, false}};
    auto items = items_of(ctx, {user(10), Json::object(), NotChecked{}});
    const auto coverage = one(items, "coverage");
    ASSERT_TRUE(coverage);
    EXPECT_EQ(coverage->summary, "1 numéro vers des destinations non couvertes par votre compte : il sera écarté.");
    EXPECT_EQ(coverage->group, "Destinataires");
    EXPECT_EQ(coverage->details, (std::vector<std::string>{"Guyane française"}));
    EXPECT_EQ(one(items, "credits")->details, (std::vector<std::string>{"France : 3 SMS, 0,15 crédit"}));

    // 207,739 SMS at 0.045: 9,348.255 credits, shown rounded half away from zero.
    ctx.parts.assign(207739, sending::RecipientCount{"33612345678", "FR", 1, false});
    ctx.selection.selected = 207739;
    const Json french = Json::array({{{"CountryCode", "33"}, {"Cost", 0.045}, {"Country", "France"}}});
    // The balance is given as text with its three decimals. Both amounts read 9 348,26 once
    // rounded, but the status rests on the exact values, which are equal.
    items = items_of(ctx, {Json{{"Credits", "9348.255"}, {"Rates", french}}, Json::object(), NotChecked{}});
    EXPECT_EQ(one(items, "credits")->summary, "Coût estimé : 9\u202f348,26 crédits ; solde : 9\u202f348,26 crédits.");
    EXPECT_EQ(one(items, "credits")->status, "ok") << "a balance equal to the exact cost is enough";
    EXPECT_EQ(one(items, "credits")->details, (std::vector<std::string>{"France : 207\u202f739 SMS, 9\u202f348,26 crédits"}));
}

TEST_F(Checklist, CreditAmountsInBothLanguages) {
    struct Case {
        double amount;
        std::string french, english;
    };
    // French keeps the singular for amounts below 2 whatever the sign, so 0, 1.5 and -1.25 take
    // "crédit"; English uses it for exactly 1. Decimals are dropped when the rounded amount is
    // whole: 2.999 becomes 3.00 and is written "3".
    const std::vector<Case> cases = {
        {9348.255, "9\u202f348,26 crédits", "9,348.26 credits"},  // half away from zero, though just below in binary
        {3, "3 crédits", "3 credits"},
        {1, "1 crédit", "1 credit"},
        {1.5, "1,50 crédit", "1.50 credits"},
        {1234.567, "1\u202f234,57 crédits", "1,234.57 credits"},
        {0, "0 crédit", "0 credits"},
        {2.999, "3 crédits", "3 credits"},
        {0.005, "0,01 crédit", "0.01 credits"},
        {-1.25, "-1,25 crédit", "-1.25 credits"},
    };
    for (const auto& c : cases) {
        // The iteration before ended in English, so French has to be set again for each amount.
        i18n::set_english(false);
        // The name before "::" is looked up among namespaces and types only, so the function
        // base() above does not hide this one. from_double returns an optional, dereferenced
        // without a check because the amounts in the table are ordinary finite numbers.
        const auto amount = *base::Decimal::from_double(c.amount);
        EXPECT_EQ(checklist::credits_text(amount), c.french) << c.amount;
        i18n::set_english(true);
        EXPECT_EQ(checklist::credits_text(amount), c.english) << c.amount;
    }
}

// run() takes no answers from the service, so it works from the context and the clock alone. Items
// that are "ok", "info" or "unknown" are not steps, which leaves three here out of a longer list.
TEST_F(Checklist, StepsKeepTheOfflineErrorsAndWarningsOnTheirStep) {
    auto ctx = base();
    ctx.message.sender = "Boutique";  // unchecked offline: never a step
    ctx.message.strategy = "commercial";
    // 500 characters at 153 in each SMS need 4, which is in the warning range; the STOP mention of
    // this commercial custom sender is counted as well.
    ctx.message.text = std::string(500, 'a');
    // This selection has no territories, so the commercial strategy cannot give an hours step.
    ctx.selection = sel({.selected = 1, .invalid = 1});
    ctx.state_counts.total = 2;
    ctx.last_test_text.reset();
    auto steps = checklist::run(ctx, kWeekday);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : steps) got.emplace_back(s.step, s.id);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"recipients", "invalid"}, {"message", "length"}, {"send", "test"}}));
    EXPECT_EQ(steps[1].status, "warn");
    EXPECT_EQ(steps[1].show, "text");

    // The groups are translated words while the steps are fixed names. Running the same context in
    // English shows that the match from group to step does not depend on the French words.
    i18n::set_english(true);
    auto english = checklist::run(ctx, kWeekday);
    // Fatal, because the indexes below need all three steps.
    ASSERT_EQ(english.size(), 3u);
    EXPECT_EQ(english[0].step, "recipients") << "groups compare after translation";
    EXPECT_EQ(english[2].step, "send");
}

}  // namespace
}  // namespace tolvix
