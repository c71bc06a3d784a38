/*
 * Checks the path of a merge field through a message: finding it between double braces, splitting
 * off a url or base64 modifier, folding the rest to a key, then taking its value from the merge
 * map or the send date and encoding it. It also covers the listing of fields that name nothing and
 * the warning for sendings outside commercial hours. Field names are compared by their folded key,
 * so case, accents and spacing do not matter. The interface language is state shared by the whole
 * process, so a test that switches it to English sets it back to French before it ends.
 */
#include <gtest/gtest.h>

#include <date/tz.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "message/functions_merge/fields.h"
#include "text/smstext_fold/fold.h"

namespace tolvix {
namespace {

using namespace std::chrono;

// Copies each field text into its own string, so the result does not depend on the message staying
// alive.
std::vector<std::string> texts(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& f : functions::find_fields(text)) out.emplace_back(f.text);
    return out;
}

using Texts = std::vector<std::string>;

TEST(MergeFields, FoundWithTheirTextTrimmed) {
    struct Case {
        std::string text;
        Texts fields;
    };
    // A field holds no brace inside, which is why {{a}b}} is none and {{{x}}} gives x from its
    // inner pair. An opening that never closes is dropped and the search goes on after it. Invalid
    // UTF-8 next to a field does not hide it.
    const Case cases[] = {
        {"Bonjour {{ Prénom }} !", {"Prénom"}},
        {"{{\u00A0Prénom\u00A0}}", {"Prénom"}},
        {"{{ Date de naissance }}", {"Date de naissance"}},
        {"{{}} {{ }}", {"", ""}},
        {"{{{x}}}", {"x"}},
        {"{a} {{a} {{a}b}}", {}},
        {"{{a}}{{b}}", {"a", "b"}},
        {"{{ url : Site web }}", {"url : Site web"}},
        {"a\xff{{x}}\xc3", {"x"}},
        // A long unclosed field must not hide the fields after it.
        {"{{" + std::string(20000, ' ') + "{{x}} {{ " + std::string(20000, ' ') + "} {{y}}", {"x", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(c.text), c.fields) << c.text.substr(0, 40);
    // The span is half-open and includes the double braces: from 3 to 8 it covers {{x}}, leaving
    // the extra brace on each side in the message.
    auto spans = functions::find_fields("a {{{x}}} b");
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].begin, 3u);
    EXPECT_EQ(spans[0].end, 8u);
}

// The split needs a known word, a colon and some text after it, otherwise the whole field is a
// plain name. field_key drops the modifier when there is one: url:Prénom gives prenom, but urls:x
// gives urls_x.
TEST(MergeFields, ModifierAndKey) {
    struct Case {
        std::string field;
        std::optional<functions::Modifier> modifier;
        std::string inner;
        std::string key;
    };
    using functions::Modifier;
    // A line break at the end is trimmed with the spaces, but one inside the name prevents the
    // split, so url:a\nb folds whole to url_a_b.
    const Case cases[] = {
        {"url:Prénom", Modifier::url, "Prénom", "prenom"},
        {"URL : Prénom ", Modifier::url, "Prénom", "prenom"},
        {"Base64:phone", Modifier::base64, "phone", "phone"},
        {"bAsE64 :\u00A0Date de naissance", Modifier::base64, "Date de naissance", "date_de_naissance"},
        {"url:", std::nullopt, "", "url"},
        {"urls:x", std::nullopt, "", "urls_x"},
        {"Prénom", std::nullopt, "", "prenom"},
        {" url : a \n", Modifier::url, "a", "a"},
        {"url:a\nb", std::nullopt, "", "url_a_b"},
        {"url:a" + std::string(20000, ' ') + "b", Modifier::url, "a" + std::string(20000, ' ') + "b", "a_b"},
    };
    for (const auto& c : cases) {
        auto split = functions::split_field_modifier(c.field);
        const std::string shown = c.field.substr(0, 40);
        EXPECT_EQ(split.has_value(), c.modifier.has_value()) << shown;
        // Differing presence was already reported above, so the parts are compared when both sides
        // have them.
        if (split && c.modifier) {
            EXPECT_EQ(split->modifier, *c.modifier) << shown;
            EXPECT_EQ(split->inner, c.inner) << shown;
        }
        EXPECT_EQ(functions::field_key(c.field), c.key) << shown;
    }
}

// Both encodings work on UTF-8 bytes, not characters: é becomes %C3%A9, and é followed by the byte
// FF makes one full base64 group without padding.
TEST(MergeFields, Encodings) {
    EXPECT_EQ(functions::percent_encode("a b/é"), "a%20b%2F%C3%A9");
    EXPECT_EQ(functions::percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(functions::percent_encode("?=&+%"), "%3F%3D%26%2B%25");
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"é\xff", "w6n/"},
    };
    for (auto [plain, encoded] : vectors) EXPECT_EQ(functions::base64_encode(plain), encoded) << plain;
}

TEST(SendDateFields, ValuesInTheLocalTimeGiven) {
    // Takes the local clock time and its offset from UTC, and subtracts the offset to get the
    // instant. The code under test has to add it back.
    const auto at = [](sys_days day, hours h, minutes m, minutes offset) {
        return functions::SendTime{day + h + m - offset, offset};
    };
    using V = functions::SendDateValues;
    EXPECT_EQ(functions::send_date_values(at(2026y / March / 5, 9h, 7min, 0min)),
              (V{"05/03/2026", "5 mars 2026", "09:07", "5", "3", "2026"}));
    // Five past midnight at +60 minutes is 23:05 UTC on 31 December 2026, so the year is right
    // only if the offset is applied before the date is split.
    EXPECT_EQ(functions::send_date_values(at(2027y / January / 1, 0h, 5min, 60min)),
              (V{"01/01/2027", "1 janvier 2027", "00:05", "1", "1", "2027"}));
    EXPECT_EQ(functions::send_date_values(at(2026y / August / 31, 23h, 59min, -240min))[1], "31 août 2026");
    EXPECT_EQ(functions::send_date_values(at(2026y / December / 9, 12h, 0min, 0min))[1], "9 décembre 2026");
}

// The keys are six French names followed by six English ones in the same order, so positions i and
// i + 6 mean the same value. send_date_index brings both halves down to 0 to 5, the position in
// the values array.
TEST(SendDateFields, TwelveNamesAndTheInterfaceNamesShareKeys) {
    const std::array<std::string, 12> keys = {
        "date_d_envoi", "date_d_envoi_en_lettres", "heure_d_envoi", "jour_d_envoi", "mois_d_envoi",       "annee_d_envoi",
        "send_date",    "send_date_in_words",      "send_time",     "send_day",     "send_month",         "send_year"};
    EXPECT_EQ(functions::send_date_keys(), keys);
    // The names the page lists must name the same six values in both languages.
    for (bool english : {false, true}) {
        i18n::set_english(english);
        const auto& shown = i18n::date_field_names();
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(functions::send_date_index(smstext::fold(shown[i])), i);
    }
    // Later tests in the same process expect French names.
    i18n::set_english(false);
}

// The whole folded field is looked up first, then the part after the modifier, and the send dates
// come after the merge map. The keys of the map must already be folded.
TEST(MergeFields, ResolvedFromTheMergeMapThenTheSendDates) {
    functions::MergeMap values{{"site_web", "a b/é"}, {"phone", "0612345678"}, {"url_prenom", "Jean Luc"}};
    const functions::SendTime at{sys_days(2026y / March / 5) + 9h + 7min, 0min};
    struct Case {
        std::string field;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"url:Site web", "a%20b%2F%C3%A9"},
        {"base64:phone", "MDYxMjM0NTY3OA=="},
        // The whole fold names the column "url prénom": its value, not encoded.
        {"url:Prénom", "Jean Luc"},
        {"Send date", "05/03/2026"},
        {"date d'envoi", "05/03/2026"},
        {"URL:Heure d'envoi", "09%3A07"},
        {"Inconnu", std::nullopt},
        {"url:Inconnu", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(functions::resolve_field(c.field, values, &at), c.value) << c.field;
    // Without a send time the date fields have no value, rather than a made-up one.
    EXPECT_EQ(functions::resolve_field("Send date", values, nullptr), std::nullopt);

    // A field without a value stays exactly as typed, inner space included, so the gap remains
    // visible in the message.
    auto filled = functions::replace_fields("{{ Site web }}|{{url:Site web}}|{{Inconnu }}|{{}}", [&](std::string_view f) {
        return functions::resolve_field(f, values, &at);
    });
    EXPECT_EQ(filled, "a b/é|a%20b%2F%C3%A9|{{Inconnu }}|{{}}");
}

ColumnRec column(std::int64_t id, std::string label) {
    ColumnRec c;
    c.id = id;
    // The key is folded before the label is moved from, as the move may leave the label empty.
    c.mergeKey = smstext::fold(label);
    c.label = std::move(label);
    c.position = id;
    return c;
}

MergeFunction function(std::string name, std::string if_true, std::string if_false = {}) {
    MergeFunction f;
    f.name = std::move(name);
    f.ifTrue = std::move(if_true);
    f.ifFalse = std::move(if_false);
    return f;
}

// The search enters the functions that the text uses, through both their branches, whatever the
// condition would choose. Unused is never reached, so Nope is not listed. The result is sorted,
// and duplicates are dropped by exact text, so Ville and ville both remain.
TEST(UnmatchedFields, ListsWhatNamesNothing) {
    const std::vector<ColumnRec> columns = {column(1, "Nom"), column(2, "url prénom")};
    const std::vector<MergeFunction> stored = {function("Civ", "Cher {{Civilité}}", "{{Autre}} {{Nom}} {{Send day}}"),
                                               function("Autre", "x"), function("Unused", "{{Nope}}")};
    struct Case {
        std::string text;
        Texts unmatched;
    };
    // A function counts as a match in the message itself but not inside another function:
    // {{Autre}} is fine in the text, yet is listed when Civ contains it. The phone, the send dates
    // and an empty field are never listed.
    const Case cases[] = {
        {"{{Ville}} {{ville }} {{Nom}} {{ Ville }}", {"Ville", "ville"}},
        // The key drops the modifier, so "prenom" names nothing though the whole fold names a column.
        {"{{url:Prénom}}", {"url:Prénom"}},
        {"{{Civ}}", {"Autre", "Civilité"}},
        {"{{Autre}} {{phone}} {{base64:PHONE}} {{Année d'envoi}} {{send year}} {{}}", {}},
        {"{{url:Civ}} {{Inconnu}}", {"Autre", "Civilité", "Inconnu"}},
    };
    for (const auto& c : cases) EXPECT_EQ(functions::unmatched_fields(c.text, columns, stored), c.unmatched) << c.text;
}

TEST(CommercialHours, OutsideMondayToSaturdayEightToNine) {
    const date::time_zone* paris = date::locate_zone("Europe/Paris");
    // 7 March 2026 is a Saturday; Paris is at UTC+1 then.
    const auto paris_time = [](sys_days day, hours h, minutes m) { return sys_seconds(day + h + m - 1h); };
    struct Case {
        sys_seconds at;
        std::optional<std::string> text;
    };
    // The opening hour is included and the closing hour is not: 08:00 gives no warning, 21:00
    // does. Sunday is outside at any hour and its text adds the day name, since the time alone
    // would not explain the warning.
    const Case cases[] = {
        {paris_time(2026y / March / 7, 20h, 59min), std::nullopt},
        {paris_time(2026y / March / 7, 21h, 0min), "21:00"},
        {paris_time(2026y / March / 8, 10h, 0min), "dimanche 10:00"},
        {paris_time(2026y / March / 9, 7h, 59min), "07:59"},
        {paris_time(2026y / March / 9, 8h, 0min), std::nullopt},
    };
    i18n::set_english(false);
    for (const auto& c : cases) {
        auto got = functions::weekday_time_text({"FR", 12, paris}, c.at);
        EXPECT_EQ(got.has_value(), c.text.has_value());
        if (got && c.text) {
            // The country and the count pass through unchanged beside the text.
            EXPECT_EQ(*got, (functions::OutsideHours{"FR", 12, *c.text}));
        }
    }
    i18n::set_english(true);
    EXPECT_EQ(functions::weekday_time_text({"FR", 1, paris}, paris_time(2026y / March / 8, 10h, 0min))->text,
              "Sunday 10:00");
    i18n::set_english(false);
    // The same instant, 20:30 in UTC, is past nine in Paris.
    const sys_seconds evening = sys_days(2026y / March / 7) + 20h + 30min;
    EXPECT_FALSE(functions::weekday_time_text({"GB", 1, date::locate_zone("Europe/London")}, evening));
    EXPECT_EQ(functions::weekday_time_text({"FR", 1, paris}, evening)->text, "21:30");
}

}  // namespace
}  // namespace tolvix
