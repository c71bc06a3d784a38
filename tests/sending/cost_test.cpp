// The desktop's cost estimate: the price list as the service gives it, each recipient's final message
// counted, and the counts priced by the longest matching prefix.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "message/sending_message/render.h"
#include "message/sending_message/sending.h"
#include "sending/cost.h"
#include "store/message.h"
#include "store_fixture.h"

namespace tolvix {
namespace {

using nlohmann::json;
using sending::Rate;
using sending::RecipientCount;

// Parses the expected prices from text so they are exact decimals, never passing through a binary
// double. The result is dereferenced unchecked, so the text must be one the parser accepts.
base::Decimal credits(const char* text) { return *base::Decimal::parse(text); }

// A price list element gives a rate only when both a country code and a cost can be read from it.
// The first three cases show what is tolerated: " +33 " and the number 33 both give the prefix
// "33", "++41" loses both plus signs, a country name that is not text becomes empty, and " 0,081 "
// is read with its comma as the decimal sign.
TEST(CostRates, ElementsReadFromNumbersAndTextsOrUnreadableSkipped) {
    struct Case {
        json element;
        // No value means the element is refused: two commas, a word or a boolean as cost, a code
        // that is missing, an array or nothing but a plus sign, a missing cost, or an element that
        // is not an object.
        std::optional<Rate> rate;
    } cases[] = {
        {{{"CountryCode", " +33 "}, {"Country", "France"}, {"Cost", 0.045}}, Rate{"33", "France", credits("0.045")}},
        {{{"CountryCode", 33}, {"Cost", 0.045}}, Rate{"33", "", credits("0.045")}},
        {{{"CountryCode", "++41"}, {"Country", 7}, {"Cost", " 0,081 "}}, Rate{"41", "", credits("0.081")}},
        {{{"CountryCode", "32"}, {"Cost", "0,0,5"}}, std::nullopt},
        {{{"CountryCode", "32"}, {"Cost", "gratuit"}}, std::nullopt},
        {{{"CountryCode", "32"}, {"Cost", true}}, std::nullopt},
        {{{"Cost", 0.05}}, std::nullopt},
        {{{"CountryCode", " + "}, {"Cost", 0.05}}, std::nullopt},
        {{{"CountryCode", json::array({33})}, {"Cost", 0.05}}, std::nullopt},
        {{{"CountryCode", "33"}}, std::nullopt},
        {json("33"), std::nullopt},
    };
    // The element is streamed into the failure message because the cases have no name of their
    // own.
    for (const auto& c : cases) EXPECT_EQ(sending::parse_rate(c.element), c.rate) << c.element;
}

// The order matters to pricing: with longer prefixes first, the first prefix that matches a number
// is also the most specific one. Equal lengths fall back to byte order, so "32" comes before "33",
// while "1" comes last although it is the smallest in byte order.
TEST(CostRates, LongestPrefixFirstThenByteOrderAndNoArrayGivesNone) {
    // The entries are given out of order, and the last one has an unreadable cost, so it must drop
    // out without taking the other four with it.
    json reply = {{"Rates", json::array({{{"CountryCode", "33"}, {"Cost", 1}},
                                         {{"CountryCode", "1"}, {"Cost", 2}},
                                         {{"CountryCode", "336"}, {"Cost", 3}},
                                         {{"CountryCode", "32"}, {"Cost", 4}},
                                         {{"CountryCode", "x"}, {"Cost", "?"}}})}};
    std::vector<std::string> prefixes;
    for (const auto& r : sending::parse_rates(reply)) prefixes.push_back(r.prefix);
    EXPECT_EQ(prefixes, (std::vector<std::string>{"336", "32", "33", "1"}));
    // None of these replies has an array under "Rates", and each must give an empty list rather
    // than throw.
    for (const json& none : {json(nullptr), json::array(), json{{"Rates", "33"}}, json{{"rates", json::array()}}})
        EXPECT_TRUE(sending::parse_rates(none).empty()) << none;
}

// "33" and "336" overlap on purpose: 33612345678 matches both and must take 0.04, while
// 33112345678 matches only "33" and takes 0.05. "32" has the same length as "33", which lets the
// tests check how ties are ordered.
std::vector<Rate> french_rates() {
    return sending::parse_rates({{"Rates", json::array({{{"CountryCode", "33"}, {"Country", "France"}, {"Cost", 0.05}},
                                                        {{"CountryCode", "336"}, {"Country", "France mobile"}, {"Cost", 0.04}},
                                                        {{"CountryCode", "32"}, {"Country", "Belgique"}, {"Cost", 0.1}}})}});
}

TEST(CostEstimate, LongestMatchingPrefixPricesEachRecipient) {
    // Each count holds a number, a country, its SMS parts and whether it is Unicode. The two 336
    // numbers bring 2 + 1 = 3 SMS at 0.04, the 33 number 1 at 0.05 and the 32 number 3 at 0.10.
    const auto e = sending::estimate({{"33612345678", "FR", 2, false}, {"33112345678", "FR", 1, false},
                                      {"33698765432", "FR", 1, true}, {"32470000000", "BE", 3, false}},
                                     french_rates());
    ASSERT_EQ(e.byDestination.size(), 3u);
    EXPECT_EQ(e.byDestination[0], (DestinationCost{"336", "France mobile", 2, 3, 3 * 0.04}));
    // One recipient each: the prefixes' byte order.
    EXPECT_EQ(e.byDestination[1].prefix, "32");
    EXPECT_EQ(e.byDestination[2], (DestinationCost{"33", "France", 1, 1, 0.05}));
    EXPECT_EQ(e.recipients, 4);
    EXPECT_EQ(e.sms, 7);
    // 0.12 + 0.05 + 0.30: the price multiplies SMS parts, not recipients.
    EXPECT_DOUBLE_EQ(e.cost, 0.47);
    EXPECT_EQ(e.minParts, 1u);
    EXPECT_EQ(e.maxParts, 3u);
    // Counts the recipients whose message is Unicode, not their parts.
    EXPECT_EQ(e.unicode, 1);
    EXPECT_EQ(e.notCovered, 0);
}

TEST(CostEstimate, TotalAndEachDestinationRoundToThreeDecimalsHalfAwayFromZero) {
    struct Case {
        const char* rate;
        int recipients;
        std::uint32_t parts;
        double cost;
    } cases[] = {
        {"0.0455", 2, 2, 0.182},
        {"0.00015", 3, 1, 0},
        {"0.0005", 1, 1, 0.001},  // a half goes up
        {"0.0625", 1, 1, 0.063},
        {"0.00049", 1, 1, 0},
        {"0.05", 2500, 1, 125},         // in binary the sum drifts to 124.99999999999504
        {"0.045", 207739, 1, 9348.255},  // and this product lands below the half
    };
    for (const auto& c : cases) {
        // Identical recipients all fall under one destination, so the total and that destination's
        // cost must come out as the same figure.
        std::vector<RecipientCount> counts(c.recipients, RecipientCount{"33612345678", "FR", c.parts, false});
        const auto e = sending::estimate(counts, {Rate{"33", "France", credits(c.rate)}});
        ASSERT_EQ(e.byDestination.size(), 1u);
        EXPECT_DOUBLE_EQ(e.byDestination[0].cost, c.cost) << c.rate;
        EXPECT_DOUBLE_EQ(e.cost, c.cost) << c.rate;
    }
}

// No French or Belgian prefix matches five of these numbers. The two Swiss ones share one entry
// under the country's name, the two without a country share their first three digits, "+999", and
// "12" is too short for three digits and is listed whole. The list does not follow the order of
// the input.
TEST(CostEstimate, NumbersNotCoveredAreListedOnceByCountryOrFirstDigits) {
    const auto e = sending::estimate({{"41790000000", "CH", 1, false},
                                      {"99912345", "", 2, false},
                                      {"99954321", "", 1, false},
                                      {"12", "", 1, false},
                                      {"41780000000", "CH", 1, false},
                                      {"33612345678", "FR", 1, false}},
                                     french_rates());
    EXPECT_EQ(e.recipients, 6);
    EXPECT_EQ(e.notCovered, 5);
    EXPECT_EQ(e.notCoveredCountries, (std::vector<std::string>{"+12", "+999", "Suisse"}));
    EXPECT_EQ(e.sms, 1) << "recipients not covered add no SMS";
    EXPECT_EQ(e.maxParts, 2u) << "but count in the parts";
    EXPECT_DOUBLE_EQ(e.cost, 0.04);

    // With an empty price list the cost is zero because nothing could be priced, not because the
    // send is free. A caller has to look at notCovered to tell the two apart.
    const auto none = sending::estimate({{"33612345678", "FR", 1, false}}, {});
    EXPECT_EQ(none.notCovered, 1);
    EXPECT_EQ(none.sms, 0);
    EXPECT_EQ(none.cost, 0);
}

// The result is compared with a default CostEstimate, so the minimum and maximum parts must also
// stay at their defaults when there is no recipient to take them from.
TEST(CostEstimate, NoRecipientGivesZeros) {
    EXPECT_EQ(sending::estimate({}, french_rates()), CostEstimate{});
}

// The recipients are 3 for "33", 2 for "336" and 1 for "32". The figures tell this order from the
// others: by cost "32" (0.10) would come before "336" (0.08), and by prefix length "336" would
// lead.
TEST(CostEstimate, DestinationsWithMostRecipientsComeFirst) {
    std::vector<RecipientCount> counts = {{"32470000000", "BE", 1, false}};
    for (int i = 0; i < 3; ++i) counts.push_back({"33112345678", "FR", 1, false});
    for (int i = 0; i < 2; ++i) counts.push_back({"33612345678", "FR", 1, false});
    std::vector<std::string> order;
    for (const auto& d : sending::estimate(counts, french_rates()).byDestination) order.push_back(d.prefix);
    EXPECT_EQ(order, (std::vector<std::string>{"33", "336", "32"}));
}

// The counting reads the message from the campaign document, not from an argument, so each test
// stores its message with set_message before it calls parts, and stores it again after changing
// it.
class CostParts : public test::CampaignFixture {
protected:
    void set_message(Message m) { ASSERT_TRUE(store::set_message(doc, m)); }
    // A fatal assertion can't be used in a function that returns a value, so a failed count is
    // recorded as a test failure and an empty list is returned in its place.
    std::vector<RecipientCount> parts(const std::vector<sending::SelectedRecipient>& list) {
        auto counted = sending::message_parts(doc, list);
        EXPECT_TRUE(counted) << counted.error();
        return counted ? *counted : std::vector<RecipientCount>{};
    }
};

// Field names match whatever their case and the spaces inside the braces. The cells carry no names
// and follow the order of the columns, so "Al" is the Prénom and "Pau" the Ville.
TEST_F(CostParts, EachRecipientCountsItsOwnRenderedMessage) {
    add_column("Prénom", "prenom", 1);
    add_column("Ville", "ville", 2);
    Message m;
    m.text = std::string(150, 'a') + " {{ prénom }} {{VILLE}} {{inconnu}}";
    set_message(m);
    const auto counted = parts({{1, "t1", "33612345678", "FR", {"Al", "Pau"}},
                                {2, "t2", "33612345679", "FR", {std::string(200, 'b'), ""}},
                                {3, "t3", "32470000000", "BE", {"Zoé 😀", "Liège"}}});
    ASSERT_EQ(counted.size(), 3u);
    // The field that names nothing stays as written, its braces two septets each: past 160 septets.
    EXPECT_EQ(counted[0].parts, 2u);
    // The braces belong to the GSM extension table: they cost two septets each but do not turn the
    // message into Unicode.
    EXPECT_FALSE(counted[0].unicode);
    // 150 letters, a 200-letter first name, an empty city, the spaces and the 15 septets of
    // {{inconnu}} make 368. Two joined parts hold 306 septets and three hold 459.
    EXPECT_EQ(counted[1].parts, 3u);
    EXPECT_TRUE(counted[2].unicode);
    // The emoji turns the whole message into Unicode, where a joined part holds only 67 units. The
    // text takes 175 units, with the emoji counting as two, which is more than the 134 of two
    // parts.
    EXPECT_EQ(counted[2].parts, 3u);
    EXPECT_EQ(counted[2].msisdn, "32470000000");
    EXPECT_EQ(counted[2].country, "BE");

    // The second message replaces the first in the same document, and the count must follow the
    // stored text.
    m.text = "{{prénom}}";
    set_message(m);
    const auto short_ones = parts({{1, "t1", "33612345678", "FR", {"Al", "Pau"}}});
    EXPECT_EQ(short_ones[0].parts, 1u);
}

// The estimate renders on a path of its own for speed; it must count what the preview shows.
TEST_F(CostParts, CountsAgreeWithThePreviewsRendering) {
    // The columns, their labels below and the cells of each recipient must keep the same order, as
    // the cells are matched by position.
    add_column("Prénom", "prenom", 1);
    add_column("Ville", "ville", 2);
    add_column("ville", "ville_2", 3);  // same fold: the later column wins
    add_column("Phone", "phone_col", 4);
    const std::vector<sending::SelectedRecipient> list = {
        {1, "t1", "33612345678", "FR", {"Élise", "Lyon", std::string(170, 'p'), "0600"}},
        {2, "t2", "32470000000", "BE", {std::string(140, 'x'), "Gand", "", ""}},
        {3, "t3", "41790000000", "CH", {"Ana"}},  // cells stop short of the later columns
        {4, "t4", "", "", {"Zoé 😀", "", "Genève", "x"}},
    };
    const char* texts[] = {
        "Bonjour {{prénom}}, {{ville}} {{ VILLE }}",
        "{{phone}} {{Phone}} {{inconnu}} {{}}",
        "{{url:Ville}} {{upper:prénom}} à {{Année d'envoi}}",
        "Sans champ, mais long : " "0123456789012345678901234567890123456789012345678901234567890123456789"
        "0123456789012345678901234567890123456789012345678901234567890123456789",
    };
    std::vector<std::string> labels = {"Prénom", "Ville", "ville", "Phone"};
    for (const char* text : texts) {
        // Four texts in three encodings give twelve stored messages, each compared for four
        // recipients. A change to either rendering path must be made in both, or a count here
        // parts from its preview.
        for (const char* encoding : {"auto", "gsm", "unicode"}) {
            Message m;
            m.text = text;
            m.encoding = encoding;
            m.sender = "BOUTIQUE";
            set_message(m);
            const auto counted = parts(list);
            // The preview's plan needs the values of the functions the text uses, worked out
            // beforehand, whereas message_parts is given only the document and the list.
            auto values = functions::compute_for_rows(doc, m.text, std::nullopt);
            ASSERT_TRUE(values) << values.error();
            const auto plan = sending::plan_render(m, labels, *values);
            const auto at = sending::local_send_time(std::chrono::system_clock::now());
            ASSERT_EQ(counted.size(), list.size());
            for (std::size_t i = 0; i < list.size(); ++i) {
                RecipientRow row;
                row.id = list[i].id;
                row.msisdn = list[i].msisdn;
                row.values = list[i].cells;
                const auto shown = sending::render_recipient(plan, row, at).analysis;
                EXPECT_EQ(counted[i].parts, shown.parts) << text << " " << encoding << " #" << i;
                // The encoding is compared as well as the parts, because a short message can take
                // one part in either encoding and hide a difference.
                EXPECT_EQ(counted[i].unicode, shown.encoding == "unicode") << text << " " << encoding << " #" << i;
            }
        }
    }
}

// The functions' values are worked out once per distinct input they read and kept up to a bound, and a message
// of plain characters is counted without being analysed: every row must still count what its preview shows.
// Lengths vary from row to row so that a value taken from another row, or a miscount, moves a count across an SMS
// boundary, and rows in turn bring an emoji, a two-septet character, one to substitute or a plain accented one.
TEST_F(CostParts, CountsWithFunctionsAgreeWithThePreviewsRenderingOnEveryRow) {
    const auto prenom = add_column("Prénom", "prenom", 1);
    const auto ville = add_column("Ville", "ville", 2);
    const auto nom = add_column("Nom", "nom", 3);  // read only inside a function and through a modifier
    add_column("Code", "code", 4);                 // read by nothing
    constexpr int kRows = 4200;                    // more distinct inputs than are kept
    sql("BEGIN");
    // Row 15, for example, is +33620000015 with 105 letters, "é😀" and "15" as first name, "Lyon"
    // as city and 195 letters as last name. The row index at the end of each first name keeps them
    // all distinct, which is what overruns the bound on kept values.
    for (int i = 0; i < kRows; ++i)
        add_row(i % 7 == 0 ? "+3247" + std::to_string(1000000 + i) : "+336" + std::to_string(20000000 + i),
                {{prenom, std::string(static_cast<std::size_t>(i * 7 % 150), 'a') + (i % 5 == 0 ? "é😀" : i % 5 == 1 ? "€" : i % 5 == 2 ? "ê" : "é") +
                              std::to_string(i)},
                 {ville, i % 3 == 0 ? "Lyon" : std::string(static_cast<std::size_t>(i % 200), 'v')},
                 {nom, std::string(static_cast<std::size_t>(i * 13 % 300), 'n')}});
    sql("COMMIT");
    // A rule names its column by "c" and the column's id. Every third row has "Lyon", so both
    // outcomes of the functions occur throughout the list.
    const Rule in_lyon{"c" + std::to_string(ville), "equals", "Lyon"};
    // Accueil's two texts contain fields themselves, so its value differs from row to row and
    // depends on columns the message may never mention. Fixe reads the same city but has only two
    // possible values.
    ASSERT_TRUE(functions::set(doc, {MergeFunction{"Accueil", {in_lyon}, false, "tout près, {{Nom}}",
                                                     "loin de {{url:Ville}}, {{Prénom}}"},
                                     MergeFunction{"Fixe", {in_lyon}, false, "oui", "non merci"}}));
    auto selection = sending::select_recipients(doc, Filters{});
    ASSERT_TRUE(selection) << selection.error();
    // The numbers all differ, so the default filters, which do not allow duplicates, must keep
    // every row. A shorter selection would leave part of the cases untested.
    ASSERT_EQ(selection->selected.size(), static_cast<std::size_t>(kRows));
    const std::vector<std::string> labels = {"Prénom", "Ville", "Nom", "Code"};
    const auto at = sending::local_send_time(std::chrono::system_clock::now());
    // The first text reaches the columns only through functions. The second also reads them
    // directly and through base64, which stretches a last name of 299 letters to 400 characters.
    for (const char* text : {"{{Accueil}} {{Fixe}} {{Jour d'envoi}}", "{{Prénom}} : {{Accueil}}, {{base64:Nom}} {{Fixe}}"}) {
        for (const char* encoding : {"auto", "gsm", "unicode"}) {
            Message m;
            m.text = text;
            m.encoding = encoding;
            m.sender = "BOUTIQUE";
            m.strategy = "commercial";  // each recipient's STOP mention counts too
            set_message(m);
            const auto counted = parts(selection->selected);
            ASSERT_EQ(counted.size(), selection->selected.size());
            auto values = functions::compute_for_rows(doc, m.text, std::nullopt);
            ASSERT_TRUE(values) << values.error();
            const auto plan = sending::plan_render(m, labels, *values);
            int mismatches = 0;
            for (std::size_t i = 0; i < counted.size(); ++i) {
                const auto& r = selection->selected[i];
                RecipientRow row;
                row.id = r.id;
                row.msisdn = r.msisdn;
                row.values = r.cells;
                const auto shown = sending::render_recipient(plan, row, at).analysis;
                if (counted[i].parts != shown.parts || counted[i].unicode != (shown.encoding == "unicode")) {
                    ADD_FAILURE() << text << " " << encoding << " row " << r.id << ": " << counted[i].parts
                                  << " parts, the preview " << shown.parts;
                    // Stops the whole test at the sixth mismatch of one message, since one fault
                    // in the counting could otherwise report thousands of rows.
                    if (++mismatches > 5) return;
                }
            }
        }
    }
}

// A text without fields is the same for everybody, yet its parts are not: numbers starting with 33
// get the short number and the others a link, and the two mentions can differ in length.
TEST_F(CostParts, TextWithoutFieldsCountsTheStopMentionOfEachRecipient) {
    Message m;
    m.sender = "BOUTIQUE";
    m.strategy = "commercial";
    const std::size_t french = std::string("\nSTOP au ").size() + sending::stop_short_number().size();
    const std::size_t link = std::string("\nSTOP: ").size() + sending::stop_link_host().size();
    const std::vector<sending::SelectedRecipient> list = {{1, "a", "33612345678", "FR", {}},
                                                          {2, "b", "32470000000", "BE", {}},
                                                          {3, "c", "33698765432", "FR", {}},
                                                          {4, "d", "41790000000", "CH", {}}};
    // A text that fits one SMS with the shorter mention and no longer with the longer one (when they differ),
    // then one that takes two with either.
    for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
        // Suppose mentions of 14 and 20 septets: the text has 146 letters, so the shorter mention
        // ends at exactly 160 and fits one SMS while the longer reaches 166 and takes two. With
        // one more letter both take two.
        const std::size_t length = 160 - std::min(french, link) + extra;
        m.text = std::string(length, 'a');
        set_message(m);
        const auto counted = parts(list);
        ASSERT_EQ(counted.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::size_t mention = list[i].msisdn.starts_with("33") ? french : link;
            EXPECT_EQ(counted[i].parts, length + mention > 160 ? 2u : 1u) << i << " +" << extra;
        }
    }
    // The text is still the longer one of the loop. Without a mention it stays below 160 septets,
    // so one part each shows that nothing was added.
    m.strategy = "notification";  // no mention at all
    set_message(m);
    for (const auto& c : parts(list)) EXPECT_EQ(c.parts, 1u);
}

TEST_F(CostParts, EstimateOfTheCampaignPricesItsRecipients) {
    Message m;
    m.text = "Bonjour";
    set_message(m);
    auto e = sending::cost_estimate(doc, {{1, "a", "33612345678", "FR", {}}, {2, "b", "32470000000", "BE", {}}},
                                    french_rates());
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->sms, 2);
    EXPECT_DOUBLE_EQ(e->cost, 0.14);
    // With its table gone the message can't be read, and the estimate must return the error
    // instead of a cost of zero. This comes last because the document is unusable for messages
    // afterwards.
    sql("DROP TABLE message");
    EXPECT_FALSE(sending::cost_estimate(doc, {{1, "a", "33612345678", "FR", {}}}, french_rates()));
}

}  // namespace
}  // namespace tolvix
