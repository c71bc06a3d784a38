/*
 * Checks the language layer, from the language flag to finished messages. A French literal is its
 * own lookup key: it is translated, then its typography is fixed, then its placeholders are
 * filled, and that order keeps inserted values untouched. Counts, plural forms, country names and
 * the account's time zone are checked too. Language and zone are process-wide, so tests set them
 * for a scope or reset them at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "i18n/i18n.h"
#include <date/tz.h>

#include "i18n/country.h"
#include "i18n/time_zone.h"

namespace tolvix {
namespace {

// The narrow no-break space that separates thousands in French.
constexpr std::string_view kNnbsp = "\u202F";

// Each test leaves the language as the process starts: French.
struct Language {
    explicit Language(bool english) { i18n::set_english(english); }
    // Goes back to French whatever was set before, so an inner guard would end an outer English
    // one early.
    ~Language() { i18n::set_english(false); }
};

TEST(I18nLanguage, CodesThatNameEnglish) {
    // Surrounding blanks are dropped, Unicode ones included, and case is ignored. What remains
    // must be "en" alone or "en" followed by a hyphen or underscore, which is why "en-" passes and
    // "eng" does not.
    for (std::string_view code : {"en", "EN", "en_US", " en-GB\t", "en-", "\u00A0en\u2003", "En_gb"})
        EXPECT_TRUE(i18n::is_english(code)) << code;
    for (std::string_view code : {"eng", "english", "fr", "e", "", "e n", "fr-FR", "de"})
        EXPECT_FALSE(i18n::is_english(code)) << code;
}

TEST(I18nLanguage, StartsFrenchAndFollowsTheFlag) {
    EXPECT_EQ(i18n::current_lang(), "fr");
    EXPECT_EQ(i18n::tr("Annuler"), "Annuler");  // no table needed in French
    EXPECT_EQ(i18n::date_field_names()[0], "Date d'envoi");
    {
        Language english(true);
        EXPECT_EQ(i18n::current_lang(), "en");
        EXPECT_EQ(i18n::date_field_names()[1], "Send date in words");
        EXPECT_EQ(i18n::date_field_names()[5], "Send year");
    }
    EXPECT_EQ(i18n::date_field_names()[5], "Année d'envoi");
}

TEST(I18nTranslate, EnglishRowsContextsAndFallbacks) {
    Language english(true);
    EXPECT_EQ(i18n::tr("Annuler"), "Cancel");
    EXPECT_EQ(i18n::tr("Erreur du fichier de campagne : {e}"), "Campaign file error: {e}");
    EXPECT_EQ(i18n::tr("%d/%m/%Y à %H:%M"), "%m/%d/%Y at %-I:%M %p");
    EXPECT_EQ(i18n::tr("%d/%m/%Y"), "%d/%m/%Y");  // stays day first
    // This word has no row without a context, so it comes back as it is; the "colonne" context
    // below does translate it.
    EXPECT_EQ(i18n::tr("Nom"), "Nom");
    EXPECT_EQ(i18n::tr("Texte sans entrée"), "Texte sans entrée");
    EXPECT_EQ(i18n::tr_ctx("colonne", "Nom"), "Last name");
    EXPECT_EQ(i18n::tr_ctx("défaire", "Annuler"), "Undo");
    // An unknown context falls back to the plain row, and without a plain row to the French text
    // itself, as the next line shows.
    EXPECT_EQ(i18n::tr_ctx("inconnu", "Annuler"), "Cancel");
    EXPECT_EQ(i18n::tr_ctx("inconnu", "Nom"), "Nom");
    EXPECT_EQ(i18n::tr_string(""), "");
}

TEST(I18nTranslate, FrenchNeverTranslatesEvenWithAContext) {
    EXPECT_EQ(i18n::tr_ctx("colonne", "Nom"), "Nom");
    EXPECT_EQ(i18n::tr_string("Prénom"), "Prénom");
}

TEST(I18nTranslate, ViewPointsIntoTheArgumentWhenUntranslated) {
    std::string text = "Texte sans entrée";
    Language english(true);
    // Equal addresses show that the result is a view of the argument, not a copy, so the argument
    // must outlive it.
    EXPECT_EQ(i18n::tr(text).data(), text.data());
}

TEST(I18nTypography, NonBreakingHyphenAndGuillemetsOnlyInSentences) {
    struct Case {
        std::string_view in, out;
    };
    // "E-mail" standing alone is a label and keeps its plain hyphen, as do capitals; inside a
    // sentence the hyphen becomes non-breaking. Guillemets change only where an ordinary space
    // sits inside them, and each side is handled by itself, so an unclosed one is still fixed.
    for (auto c : std::initializer_list<Case>{
             {"E-mail", "E-mail"},
             {"e-mails", "e-mails"},
             {"Votre e-mail et vos E-mails", "Votre e\u2011mail et vos E\u2011mails"},
             {"ADRESSE E-MAIL invalide", "ADRESSE E-MAIL invalide"},
             {"Pas de courriel ici", "Pas de courriel ici"},
             {"« {name} » enregistré.", "«\u00A0{name}\u00A0» enregistré."},
             {"alors que « Mon fichier.tolvix » était ouverte", "alors que «\u00A0Mon fichier.tolvix\u00A0» était ouverte"},
             {"cochez « customers » et « addresses » ; votre e-mail",
              "cochez «\u00A0customers\u00A0» et «\u00A0addresses\u00A0» ; votre e\u2011mail"},
             {"«serré» et « ouvert", "«serré» et «\u00A0ouvert"},
             {"«»", "«»"},
         }) {
        auto fixed = i18n::fix_typography(c.in);
        EXPECT_EQ(fixed.view(), c.out) << c.in;
        // The changed flag must agree with the text: set exactly when the output differs from the
        // input.
        EXPECT_EQ(fixed.changed(), c.in != c.out) << c.in;
    }
    std::string_view unchanged = "Pas de courriel ici";
    // With nothing to fix, the view still points into the input and no new text is made.
    EXPECT_EQ(i18n::fix_typography(unchanged).view().data(), unchanged.data());
}

TEST(I18nPlaceholders, FillsNamesOnceAndNeverRescans) {
    struct Case {
        std::string_view templ;
        std::vector<i18n::Placeholder> values;
        std::string_view out;
    };
    // The template is read once from left to right. A value holding "{n}" is therefore left as it
    // is, the first of two values with the same name wins, and a name without a value stays in its
    // braces. In "{{phone}}" the inner pair is the placeholder, which leaves "{06}".
    for (const auto& c : std::initializer_list<Case>{
             {"Erreur du fichier de campagne : {e}", {{"e", "disque plein"}}, "Erreur du fichier de campagne : disque plein"},
             {"Erreur du fichier de campagne : {e}", {}, "Erreur du fichier de campagne : {e}"},
             {"A {e} B", {{"e", "{e}{n}"}, {"n", "X"}}, "A {e}{n} B"},
             {"{n} et {n}", {{"n", "1"}, {"n", "2"}}, "1 et 1"},
             {"{{phone}}", {}, "{{phone}}"},
             {"{{phone}}", {{"phone", "06"}}, "{06}"},
             {"lone { and } braces {", {{"e", "x"}}, "lone { and } braces {"},
             {"{inconnu} {e}", {{"e", "x"}}, "{inconnu} x"},
             {"{}", {{"", "vide"}}, "vide"},
         }) {
        EXPECT_EQ(i18n::fill_placeholders(c.templ, std::span<const i18n::Placeholder>(c.values)), c.out) << c.templ;
    }
}

// say is the whole chain: the French literal translated, then fixed, then filled; values are inserted as given.
TEST(I18nSay, TranslatesFixesThenFills) {
    struct Case {
        bool english;
        std::string_view french;
        std::vector<i18n::Placeholder> values;
        std::string_view out;
    };
    for (const auto& c : std::initializer_list<Case>{
             {false, "Erreur interne : {e}", {{"e", "disque plein"}}, "Erreur interne : disque plein"},
             {true, "Erreur interne : {e}", {{"e", "disque plein"}}, "Internal error: disque plein"},
             {true, "Erreur interne : {e}", {}, "Internal error: {e}"},
             {true, "Texte sans entrée", {}, "Texte sans entrée"},
             {false, "Ce fichier est une campagne Velmorindo (e-mails) : ouvrez-le avec Velmorindo.", {},
              "Ce fichier est une campagne Velmorindo (e\u2011mails) : ouvrez-le avec Velmorindo."},
             {true, "Ce fichier est une campagne Velmorindo (e-mails) : ouvrez-le avec Velmorindo.", {},
              "This file is a Velmorindo (e\u2011mail) campaign: open it with Velmorindo."},
             // The value is neither fixed nor scanned again for names.
             {true, "Compte : {name} ({email})", {{"name", "{email} e-mail x"}, {"email", "a@b.fr"}},
              "Account: {email} e-mail x (a@b.fr)"},
         }) {
        // The guard is renewed for each case, so an English case cannot leak into a French one
        // that follows.
        Language language(c.english);
        EXPECT_EQ(i18n::say(c.french, std::span<const i18n::Placeholder>(c.values)), c.out) << c.french;
    }
    // The braced list works as well as the span used above. The loop's guards have ended, so the
    // language is French again.
    EXPECT_EQ(i18n::say("Erreur interne : {e}", {{"e", "x"}}), "Erreur interne : x");
}

TEST(I18nCount, GroupsByThreeInBothLanguages) {
    struct Case {
        std::int64_t n;
        std::string english, french;
    };
    std::string sep(kNnbsp);
    // The smallest 64-bit value has no positive counterpart in the same type, so simply negating
    // it before grouping would overflow; its last digit must come out as 8.
    for (const auto& c : std::initializer_list<Case>{
             {0, "0", "0"},
             {999, "999", "999"},
             {1000, "1,000", "1" + sep + "000"},
             {-1234567, "-1,234,567", "-1" + sep + "234" + sep + "567"},
             {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808",
              "-9" + sep + "223" + sep + "372" + sep + "036" + sep + "854" + sep + "775" + sep + "808"},
             {std::numeric_limits<std::int64_t>::max(), "9,223,372,036,854,775,807",
              "9" + sep + "223" + sep + "372" + sep + "036" + sep + "854" + sep + "775" + sep + "807"},
         }) {
        // The French form must be read first, because the English guard below lasts until the end
        // of the iteration.
        EXPECT_EQ(i18n::format_count(c.n), c.french) << c.n;
        Language english(true);
        EXPECT_EQ(i18n::format_count(c.n), c.english) << c.n;
    }
}

TEST(I18nCount, PluralRuleOfEachLanguage) {
    struct Case {
        std::int64_t n;
        bool frenchSingular, englishSingular;
    };
    // French takes the singular for 0 and for 1 of either sign, English for 1 and -1 alone. The
    // smallest value is here because its absolute value does not fit the type.
    for (auto c : std::initializer_list<Case>{{1, true, true},
                                              {-1, true, true},
                                              {0, true, false},
                                              {2, false, false},
                                              {-2, false, false},
                                              {std::numeric_limits<std::int64_t>::min(), false, false}}) {
        EXPECT_EQ(i18n::singular(c.n), c.frenchSingular) << c.n;
        Language english(true);
        EXPECT_EQ(i18n::singular(c.n), c.englishSingular) << c.n;
    }
}

TEST(I18nCount, MessageBuiltInOrder) {
    Language english(true);
    auto build = [](std::int64_t n) {
        // The plural form is chosen first, because each form is a separate key to translate.
        // Filling comes last: the field name "E-mail {n}" keeps its plain hyphen and its braces,
        // although n is itself a placeholder of the message.
        return i18n::fill_placeholders(
            i18n::fix_typography(i18n::tr(i18n::singular(n) ? "{field} : vide pour {n} destinataire"
                                                            : "{field} : vide pour {n} destinataires")),
            {{"field", "E-mail {n}"}, {"n", i18n::format_count(n)}});
    };
    EXPECT_EQ(build(1), "E-mail {n}: empty for 1 recipient");  // values are neither translated nor fixed
    EXPECT_EQ(build(0), "E-mail {n}: empty for 0 recipients");
    // The number goes in as text already grouped for the current language, giving "1,200".
    EXPECT_EQ(build(1200), "E-mail {n}: empty for 1,200 recipients");
}

TEST(I18nTerritories, ExactUpperCaseCodesOnly) {
    auto fr = i18n::territory_zone("FR");
    ASSERT_TRUE(fr);
    EXPECT_EQ(fr->zone, "Europe/Paris");
    EXPECT_EQ(fr->phrase, "en métropole");
    EXPECT_EQ(i18n::territory_zone("PF")->zone, "Pacific/Tahiti");
    // Lower case, a longer code, a country outside the table and an empty code all find nothing.
    for (std::string_view code : {"fr", "FRA", "DE", ""}) EXPECT_FALSE(i18n::territory_zone(code)) << code;
    Language english(true);
    // The phrase is kept in French as a key, so callers have to translate it before showing it.
    EXPECT_EQ(i18n::tr(i18n::territory_zone("RE")->phrase), "in Réunion");
}

TEST(I18nCountries, NamedInThePagesLanguageOrLeftAsWritten) {
    EXPECT_EQ(i18n::country_name("GF"), "Guyane française");
    EXPECT_EQ(i18n::country_name("BE"), "Belgique");
    // A code that is not two letters comes back unchanged instead of giving an error or an empty
    // name.
    for (std::string_view code : {"", "G", "GFR", "0A", "1"}) EXPECT_EQ(i18n::country_name(code), code);
    Language english(true);
    EXPECT_EQ(i18n::country_name("GF"), "French Guiana");
}

TEST(I18nTimeZone, ExactDatabaseNamesOnly) {
    i18n::set_time_zone("Europe/Paris");
    ASSERT_NE(i18n::account_time_zone(), nullptr);
    EXPECT_EQ(i18n::account_time_zone()->name(), "Europe/Paris");
    for (std::optional<std::string_view> name : {std::optional<std::string_view>("europe/paris"),
                                                 std::optional<std::string_view>("Mars/Olympus"),
                                                 std::optional<std::string_view>(""), std::optional<std::string_view>()}) {
        // A valid zone is set first, so the null below shows that a refused name clears the
        // earlier zone and does not leave it in force.
        i18n::set_time_zone("Europe/Paris");
        i18n::set_time_zone(name);
        EXPECT_EQ(i18n::account_time_zone(), nullptr) << name.value_or("<none>");
    }
    i18n::set_time_zone("America/Marigot");  // a link in the database
    EXPECT_NE(i18n::account_time_zone(), nullptr);
    // No guard is used in this test, so the zone is cleared by hand for the tests that follow in
    // the same process.
    i18n::set_time_zone(std::nullopt);
}

}  // namespace
}  // namespace tolvix
