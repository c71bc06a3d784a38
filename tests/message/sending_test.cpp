// The message's rules (the two sender rules, the STOP mention, the opt-out links), its rendering for one
// recipient, the preview of a view's row and the checks that stop a sending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "message/sending_message/checks.h"
#include "message/functions_merge/functions.h"
#include "message/sending_message/links.h"
#include "message/sending_message/render.h"
#include "message/sending_message/sending.h"
#include "store/message.h"
#include "store/view.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The mention starts with a line break, and that character counts in the message's length as well.
const std::string kFrenchStop = "\nSTOP au " + std::string(sending::stop_short_number());
const std::string kOtherStop = "\nSTOP: " + std::string(sending::stop_link_host());

std::string number(std::string_view s) {
    return "L'expéditeur «\u00A0" + std::string(s) + "\u00A0» est un numéro : un expéditeur doit contenir au moins une lettre.";
}
std::string characters(std::string_view s) {
    return "L'expéditeur «\u00A0" + std::string(s) +
           "\u00A0» ne peut contenir que des lettres sans accent, des chiffres et des espaces.";
}
std::string length(std::string_view s) {
    return "L'expéditeur «\u00A0" + std::string(s) + "\u00A0» doit compter de 3 à 11 caractères.";
}

// The order of the rules decides which message is shown when several are broken. "123456789012" is
// also too long, and "12 34" also lacks a letter, but both are reported as numbers. "+" has no
// digit, so it falls through to the character rule, ahead of its length.
TEST(SenderRule, MessageSenderIsRefusedAsANumberBeforeItsCharactersAndLength) {
    i18n::set_english(false);
    struct Case {
        std::string sender;
        std::optional<std::string> problem;
    };
    // A sender that is empty or only blanks is accepted and means no sender. "  ABCD " is trimmed
    // before it is measured, and an inner space is allowed, as in "Promo 2024".
    const Case cases[] = {
        {"", std::nullopt},
        {" \xC2\xA0 ", std::nullopt},
        {"Promo 2024", std::nullopt},
        {"  ABCD ", std::nullopt},
        {"0612345678", number("0612345678")},
        {"+33612345678", number("+33612345678")},
        {"12 34", number("12 34")},
        // Twelve digits: a number, not a length problem.
        {"123456789012", number("123456789012")},
        {"+", characters("+")},
        {"Café", characters("Café")},
        {"A+B", characters("A+B")},
        {"AB", length("AB")},
        {"ABCDEFGHIJKL", length("ABCDEFGHIJKL")},
    };
    for (const auto& c : cases) EXPECT_EQ(sending::check_sender(c.sender), c.problem) << c.sender;
}

// Here length comes first, then characters, then the letter. Twelve digits are therefore a length
// problem, whereas the message's sender rule calls them a number. An inner space is refused and an
// empty name is too short, while both are accepted for a message.
TEST(SenderRule, AccountSenderTestsItsLetterLast) {
    i18n::set_english(false);
    EXPECT_EQ(sending::check_sender_name("AB 12").error(),
              "L'expéditeur «\u00A0AB 12\u00A0» ne peut contenir que des lettres sans accent et des chiffres, sans espace.");
    EXPECT_EQ(sending::check_sender_name("12345").error(),
              "L'expéditeur «\u00A012345\u00A0» doit contenir au moins une lettre : un numéro de téléphone ne se déclare pas.");
    EXPECT_EQ(sending::check_sender_name("").error(), length(""));
    EXPECT_EQ(sending::check_sender_name("123456789012").error(), length("123456789012"));
    EXPECT_TRUE(sending::check_sender_name(" Promo2024 "));
}

TEST(StopMention, FormByTheSampleNumberAndOnlyForCommercialMessagesWithASender) {
    Message shop;
    shop.sender = "Boutique";
    EXPECT_EQ(sending::append_stop(shop, "Hello", "33612345678"), "Hello" + kFrenchStop);
    // Only a number starting with the French prefix gets the short-number form. An incomplete "3"
    // or an empty sample falls back to the link form.
    EXPECT_EQ(sending::append_stop(shop, "Hello", "32470123456"), "Hello" + kOtherStop);
    EXPECT_EQ(sending::append_stop(shop, "Hello", "3"), "Hello" + kOtherStop);
    EXPECT_EQ(sending::append_stop(shop, "Hello", ""), "Hello" + kOtherStop);

    Message plain;  // no sender: the shared short number carries the opt-out itself
    Message notice = shop;
    // A notification gets no mention even though it has a sender.
    notice.strategy = "notification";
    for (const char* encoding : {"auto", "unicode"}) {
        plain.encoding = notice.encoding = encoding;
        EXPECT_EQ(sending::append_stop(plain, "Hello “toi” ☺", "33612345678"), "Hello “toi” ☺") << encoding;
        EXPECT_EQ(sending::append_stop(notice, "Hello “toi” ☺", "33612345678"), "Hello “toi” ☺") << encoding;
    }
    // GSM: adapted even without a mention, and the mention with it.
    plain.encoding = "gsm";
    // The curly quotes become straight ones and the symbol, which has no substitute, is dropped,
    // so the space before it ends the text.
    EXPECT_EQ(sending::append_stop(plain, "Hello “toi” ☺", "33612345678"), "Hello \"toi\" ");
    shop.encoding = "gsm";
    EXPECT_EQ(sending::append_stop(shop, "Ça “va”", "33612345678"), "Ça \"va\"" + kFrenchStop);
}

TEST(StopLinks, OptOutHostsAreSkippedWhateverTheirCase) {
    const std::string host(sending::stop_link_host());
    using Links = std::vector<std::string>;
    EXPECT_EQ(sending::strip_stop_links(Links{"https://" + host + "/a1", "HTTP://WWW." + host + "/x",
                                              host + "?q", "https://shop.fr/p", "https://other.fr"}),
              "https://shop.fr/p");
    EXPECT_EQ(sending::strip_stop_links(Links{"https://" + host, "Https://Www.Www." + host + "#top"}), std::nullopt);
    // A host that only begins like the opt-out host is the message's own link.
    EXPECT_EQ(sending::strip_stop_links(Links{"https://" + host + ".evil.com/"}), "https://" + host + ".evil.com/");
    EXPECT_EQ(sending::strip_stop_links(Links{}), std::nullopt);
}

TEST(Links, FoundAsTheCheckListReadsThem) {
    const std::string host(sending::stop_link_host());
    using Links = std::vector<std::string>;
    struct Case {
        std::string text;
        Links links;
    };
    const Case cases[] = {
        {"Voir https://a.fr/x?y=1. Et HTTP://B.FR!", {"https://a.fr/x?y=1", "HTTP://B.FR"}},
        {"(www.a.fr/p),; www2.b.fr/q?!", {"www.a.fr/p", "www2.b.fr/q"}},
        {"Lien " + host + "/l/ab et " + host + "/l/a", {host + "/l/ab"}},
        {"https://a.fr/{{ Code }} fin", {"https://a.fr/{{"}},
        // No scheme and no "www": no link; a no-break space ends one.
        {"a.fr shop.fr/promo https://c.fr suite", {"https://c.fr"}},
        // A link starts at a word boundary: not inside a word, but after a hyphen.
        {"xhttps://a.fr mot-www.b.fr", {"www.b.fr"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sending::find_links(c.text), c.links) << c.text;
        // Spans are byte offsets into the text with an exclusive end, and must cut out exactly the
        // link that find_links gives.
        for (const auto& span : sending::find_link_spans(c.text)) EXPECT_EQ(c.text.substr(span.begin, span.end - span.begin), span.text);
    }
}

TEST(Render, FieldsByFoldedNamePhoneAndUnknownFieldsLeftAsWritten) {
    auto map = sending::render_rows({"Prénom", "Ville", "Sans cellule"}, {"Anne", "Lyon"}, "33612345678");
    EXPECT_FALSE(map.contains("sans_cellule"));  // pairing stops at the shorter list
    // Labels, field names and the key "phone" are matched by fold, so accents, case and inner
    // spaces do not matter. The number gets its "+" here. Fields without a value are copied out
    // with their braces, exactly as written.
    EXPECT_EQ(sending::render_text("Bonjour {{ prénom }} de {{VILLE}} ({{phone}}) {{Inconnu}} {{ }}", map),
              "Bonjour Anne de Lyon (+33612345678) {{Inconnu}} {{ }}");
    // A value put in is not searched again.
    map["prenom"] = "{{Ville}}";
    EXPECT_EQ(sending::render_text("{{Prénom}}", map), "{{Ville}}");

    // A later label of the same fold wins; a column named phone keeps its value; no msisdn, no phone.
    auto same = sending::render_rows({"Nom", "NOM", "Phone"}, {"a", "b", "fixe"}, "33612345678");
    EXPECT_EQ(sending::render_text("{{nom}} {{phone}}", same), "b fixe");
    EXPECT_EQ(sending::render_text("{{phone}}", sending::render_rows({}, {}, "")), "{{phone}}");
}

// Message tests run against a stored document: message() writes the message, then blockers() and
// shown() read it back through the checks and the preview. Each call to message() replaces the one
// before.
class MessageCampaign : public test::CampaignFixture {
protected:
    void SetUp() override {
        CampaignFixture::SetUp();
        i18n::set_english(false);
        prenom = add_column("Prénom", "prenom", 1);
        ville = add_column("Ville", "ville", 2);
    }

    void message(std::string text, std::optional<std::string> sender = std::nullopt,
                 std::string strategy = "commercial", std::string encoding = "auto") {
        Message m;
        m.text = std::move(text);
        m.sender = std::move(sender);
        m.strategy = std::move(strategy);
        m.encoding = std::move(encoding);
        auto done = store::set_message(doc, m);
        ASSERT_TRUE(done) << done.error();
    }

    std::vector<std::string> blockers() {
        auto found = sending::check_message(doc);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::vector<std::string>{};
    }

    // Two levels are unpacked: an error fails the test, while an empty optional is a normal answer
    // that means there is no row to show.
    std::optional<MessagePreview> shown(std::uint64_t index) {
        auto found = sending::preview(doc, index, at);
        EXPECT_TRUE(found) << found.error();
        return found ? *found : std::nullopt;
    }

    // Stores one function whose result cites a column. The optional argument gives it a legacy
    // condition, which the checks must then report.
    void statut(std::optional<std::string> legacy = std::nullopt) {
        MergeFunction f;
        f.name = "Statut";
        f.rules = {{"c" + std::to_string(ville), "equals", "Paris"}};
        f.ifTrue = "VIP {{Prénom}}";
        f.ifFalse = "standard";
        f.legacyCondition = std::move(legacy);
        ASSERT_TRUE(functions::set(doc, {f}));
    }

    std::int64_t prenom = 0, ville = 0;
    functions::SendTime at{sys_days(2026y / March / 5) + 9h + 7min, 60min};
};

TEST_F(MessageCampaign, PreviewRendersEachRowWithItsFunctionsAndItsCountrysStop) {
    EXPECT_EQ(shown(0), std::nullopt);  // empty view
    const auto anne = add_row("0612345678", {{prenom, "Anne"}, {ville, "Paris"}});
    add_row("+32 470 12 34 56", {{prenom, "Bob"}, {ville, "Lyon"}});
    add_row("0698765432", {{prenom, "Claire"}, {ville, "Nice"}});
    // The preview walks the view, so the view is refreshed once the recipients are in and before a
    // row is asked for.
    ASSERT_TRUE(store::refresh_view(doc));
    statut();
    message("{{ prénom }} de {{VILLE}}, {{Statut}}, {{Promo}} {{Promo}} {{phone}} le {{Jour d'envoi}}", "Shop {{Ville}}");

    auto first = shown(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->index, 0u);
    EXPECT_EQ(first->total, 3u);
    EXPECT_EQ(first->rowId, anne);
    EXPECT_EQ(first->msisdn, "33612345678");
    // Columns, the function's result with its own field, the phone and the send day are all filled
    // in; {{Promo}} matches nothing and stays. The mention comes last and follows this row's
    // number, which is why the next row ends with the other form.
    EXPECT_EQ(first->text, "Anne de Paris, VIP Anne, {{Promo}} {{Promo}} +33612345678 le 5" + kFrenchStop);
    EXPECT_EQ(first->sender, "Shop Paris");
    // Listed once although the text cites it twice.
    EXPECT_EQ(first->unknown, (std::vector<std::string>{"Promo"}));
    // The count covers the text as it will be sent, STOP mention included.
    EXPECT_EQ(first->analysis, smstext::analyze(first->text, smstext::Mode::automatic));

    auto belgian = shown(1);
    ASSERT_TRUE(belgian);
    EXPECT_EQ(belgian->text, "Bob de Lyon, standard, {{Promo}} {{Promo}} +32470123456 le 5" + kOtherStop);

    // An index past the end shows the last row: 10 becomes 2 with three recipients.
    auto last = shown(10);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->index, 2u);
    EXPECT_EQ(last->sender, "Shop Nice");

    // Without a sender: no STOP mention and an empty sender.
    message("{{Prénom}}");
    EXPECT_EQ(shown(0)->text, "Anne");
    EXPECT_EQ(shown(0)->sender, "");
    EXPECT_TRUE(shown(0)->unknown.empty());

    // The unknown fields are those of the text as shown, braces brought by a value included.
    sql("UPDATE recipients SET c" + std::to_string(prenom) + " = 'Anne {{Magasin}}' WHERE id = " + std::to_string(anne));
    message("{{Prénom}} {{Autre}}");
    EXPECT_EQ(shown(0)->text, "Anne {{Magasin}} {{Autre}}");
    // In sorted order, not in order of appearance: "Magasin" comes first in the text.
    EXPECT_EQ(shown(0)->unknown, (std::vector<std::string>{"Autre", "Magasin"}));
}

TEST_F(MessageCampaign, ChecksListEachProblemInOrder) {
    struct Case {
        std::string text;
        std::optional<std::string> sender;
        std::string strategy;
        std::string encoding;
        std::vector<std::string> blockers;
    };
    // Eight GSM parts of 153 characters hold 1224, the longest text allowed; one more letter needs
    // a ninth part.
    const std::string gsm_full(1224, 'a');
    std::string cyrillic;
    // Each letter takes one Unicode unit and eight parts of 67 hold 536, so 537 is the first
    // length refused.
    for (int i = 0; i < 537; ++i) cyrillic += "ж";
    std::string fields;
    // Written out, this is 400 times 11 characters, 4400 in all, far above the limit. It must
    // still pass, because a field is not counted by the length of its name and braces.
    for (int i = 0; i < 400; ++i) fields += "{{Prénom}} ";
    // Leaves exactly enough room for the mention, so stop_room passes with it and one letter more
    // does not. The subtraction counts bytes, which equals characters only while the mention is
    // plain ASCII.
    const std::string stop_room(1224 - kFrenchStop.size(), 'a');
    const std::string too_long_gsm =
        "Le message est trop long : 9 SMS, au-delà de 8 (1\u202F224 caractères au plus en GSM).";
    const Case cases[] = {
        {"   ", std::nullopt, "commercial", "auto", {"Le message est vide."}},
        {"Bonjour", "0612345678", "commercial", "auto", {number("0612345678")}},
        {"Bonjour", std::nullopt, "commercial", "auto", {}},
        {"{{Prénom}} {{Promo}} {{ Code }}", std::nullopt, "commercial", "auto",
         {"Champs de fusion sans colonne correspondante : {{Code}}, {{Promo}}."}},
        {gsm_full, std::nullopt, "notification", "auto", {}},
        {gsm_full + "a", std::nullopt, "notification", "auto", {too_long_gsm}},
        {gsm_full + "a", std::nullopt, "notification", "gsm", {too_long_gsm}},
        {cyrillic, std::nullopt, "notification", "auto",
         {"Le message est trop long : 9 SMS, au-delà de 8 (536 caractères au plus en Unicode)."}},
        {fields, std::nullopt, "notification", "auto", {}},
        // The French STOP mention counts in the length.
        {stop_room, "Boutique", "commercial", "auto", {}},
        {stop_room + "a", "Boutique", "commercial", "auto", {too_long_gsm}},
        {stop_room + "a", "Boutique", "notification", "auto", {}},
    };
    for (const auto& c : cases) {
        message(c.text, c.sender, c.strategy, c.encoding);
        EXPECT_EQ(blockers(), c.blockers) << c.text.substr(0, 40) << " / " << c.encoding;
    }

    // Every step at once, in order: sender, fields, length, then the functions.
    statut("ancienne condition");
    // Breaks every rule at once: a sender of digits only, a field with no column, a text beyond
    // 1224 characters and a function with a legacy condition. {{Statut}} is not among the unknown
    // fields, since a stored function answers it.
    message("{{Code}} {{Statut}} " + gsm_full, "1234");
    const auto all = blockers();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0], number("1234"));
    EXPECT_EQ(all[1], "Champs de fusion sans colonne correspondante : {{Code}}.");
    EXPECT_TRUE(all[2].starts_with("Le message est trop long : 9 SMS")) << all[2];
    EXPECT_TRUE(all[3].starts_with("La condition de la fonction «\u00A0Statut\u00A0» n'a pas pu être reprise")) << all[3];
}

TEST_F(MessageCampaign, UnmatchedFieldsReadTheSenderToo) {
    message("Bonjour {{Prénom}} {{Inconnu}}", "Shop {{Magasin}}");
    auto fields = sending::read_message(doc);
    ASSERT_TRUE(fields) << fields.error();
    // Fields of the text and of the sender come back in one list. {{Prénom}} is absent because a
    // column of that name exists.
    EXPECT_EQ(*fields, (std::vector<std::string>{"Inconnu", "Magasin"}));
}

}  // namespace
}  // namespace tolvix
