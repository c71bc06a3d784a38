// The lossy reading of bytes that may not be UTF-8: where each cut puts its U+FFFD, and the code point reader
// that passes a bad byte alone.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.h"

namespace tolvix {
namespace {

using base::Cut;
using namespace std::string_literals;

constexpr std::string_view R = "\uFFFD";

std::string times(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += R;
    return out;
}

TEST(Utf8Lossy, EachCutReplacesWhatItAlwaysHas) {
    // The s suffix keeps the bytes after the embedded NUL, which a plain C string would lose. The
    // text holds sequences of one to four bytes.
    const std::string kValid = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0z"s;
    // Some literals are split, as in "a\xFF" "b", because a hex escape would otherwise take the
    // following letter as one more digit.
    struct Case {
        const char* name;
        std::string bytes;
        // The expected texts differ in how bad bytes are grouped. For E2 82 before x, subpart
        // gives one mark for the cut sequence and byte gives two. For ED A0 80, subpart and byte
        // give three, while run joins a bad byte with the continuation bytes after it and gives
        // one.
        std::string subpart, byte, run;
    } cases[] = {
        {"empty", "", "", "", ""},
        {"valid text as it is", kValid, kValid, kValid, kValid},
        {"bytes that start nothing", "a\xFF" "b\xC0\xF5", "a" + times(1) + "b" + times(2),
         "a" + times(1) + "b" + times(2), "a" + times(1) + "b" + times(2)},
        {"a cut sequence before text", "\xE2\x82x", times(1) + "x", times(2) + "x", times(1) + "x"},
        {"a cut sequence at the end", "ok\xF0\x9F\x98", "ok" + times(1), "ok" + times(3), "ok" + times(1)},
        {"a surrogate", "\xED\xA0\x80", times(3), times(3), times(1)},
        {"an overlong form", "\xC0\xAF", times(2), times(2), times(1)},
        {"an overlong three-byte form", "\xE0\x80\x80", times(3), times(3), times(1)},
        {"above U+10FFFF", "\xF4\x90\x80\x80", times(4), times(4), times(1)},
        {"stray continuations", "\x80\xBF" "a", times(2) + "a", times(2) + "a", times(1) + "a"},
        {"a lead broken by another lead", "\xC3\xC3\xA9", times(1) + "\xC3\xA9", times(1) + "\xC3\xA9",
         times(1) + "\xC3\xA9"},
        {"the import's sample", "a\xC3(\xED\xA0\x80z", "a" + times(1) + "(" + times(3) + "z",
         "a" + times(1) + "(" + times(3) + "z", "a" + times(1) + "(" + times(1) + "z"},
    };
    for (const auto& c : cases) {
        // With no cut named, the subpart grouping applies.
        EXPECT_EQ(base::utf8_lossy(c.bytes), c.subpart) << c.name;
        EXPECT_EQ(base::utf8_lossy(c.bytes, Cut::Byte), c.byte) << c.name;
        EXPECT_EQ(base::utf8_lossy(c.bytes, Cut::Run), c.run) << c.name;
        EXPECT_TRUE(base::valid_utf8(base::utf8_lossy(c.bytes, Cut::Run))) << c.name;
    }
}

TEST(Utf8Lossy, NextCodePointPassesABadByteAlone) {
    const std::string text = "a\xC3\xA9\xE2\x82\xF0\x9F\x98\x80\xED\xA0\x80\xF4\x8F\xBF\xBF";
    std::u32string got;
    // The reader moves the position on itself, so the loop would never end if a bad byte did not
    // advance it.
    for (std::size_t at = 0; at < text.size();) got += base::next_code_point(text, at);
    // The cut E2 82 gives two marks here, one per byte, and the surrogate ED A0 80 gives three;
    // the valid sequences around them are read whole.
    EXPECT_EQ(got, U"a\u00E9\uFFFD\uFFFD\U0001F600\uFFFD\uFFFD\uFFFD\U0010FFFF");
}

}  // namespace
}  // namespace tolvix
