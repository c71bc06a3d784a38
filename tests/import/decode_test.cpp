/*
 * Checks decode_text, which turns raw bytes and an optional encoding label into UTF-8 text plus
 * the name of the encoding it used. A table of byte strings covers labels, byte order marks and
 * malformed input. Later tests feed a result back in, either its encoding name or its text, and
 * expect the same text again. The last test compares two single-byte encodings with the system's
 * iconv, first one byte at a time and then in one long string.
 */
#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <string>
#include <utility>

#include "import/decode.h"

using tolvix::import::decode_text;

namespace {

// One call and its expected result. Without a label, decode_text has to settle the encoding from a
// mark or from the bytes themselves.
struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> label;
    std::string text;
    std::string encoding;
};

}  // namespace

TEST(DecodeText, LabelsMarksAndMalformedBytes) {
    // The UTF-16 strings give their length because they hold zero bytes: without it the first one
    // would end after three bytes instead of six. In the UTF-16BE case D83D DE00 is a surrogate
    // pair, 0x10000 + (0x3D << 10) + 0x200 = U+1F600. In the malformed UTF-8 case C3 is replaced
    // alone and the parenthesis after it survives, while ED A0 80, an encoded surrogate, gives one
    // U+FFFD per byte.
    const Case cases[] = {
        {"windows-1252 accents and euro", "Fran\xE7ois \x80", "cp1252", "François €", "windows-1252"},
        {"latin1 is windows-1252", "\x93ok\x94", "latin1", "\u201Cok\u201D", "windows-1252"},
        {"ISO-8859-15 euro at A4", "\xA4 \xBD", "iso-8859-15", "€ œ", "ISO-8859-15"},
        {"UTF-8 mark beats the label", "\xEF\xBB\xBFH\xC3\xA9", "windows-1252", "Hé", "UTF-8"},
        {"UTF-16LE mark", std::string("\xFF\xFE\xE9\x00\x41\x00", 6), std::nullopt, "éA", "UTF-16LE"},
        {"UTF-16BE mark", std::string("\xFE\xFF\x00\xE9\xD8\x3D\xDE\x00", 8), std::nullopt, "é😀", "UTF-16BE"},
        {"label with spaces", "\xC3\xA9", "  UTF-8 ", "é", "UTF-8"},
        {"invalid UTF-8 gives U+FFFD", "a\xC3(\xED\xA0\x80z", "utf8", "a\uFFFD(\uFFFD\uFFFD\uFFFDz", "UTF-8"},
        {"lone high surrogate", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), std::nullopt, "\uFFFDA", "UTF-16LE"},
        {"odd last byte", std::string("\xFF\xFE\x41\x00\x42", 5), std::nullopt, "A\uFFFD", "UTF-16LE"},
        {"a second mark stays", "\xEF\xBB\xBF\xEF\xBB\xBFx", std::nullopt, "\uFEFFx", "UTF-8"},
        {"ICU for the others", "\xCF\xF0\xE8", "windows-1251", "При", "windows-1251"},
        {"Shift_JIS", "\x93\xFA\x96\x7B", "sjis", "日本", "Shift_JIS"},
        {"ISO-8859-16, which ICU lacks", "\xAA\xDE", "iso-8859-16", "ȘȚ", "ISO-8859-16"},
        {"empty", "", std::nullopt, "", "windows-1252"},
    };
    for (const auto& c : cases) {
        // The view points into the case's own string, which outlives the call. A case without a
        // label passes nullopt, which is not the same as an empty label.
        std::optional<std::string_view> label;
        if (c.label) label = *c.label;
        auto got = decode_text(c.bytes, label);
        // A failed result has no text to read, so this must stop the test; the comparisons below
        // may fail and let the next case run.
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        EXPECT_EQ(got->text, c.text) << c.what;
        EXPECT_EQ(got->encoding, c.encoding) << c.what;
    }
}

TEST(DecodeText, UnknownLabelIsNamedAsGiven) {
    auto got = decode_text("abc", std::string_view("utf8Bom"));
    ASSERT_FALSE(got);
    // The capital B has to come through: the message quotes the label as the caller wrote it, not
    // a form folded for lookup.
    EXPECT_EQ(got.error(), "Encodage inconnu : utf8Bom");
}

TEST(DecodeText, CanonicalNameDecodesTheSameWay) {
    // E9 followed by an ASCII letter is not valid UTF-8, so the first call has to choose another
    // encoding from the content. No name is fixed here; what counts is that the returned name is
    // itself an accepted label and leads to the same text.
    std::string bytes = "Nom;Pr\xE9nom;T\xE9l\xE9phone\r\nDupont;Ren\xE9;06 12 34 56 78\r\n";
    auto first = decode_text(bytes, std::nullopt);
    ASSERT_TRUE(first);
    auto again = decode_text(bytes, std::string_view(first->encoding));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, first->text);
}

TEST(DecodeText, DetectsFrenchTextInLatinAndUtf8) {
    // The "a" of Orléans is written \x61 because a hex escape takes in every hex digit after it,
    // so \xE9a would be read as one value too large for a char.
    const std::string latin =
        "Nom;Pr\xE9nom;T\xE9l\xE9phone;Ville\r\n"
        "Lef\xE8vre;H\xE9l\xE8ne;06 12 34 56 78;Besan\xE7on\r\n"
        "Ch\xE2teau;Fran\xE7ois;07 98 76 54 32;Orl\xE9\x61ns\r\n"
        "M\xFCller;J\xE9r\xF4me;06 11 22 33 44;Saint-\xC9tienne\r\n"
        "No\xEBl;C\xE9line;06 55 44 33 22;N\xEEmes\r\n";
    auto got = decode_text(latin, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->encoding, "windows-1252");
    // A right encoding name alone would not show that the bytes became the right characters.
    EXPECT_NE(got->text.find("Hélène"), std::string::npos);

    // The decoded text is UTF-8 without a mark, so it must be recognised by content and come back
    // unchanged.
    auto utf8 = decode_text(got->text, std::nullopt);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(utf8->encoding, "UTF-8");
    EXPECT_EQ(utf8->text, got->text);
}

TEST(DecodeText, AnotherSingleByteEncodingClearlyAheadWins) {
    // "Фамилия;Имя;Телефон;Город" and three rows of Russian names and cities, in windows-1251.
    const std::string cyrillic =
        "\xD4\xE0\xEC\xE8\xEB\xE8\xFF;\xC8\xEC\xFF;\xD2\xE5\xEB\xE5\xF4\xEE\xED;\xC3\xEE\xF0\xEE\xE4\r\n"
        "\xC8\xE2\xE0\xED\xEE\xE2;\xD1\xE5\xF0\xE3\xE5\xE9;06 12 34 56 78;\xCC\xEE\xF1\xEA\xE2\xE0\r\n"
        "\xCF\xE5\xF2\xF0\xEE\xE2\xE0;\xC0\xED\xED\xE0;07 98 76 54 32;\xD1\xE0\xED\xEA\xF2-\xCF\xE5\xF2\xE5\xF0\xE1\xF3\xF0\xE3\r\n"
        "\xD1\xEC\xE8\xF0\xED\xEE\xE2;\xC4\xEC\xE8\xF2\xF0\xE8\xE9;06 11 22 33 44;\xCD\xEE\xE2\xEE\xF1\xE8\xE1\xE8\xF0\xF1\xEA\r\n";
    // These bytes can be read in windows-1252 too, where D4 E0 EC would give "Ôàì". Nothing rules
    // that reading out, so the choice has to come from how plausible each text is.
    auto got = decode_text(cyrillic, std::nullopt);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->encoding, "windows-1251");
    EXPECT_TRUE(got->text.starts_with("Фамилия;Имя;Телефон;Город")) << got->text;
}

// The single-byte decoders against glibc's tables, byte by byte, then all bytes in one text among ASCII runs:
// the bulk copy of the runs must not shift or drop a byte. windows-1252's five bytes that glibc leaves out are
// the C1 controls of the same value.
TEST(DecodeText, SingleByteEncodingsMatchTheSystemTablesInBulk) {
    // Converts one byte with a converter opened for it alone, so no state passes between bytes.
    // Gives nullopt both when iconv does not know the encoding and when the byte has no character
    // in it. Eight bytes of room are more than one UTF-8 character needs.
    auto system = [](const char* from, unsigned char b) -> std::optional<std::string> {
        // The target encoding comes first, then the source.
        iconv_t cd = iconv_open("UTF-8", from);
        if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
        char in[1] = {static_cast<char>(b)}, out[8];
        char* src = in;
        char* dst = out;
        std::size_t left = 1, room = sizeof out;
        const bool ok = iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1);
        // Closed before the result is looked at, so that both returns below release the converter.
        iconv_close(cd);
        if (!ok) return std::nullopt;
        return std::string(out, static_cast<std::size_t>(dst - out));
    };
    // The first name goes to decode_text, the second to iconv.
    for (auto [label, table] : {std::pair{"windows-1252", "CP1252"}, std::pair{"ISO-8859-15", "ISO-8859-15"}}) {
        std::string all, want;
        // The counter is wider than a byte: an unsigned char would wrap from 255 to 0 and the loop
        // would not end.
        for (unsigned b = 0; b < 256; ++b) {
            const std::string byte(1, static_cast<char>(b));
            auto alone = decode_text(byte, std::string_view(label));
            ASSERT_TRUE(alone);
            std::optional<std::string> expected = system(table, static_cast<unsigned char>(b));
            if (!expected) {
                // Only windows-1252 may have gaps. A gap in ISO-8859-15, or an iconv without that
                // table, fails here instead of being filled in below.
                ASSERT_STREQ(label, "windows-1252") << b;
                // U+0080 to U+009F are written in UTF-8 as C2 followed by the value itself, so
                // byte 81 gives C2 81.
                std::string c1;
                c1 += static_cast<char>(0xC2);
                c1 += static_cast<char>(b);
                expected = c1;
            }
            EXPECT_EQ(alone->text, *expected) << label << " byte " << b;
            // Each byte comes twice between ASCII letters: E9 adds "abéécd", six bytes in and
            // eight out. This covers a switch from ASCII, two high bytes in a row and the switch
            // back. Bytes below 80 are ASCII themselves, so the text opens with an unbroken run of
            // 770 bytes before the first high one.
            all += "ab" + byte + byte + "cd";
            want += "ab" + *expected + *expected + "cd";
        }
        auto bulk = decode_text(all, std::string_view(label));
        ASSERT_TRUE(bulk);
        EXPECT_EQ(bulk->text, want) << label;
    }
}
