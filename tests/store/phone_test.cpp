/*
 * Checks how typed phone numbers become international digits, search keys, display text and
 * reasons for refusal. Tables of examples pin the rules for French and overseas numbers. Two
 * larger tests compare the quick paths with the phone library itself, through normalize_by_library
 * and display_by_library, over many generated numbers. Both collect the numbers that differ into a
 * string expected to be empty, so a failure shows which ones to look at. The normalisation
 * comparison forks child processes that report to the parent through pipes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "base/parallel.h"
#include "i18n/i18n.h"
#include "store/phone_reason/phone_reason.h"
#include "text/phone_numbers/phone.h"

namespace tolvix {
namespace {

TEST(PhoneNormalize, FrenchFormsGiveOneNumber) {
    // The trunk zero after the country code is dropped with or without parentheses, and the
    // separators have no effect.
    for (const char* typed : {"06 12 34 56 78", "+33 6 12 34 56 78", "0033 6 12 34 56 78", "+33 (0)6 12 34 56 78",
                              "0033 0 6 12 34 56 78", "06.12.34.56.78"}) {
        auto info = phone::normalize(typed);
        EXPECT_EQ(info, (phone::PhoneInfo{"33612345678", "FR", true, true})) << typed;
    }
}

TEST(PhoneNormalize, OverseasNumbersMoveToTheirTerritory) {
    struct Case {
        const char* typed;
        const char* msisdn;
        const char* country;
    };
    // The territory's code replaces the leading zero, and +262 itself is shared by RE and YT. For
    // GP the code is added before a number that already starts with 590, giving 590590123456. For
    // PM the 508 is the code itself, so 0508 41 23 45 becomes 508412345 without doubling.
    const Case cases[] = {
        {"0692 12 34 56", "262692123456", "RE"},
        {"+262 692 12 34 56", "262692123456", "RE"},
        {"0639 01 23 45", "262639012345", "YT"},
        {"0590 12 34 56", "590590123456", "GP"},
        {"0508 41 23 45", "508412345", "PM"},
        {"0696 12 34 56", "596696123456", "MQ"},
    };
    for (const auto& c : cases) {
        auto info = phone::normalize(c.typed);
        EXPECT_EQ(info.msisdn, c.msisdn) << c.typed;
        EXPECT_EQ(info.country, c.country) << c.typed;
        EXPECT_TRUE(info.valid) << c.typed;
    }
}

TEST(PhoneNormalize, DigitRulesWithoutTheLibrary) {
    // Ten digits are not required for every rule: a lone 0 becomes 33. Eleven digits with a
    // leading zero lose the zero but gain no 33, and nine digits without a zero stay as typed.
    // Digits of other scripts are not counted, so the Arabic-Indic text gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"612345678", "612345678"},     {"06123456789", "6123456789"}, {"00", ""},
        {"abc", ""},                    {"0033 0 6 12", "33612"},      {"+33 692 12 34 56", "262692123456"},
        {"0", "33"},                    {"٠٦١٢", ""},
    };
    for (auto [typed, digits] : cases) EXPECT_EQ(phone::to_international_digits(typed), digits) << typed;
}

TEST(PhoneNormalize, NumbersThatAreNotFrenchMobiles) {
    // A missing zero is not guessed: the digits are kept and the number is marked invalid.
    auto missingZero = phone::normalize("612345678");
    EXPECT_EQ(missingZero.msisdn, "612345678");
    EXPECT_FALSE(missingZero.valid);
    EXPECT_EQ(phone::normalize("06123456789").msisdn, "6123456789");
    EXPECT_EQ(phone::normalize("no digits"), phone::PhoneInfo{});
    EXPECT_EQ(phone::normalize("00"), phone::PhoneInfo{});
    // A landline shows that valid and mobile are separate answers.
    auto landline = phone::normalize("01 23 45 67 89");
    EXPECT_TRUE(landline.valid);
    EXPECT_FALSE(landline.mobile);
}

TEST(PhoneNormalize, TheMsisdnAloneIsTheOneNormalizeGives) {
    std::vector<std::string> texts = {"06 12 34 56 78", "+33 6 92 12 34 56", "0692123456", "+33 1 23 45 67 89",
                                      "0033 0 6 12 34 56 78", "+44 7700 900123", "12", "+33 612 34 56 7", "33 0612345678",
                                      "+590 690 12 34 56", "3312345678901", "+1 202 555 0101", "abc", ""};
    // Every French prefix, with the overseas ones that the rewrites move away.
    for (int prefix = 100; prefix <= 999; prefix += 7) texts.push_back("+33 " + std::to_string(prefix) + "123456");
    // Both functions must agree on incomplete, foreign and empty texts too, not just on good
    // numbers.
    for (const std::string& text : texts) EXPECT_EQ(phone::to_msisdn(text), phone::normalize(text).msisdn) << text;
}

// The numbers of the differential test below: random national numbers under every prefix,
// with the neighbours of the fast path's form (a digit more or less, a trunk zero too many, the overseas
// prefixes) and random digit strings among them, in the ways people write them.
std::string generated_number(std::mt19937_64& random) {
    // The range is inclusive: from '0' there are ten possible digits, from '1' there are nine,
    // which keeps a zero out of the first place.
    auto digit = [&random](char low = '0') { return static_cast<char>(low + random() % ('9' - low + 1)); };
    std::string national(1, digit('1'));
    // About one number in sixteen gets a length from 7 to 11; the others have nine digits.
    const std::size_t size = random() % 16 == 0 ? 7 + random() % 5 : 9;
    while (national.size() < size) national += digit();
    // About fourteen in sixteen take one of the six French forms, and the rest are split between a
    // random country code and loose digits.
    switch (random() % 16 < 14 ? random() % 6 : 6 + random() % 2) {
        case 0: return "0" + national;
        case 1: return "+33 " + national.substr(0, 1) + " " + national.substr(1);
        case 2: return "0033" + national;
        case 3: return "+33 (0)" + national;
        case 4: return "33" + national;
        case 5: return "00 33 0" + national;
        case 6: return "+" + std::to_string(random() % 1000) + national;
        default: {
            std::string text;
            // This gives 0 to 15 characters, so the empty text is tried as well.
            for (std::size_t n = random() % 16; n > 0; --n) text += random() % 5 == 0 ? '.' : digit();
            return text;
        }
    }
}

// The fast path must give the library's own answer for every number. The library serialises its callers on
// one lock, so the numbers are shared among child processes, each with a library of its own.
TEST(PhoneNormalize, EveryNumberReadsAsTheLibraryReadsIt) {
    constexpr std::size_t kNumbers = 1'000'000;
    // There are at least two children, even on a single core.
    const std::size_t workers = std::max<std::size_t>(2, base::usable_cores());
    std::vector<std::pair<pid_t, int>> children;
    for (std::size_t w = 0; w < workers; ++w) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(out[0]);
            // The worker's index is the seed, so a failure can be repeated with the same number of
            // workers. Another number of workers tests other numbers.
            std::mt19937_64 random(w);
            std::string differing;
            // Stepping by the number of workers splits the total exactly. With four workers, child
            // 1 counts 1, 5, 9 and so on.
            for (std::size_t i = w; i < kNumbers; i += workers) {
                const std::string text = generated_number(random);
                if (phone::normalize(text) != phone::normalize_by_library(text)) differing += text + "\n";
            }
            (void)!write(out[1], differing.data(), std::min<std::size_t>(differing.size(), 4096));
            // _exit leaves without running exit handlers or flushing output buffers copied from
            // the parent, and keeps the child from going on into the remaining tests. The report
            // was cut to 4096 bytes, which a Linux pipe normally holds, so the child need not wait
            // for its turn to be read.
            _exit(0);
        }
        // The parent must drop its copy of the write end, or its read loop would never see the end
        // of the data. Doing so before the next fork also keeps later children from inheriting it.
        close(out[1]);
        children.emplace_back(pid, out[0]);
    }
    std::string differing;
    for (auto [pid, fd] : children) {
        char buffer[4096];
        // Reading runs until the child closes its end, and only then is the child waited for.
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) differing.append(buffer, got);
        close(fd);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that crashed would send nothing, which looks like success, so its exit status is
        // checked as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(differing, "");
}

TEST(PhoneSearchKey, NamesAndShortTextsGiveNone) {
    // Any letter means the text is a name and gives no key. "0612" loses its zero so that it can
    // match inside a stored number, while a complete number becomes its full international form.
    // Zeros alone or a single digit give nothing to search for.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Dupont", std::nullopt},  {"0612", "612"},          {"06 12 34 56 78", "33612345678"},
        {"0000", std::nullopt},    {"7", std::nullopt},      {"Zoé 06", std::nullopt},
        {"Ωmega 0612", std::nullopt},
    };
    for (const auto& [typed, key] : cases) EXPECT_EQ(phone::search_key(typed), key) << typed;
}

TEST(PhoneDisplay, InternationalFormOrTheStoredText) {
    // Leading plus signs make no difference, even two of them. Grouping depends on more than the
    // country code: 32470 and 322 are split differently. Text that cannot be formatted comes back
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"33612345678", "+33 6 12 34 56 78"},   {"+33612345678", "+33 6 12 34 56 78"}, {"33142685300", "+33 1 42 68 53 00"},
        {"262692123456", "+262 692 12 34 56"},  {"590690001122", "+590 690 00 11 22"}, {"596696123456", "+596 696 12 34 56"},
        {"594694123456", "+594 694 12 34 56"},  {"508551234", "+508 55 12 34"},        {"32470123456", "+32 470 12 34 56"},
        {"3221234567", "+32 2 123 45 67"},      {"abc", "abc"},                        {"", ""},
        {"++33612345678", "+33 6 12 34 56 78"},
    };
    for (const auto& [msisdn, shown] : cases) EXPECT_EQ(phone::display(msisdn), shown) << msisdn;
}

// Every key the display learns must give the library's own text: each covered country code with its usual
// national lengths and a few others, under every two first national digits, with tails the learning never asked.
TEST(PhoneDisplay, LearnedGroupsAreTheLibrarysFormatting) {
    struct Code {
        const char* cc;
        std::vector<std::size_t> national;
    };
    // The thirteen pairs of code and length, with 100 leading pairs and three samples each, make
    // 3900 numbers.
    const Code codes[] = {{"33", {8, 9, 10}}, {"32", {8, 9}},  {"262", {9}}, {"590", {9}}, {"594", {9}},
                          {"596", {9}},       {"508", {6}},     {"681", {6}}, {"687", {6}}, {"689", {8}}};
    std::mt19937_64 random(7);
    std::string differing;
    for (const Code& code : codes)
        for (std::size_t length : code.national)
            for (int head = 0; head < 100; ++head)
                for (int sample = 0; sample < 3; ++sample) {
                    std::string msisdn = code.cc;
                    // The two leading national digits come from head, so 7 gives "07" and 42 gives
                    // "42".
                    msisdn += static_cast<char>('0' + head / 10);
                    msisdn += static_cast<char>('0' + head % 10);
                    while (msisdn.size() < std::string_view(code.cc).size() + length)
                        msisdn += static_cast<char>('0' + random() % 10);
                    // The plus goes in after the filling loop, because that loop measures the
                    // length and would otherwise stop one digit short.
                    if (sample == 2) msisdn.insert(0, "+");
                    if (phone::display(msisdn) != phone::display_by_library(msisdn))
                        differing += msisdn + " " + phone::display(msisdn) + " / " + phone::display_by_library(msisdn) + "\n";
                }
    EXPECT_EQ(differing, "");
}

TEST(PhoneInvalidReason, FirstMatchingCaseWins) {
    // The reasons below are the French texts, so the language is set before they are asked for.
    i18n::set_english(false);
    // Spaces alone also have too few digits, but the empty case is tested first. Letters do not
    // count towards the digits, so "abc 1" is too short, and a valid number gives no reason.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", "Numéro vide."},
        {"   ", "Numéro vide."},
        {"12345", "Trop peu de chiffres pour un numéro de téléphone."},
        {"abc 1", "Trop peu de chiffres pour un numéro de téléphone."},
        {"06 12 34 56 78", std::nullopt},
        {"06 12 34 56 7", "Numéro invalide pour ce pays (longueur ou préfixe)."},
        {"+800 123 45", "Indicatif de pays inconnu."},
        {"+999 123456", "Ce n'est pas un numéro de téléphone lisible."},
        {"1234567890123456789012", "Ce n'est pas un numéro de téléphone lisible."},
    };
    for (const auto& [typed, reason] : cases) EXPECT_EQ(phone::invalid_reason(typed), reason) << typed;
}

}  // namespace
}  // namespace tolvix
