/*
 * Checks how a text is counted in SMS parts and how its characters are turned into GSM ones. Fixed
 * cases cover the part boundaries, the offending characters, composed forms, malformed bytes and
 * the character tables. After them, reference() counts random texts from its own character lists
 * with pack(), and the result must equal that of smstext::analyze. Both apply the same limits: 160
 * septets alone or 153 per part in GSM, 70 units alone or 67 per part in Unicode.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "message/smstext_length/smstext.h"

namespace tolvix {
namespace {

using smstext::Mode;

// n counts copies of s, not bytes, so a sign of several bytes such as "€" is repeated whole.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// gsmParts is expected only when automatic mode ends up in Unicode: it is the number of parts the
// same text would take if converted to GSM.
struct Counted {
    std::string text;
    Mode mode;
    std::string encoding;
    std::uint32_t chars, parts, lastPart, remaining;
    std::optional<std::uint32_t> gsmParts;
};

TEST(SmsAnalyze, CountsPartsAtTheBoundaries) {
    const std::string emoji = "\U0001F600";
    // remaining is the room left in the last part. 161 letters split into 153 and 8, which leaves
    // 145. 81 euro signs make 162 septets: 76 of them fill 152 of the first 153, and the other
    // five take 10. 161 "Â" need 67 + 67 + 27 units in Unicode but two parts in GSM, where each
    // becomes "A". Emoji are dropped in GSM, so a text of emoji alone has zero GSM parts there,
    // and an empty text has zero parts with 160 still free.
    const Counted cases[] = {
        {"", Mode::automatic, "gsm", 0, 0, 0, 160, std::nullopt},
        {repeat("a", 160), Mode::automatic, "gsm", 160, 1, 160, 0, std::nullopt},
        {repeat("a", 161), Mode::automatic, "gsm", 161, 2, 8, 145, std::nullopt},
        // 154 septets still fit one SMS of 160.
        {repeat("a", 152) + "€", Mode::automatic, "gsm", 154, 1, 154, 6, std::nullopt},
        // Past 160, the euro sign would straddle the first part of 153: it opens the second.
        {repeat("a", 152) + "€" + repeat("b", 7), Mode::automatic, "gsm", 161, 2, 9, 144, std::nullopt},
        {repeat("a", 151) + "€" + repeat("b", 10), Mode::automatic, "gsm", 163, 2, 10, 143, std::nullopt},
        {repeat("€", 80), Mode::automatic, "gsm", 160, 1, 160, 0, std::nullopt},
        {repeat("€", 81), Mode::automatic, "gsm", 162, 2, 10, 143, std::nullopt},
        {"Été", Mode::automatic, "gsm", 3, 1, 3, 157, std::nullopt},
        {"Âge", Mode::automatic, "unicode", 3, 1, 3, 67, 1},
        {"Âge", Mode::gsm, "gsm", 3, 1, 3, 157, std::nullopt},
        {repeat("a", 69) + "œ", Mode::automatic, "unicode", 70, 1, 70, 0, 1},
        {repeat("a", 70) + "œ", Mode::automatic, "unicode", 71, 2, 4, 63, 1},
        // One unit left in the first part: the surrogate pair opens the next one whole.
        {repeat("a", 66) + emoji + repeat("b", 10), Mode::automatic, "unicode", 78, 2, 12, 55, 1},
        {repeat(emoji, 35), Mode::automatic, "unicode", 70, 1, 70, 0, 0},
        {repeat(emoji, 36), Mode::automatic, "unicode", 72, 2, 6, 61, 0},
        {"abc", Mode::unicode, "unicode", 3, 1, 3, 67, std::nullopt},
        {"a" + emoji + "b", Mode::gsm, "gsm", 2, 1, 2, 158, std::nullopt},
        {repeat("Â", 161), Mode::automatic, "unicode", 161, 3, 27, 40, 2},
        // Line breaks as given: CR LF is two septets here (the operation folds it to one LF first).
        {"a\r\nb", Mode::automatic, "gsm", 4, 1, 4, 156, std::nullopt},
    };
    for (const auto& c : cases) {
        auto a = smstext::analyze(c.text, c.mode);
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
        EXPECT_EQ(a.encoding, c.encoding);
        EXPECT_EQ(a.chars, c.chars);
        EXPECT_EQ(a.parts, c.parts);
        EXPECT_EQ(a.lastPart, c.lastPart);
        EXPECT_EQ(a.remaining, c.remaining);
        EXPECT_EQ(a.gsmParts, c.gsmParts);
        EXPECT_EQ(a.perSms, c.encoding == "gsm" ? 160u : 70u);
        EXPECT_EQ(a.perPart, c.encoding == "gsm" ? 153u : 67u);
    }
}

TEST(SmsAnalyze, ListsEachOffendingCharacterOnceInOrderOfAppearance) {
    auto a = smstext::analyze("«ÂxÈ» Â « \u00A0\t😀", Mode::automatic);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // Characters with a GSM replacement are listed with it; those that would be dropped go to
    // nonGsm. A second "Â" or "«" adds nothing to either list.
    EXPECT_EQ(a.substitutions, (Pairs{{"Â", "A"}, {"È", "E"}}));
    EXPECT_EQ(a.nonGsm, (std::vector<std::string>{"«", "»", "\u00A0", "\t", "😀"}));
    EXPECT_FALSE(a.recommendAuto);

    auto gsm = smstext::analyze("Âge", Mode::gsm);
    // Automatic mode is recommended only when GSM was forced and would alter the text. "Été [x]"
    // fits GSM as it is, brackets included, so nothing is recommended for it.
    EXPECT_TRUE(gsm.recommendAuto);
    EXPECT_EQ(gsm.substitutions, (Pairs{{"Â", "A"}}));
    EXPECT_FALSE(smstext::analyze("Été [x]", Mode::gsm).recommendAuto);
}

TEST(SmsAnalyze, CountsTheComposedFormThatIsSent) {
    // "e" + combining acute is sent as "é", which GSM carries.
    auto a = smstext::analyze("Caf" "e\u0301", Mode::automatic);
    EXPECT_EQ(a.encoding, "gsm");
    // Composition comes before counting, so the five code points are counted as four characters.
    EXPECT_EQ(a.chars, 4u);
    EXPECT_TRUE(a.nonGsm.empty());
    EXPECT_EQ(smstext::to_gsm("Caf" "e\u0301"), "Café");
    EXPECT_EQ(smstext::to_nfc("A\u030A"), "Å");
}

TEST(SmsAnalyze, MalformedBytesCountAsReplacementCharacters) {
    // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
    // one. The two faulty bytes each count as one replacement character, giving four in all, but
    // the offending list shows it once.
    auto a = smstext::analyze("a\xff" "b\xc3", Mode::automatic);
    EXPECT_EQ(a.encoding, "unicode");
    EXPECT_EQ(a.chars, 4u);
    EXPECT_EQ(a.nonGsm, (std::vector<std::string>{"\uFFFD"}));
    // The replacement character has no GSM form, so conversion drops it.
    EXPECT_EQ(smstext::to_gsm("a\xff" "b"), "ab");
    EXPECT_TRUE(base::valid_utf8(smstext::to_nfc("\xe9t\xe9")));
}

// ASCII is passed eight bytes at a time: a fault must be found wherever it falls against those words.
TEST(Utf8, AFaultIsFoundAtEveryPlaceAgainstTheAsciiRuns) {
    // Nineteen letters span two words of eight and part of a third, so the starting positions 0 to
    // 19 put the fault at each offset within a word.
    const std::string run(19, 'a');
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The invalid sequences cover a byte that UTF-8 never uses, cut sequences, an overlong form, a
    // surrogate, a value above U+10FFFF and a lone continuation byte. The nine letters after a
    // fault make sure that a full word of plain ASCII behind it does not hide it.
    const std::vector<Case> cases = {{"é", true},           {"\xf0\x9f\x98\x80", true}, {"\xff", false},
                                     {"\xc3", false},       {"\xc3(", false},             {"\xe2\x82", false},
                                     {"\xc0\xaf", false},   {"\xed\xa0\x80", false},      {"\xf4\x90\x80\x80", false},
                                     {"\x80", false}};
    for (const auto& c : cases)
        for (std::size_t before = 0; before <= run.size(); ++before)
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string text = run.substr(0, before) + c.bytes + run.substr(0, after);
                EXPECT_EQ(base::valid_utf8(text), c.valid) << before << " " << after << " " << c.bytes.size();
            }
    EXPECT_TRUE(base::valid_utf8(""));
    EXPECT_TRUE(base::valid_utf8(run));
}

TEST(SmsToGsm, KeepsReplacesOrDropsEachCharacter) {
    // The quotation marks are dropped while the spaces next to them stay, so the result starts and
    // ends with a space.
    EXPECT_EQ(smstext::to_gsm("« Prêt ? »"), " Pret ? ");
    EXPECT_EQ(smstext::to_gsm("l’été à Žilina\r\n{€}"), "l'été à Zilina\r\n{€}");
    EXPECT_EQ(smstext::to_gsm("œ…–😀\u00A0\t"), "");
}

TEST(SmsTables, LengthAndSubstituteOfEachKind) {
    struct Case {
        char32_t c;
        int length;
        std::optional<std::string_view> substitute;
    };
    // A length of 2 marks characters that need the GSM escape, and 0 those that are dropped. For a
    // replaced character the length is that of its substitute, so "Â" counts 1 like the "A" sent
    // for it.
    const Case cases[] = {
        {U'@', 1, {}},  {U'ç', 1, {}},   {U'Ç', 1, {}},   {U'Ω', 1, {}},   {U'\n', 1, {}},  {U'_', 1, {}},
        {U'€', 2, {}},  {U'\\', 2, {}},  {U'~', 2, {}},   {U'\f', 0, {}},  {U'\t', 0, {}},  {U'œ', 0, {}},
        {U'$', 1, {}},  {U'\u00A0', 0, {}}, {U'«', 0, {}}, {U'`', 1, "'"}, {U'’', 1, "'"}, {U'“', 1, "\""},
        {U'Â', 1, "A"}, {U'×', 1, "x"},  {U'µ', 1, "u"},  {U'ƒ', 1, "f"},  {U'Ÿ', 1, "Y"},  {U'ž', 1, "z"},
        {U'\U0001F600', 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smstext::gsm_length(c.c), c.length) << static_cast<std::uint32_t>(c.c);
        EXPECT_EQ(smstext::gsm_substitute(c.c), c.substitute) << static_cast<std::uint32_t>(c.c);
    }
}

TEST(SmsMode, ExactLowerCaseTextsOnly) {
    EXPECT_EQ(smstext::mode_of("gsm"), Mode::gsm);
    EXPECT_EQ(smstext::mode_of("unicode"), Mode::unicode);
    // The match is exact, without folding or trimming; a text other than the two known ones means
    // automatic, the empty text included.
    for (std::string_view other : {"auto", "Unicode", "GSM", "", " gsm"})
        EXPECT_EQ(smstext::mode_of(other), Mode::automatic) << other;
}

// A second count written from the rules alone, over code points, to check the analysis on random texts.
struct Reference {
    std::string encoding;
    std::uint32_t chars, parts, lastPart;
    std::optional<std::uint32_t> gsmParts;
};

// Three lists give the reference its lengths: one septet for a basic character, two for an
// extension and one for a substituted character. A character in none of them counts 0, because it
// is dropped.
const std::u32string kRefBasic =
    U"@£$¥¡¿§¤abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n\r !\"#%&'()*+,-./:;<=>?_"
    U"àäåæçèéìñòöøùüÄÅÆÇÉÑÖØÜßΓΔΘΛΞΠΣΦΨΩ";
const std::u32string kRefExtension = U"[]\\^{}|~€";
const std::u32string kRefSubstituted = U"`‘’‚“”‹›ÀÁÂÃÈÊËÌÍÎÏÐÒÓÔÕÙÚÛÝŸŠŽ×áâãêëíîïóôõúûµýÿšžƒ";

// Returns the number of parts and the size of the last one. The larger limit applies only to a
// text that fits one SMS; beyond it each part is held to per_part.
std::pair<std::uint32_t, std::uint32_t> pack(const std::vector<std::uint32_t>& lengths, std::uint32_t single,
                                             std::uint32_t per_part) {
    std::uint32_t total = 0;
    for (auto n : lengths) total += n;
    if (total == 0) return {0, 0};
    if (total <= single) return {1, total};
    std::vector<std::uint32_t> parts{0};
    for (auto n : lengths) {
        if (n == 0) continue;
        // A character is never cut in two. With 152 septets in a part, a euro sign would make 154,
        // above 153, so it opens the next part and one septet stays unused.
        if (parts.back() + n > per_part) parts.push_back(0);
        parts.back() += n;
    }
    return {static_cast<std::uint32_t>(parts.size()), parts.back()};
}

Reference reference(const std::u32string& text, Mode mode) {
    std::vector<std::uint32_t> septets, units;
    bool pure = true;
    for (char32_t c : text) {
        // A code point beyond the basic plane takes a surrogate pair, so it counts as two units.
        units.push_back(c >= 0x10000 ? 2 : 1);
        if (kRefBasic.find(c) != std::u32string::npos) septets.push_back(1);
        else if (kRefExtension.find(c) != std::u32string::npos) septets.push_back(2);
        else {
            septets.push_back(kRefSubstituted.find(c) != std::u32string::npos ? 1 : 0);
            pure = false;
        }
    }
    // Automatic mode keeps GSM only if no character had to be replaced or dropped; a single "Â"
    // moves the whole text to Unicode.
    const bool gsm = mode == Mode::gsm || (mode == Mode::automatic && pure);
    auto [parts, last] = gsm ? pack(septets, 160, 153) : pack(units, 70, 67);
    std::uint32_t chars = 0;
    for (auto n : gsm ? septets : units) chars += n;
    std::optional<std::uint32_t> gsm_parts;
    if (mode == Mode::automatic && !gsm) gsm_parts = pack(septets, 160, 153).first;
    return {gsm ? "gsm" : "unicode", chars, parts, last, gsm_parts};
}

TEST(SmsAnalyze, AgreesWithAnIndependentCountOnRandomTexts) {
    // reference() does not compose characters as the analysis does, so the pools must not contain
    // a combining mark that would merge with the letter before it.
    const std::u32string latin1 = U"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ«»¡¿\u00A0œŒ…–—„";
    const std::u32string emoji = U"😀🎉👍🇫🇷❤️‍🔥";
    // The constant seed makes a failing text come back on the next run with the same standard
    // library.
    std::mt19937 random(20260305);
    const Mode modes[] = {Mode::automatic, Mode::gsm, Mode::unicode};
    int checked = 0;
    for (int n = 0; n < 10000; ++n) {
        // Most texts stay within GSM so that its part boundaries get crossed often; the others mix in the rest.
        const int kind = n % 10;
        // Kinds 0 and 1 use basic characters only, 2 to 4 add the extension, 5 to 7 Latin letters
        // and signs, 8 and 9 emoji. Half of the texts thus stay pure GSM, and these may be up to
        // 480 characters long, enough for four parts or more.
        std::vector<const std::u32string*> pools{&kRefBasic};
        if (kind >= 2) pools.push_back(&kRefExtension);
        if (kind >= 5) pools.push_back(&latin1);
        if (kind >= 8) pools.push_back(&emoji);
        const std::size_t length = std::uniform_int_distribution<std::size_t>(0, kind < 5 ? 480 : 220)(random);
        std::u32string text;
        for (std::size_t i = 0; i < length; ++i) {
            // Extension and foreign characters are rarer, as in real messages.
            std::size_t pool = std::uniform_int_distribution<std::size_t>(0, 9)(random) < 7 ? 0
                               : std::uniform_int_distribution<std::size_t>(0, pools.size() - 1)(random);
            // Seven draws in ten take the basic pool outright; the other three choose evenly among
            // the pools, the basic one included.
            const auto& chars = *pools[pool];
            text += chars[std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(random)];
        }
        std::string utf8;
        for (char32_t c : text) base::append_utf8(utf8, c);
        // Ten kinds against three modes have no common factor, so each kind is tried in each mode
        // over the run.
        const Mode mode = modes[n % 3];
        const Reference want = reference(text, mode);
        const auto got = smstext::analyze(utf8, mode);
        ASSERT_EQ(got.encoding, want.encoding) << utf8;
        ASSERT_EQ(got.chars, want.chars) << utf8;
        ASSERT_EQ(got.parts, want.parts) << utf8;
        ASSERT_EQ(got.lastPart, want.lastPart) << utf8;
        ASSERT_EQ(got.gsmParts, want.gsmParts) << utf8;
        ++checked;
    }
    EXPECT_EQ(checked, 10000);
}

}  // namespace
}  // namespace tolvix
