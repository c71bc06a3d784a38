/*
 * Checks the vCard reader from single properties up to whole files. parse_vcard makes one row of
 * eleven columns per finished card that has a phone number, with the number in column 0. Most
 * tests wrap a few lines in a card and look at that row. The last test goes through read_source
 * with files on disk, which adds decoding, the label and the error messages.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "import/connectors_files/vcard.h"
#include "import/source.h"
#include "import/vcard_text.h"
#include "../unit/temp_dir.h"

using namespace tolvix;

namespace {

using Row = std::vector<std::string>;

// Copies each row out at its full width, so that an expected Row must list empty fields too.
std::vector<Row> parse(std::string_view text) {
    auto rows = connectors::parse_vcard(text);
    std::vector<Row> out;
    for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(rows.row(r));
    return out;
}

// The phone column of every row.
std::vector<std::string> phones(std::string_view text) {
    std::vector<std::string> out;
    for (auto& row : parse(text)) out.push_back(row.at(0));
    return out;
}

// Every line of `body` must bring its own line end, or END:VCARD would be glued to the last one.
// The version is fixed at 3.0, so the 2.1 and 4.0 forms below must be accepted whatever it says.
std::string card(std::string_view body) { return "BEGIN:VCARD\nVERSION:3.0\n" + std::string(body) + "END:VCARD\n"; }

void write(const std::filesystem::path& path, std::string_view bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(ParseVcard, PhoneChoice) {
    // A mobile wins over an earlier number of another kind; among several mobiles the first wins.
    // A card whose numbers are all missing or blank gives no row, hence the empty lists.
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> phones;
    } cases[] = {
        {"home first, mobile later", card("TEL;TYPE=HOME:01 40 00 00 00\nTEL;TYPE=CELL:06 12 34 56 78\n"),
         {"06 12 34 56 78"}},
        {"two mobiles: the first", card("TEL;TYPE=CELL:0611111111\nTEL;TYPE=cell,voice:0622222222\n"), {"0611111111"}},
        {"work only", card("TEL;TYPE=WORK:01 23 45 67 89\n"), {"01 23 45 67 89"}},
        {"2.1 bare CELL parameter", card("TEL;CELL;VOICE:0633333333\n"), {"0633333333"}},
        {"no TEL", card("FN:Sans Numéro\n"), {}},
        {"empty TELs", card("TEL;TYPE=CELL:\nTEL: \n"), {}},
        {"tel: URI of 4.0", card("TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+33612345678\n"), {"+33612345678"}},
        {"TEL:TEL: is no prefix (lower case only)", card("TEL:TEL:0612345678\n"), {"TEL:0612345678"}},
        {"escaped value", card("TEL;TYPE=CELL:06\\,12\n"), {"06,12"}},
    };
    for (const auto& c : cases) EXPECT_EQ(phones(c.text), c.phones) << c.what;
}

TEST(ParseVcard, FieldsComponentsAndEscapes) {
    // The address keeps street, town, postcode and country, and drops "Bât. B" and the region. An
    // empty first part of ORG gives way to the next one, an escaped line break becomes a space,
    // and the first FN wins over the second.
    auto rows = parse(card("N:Dupont;Jean;;;\nFN:Jean Dupont\nORG:;Service commercial\nTITLE:Chef\\nde projet\n"
                           "EMAIL;TYPE=INTERNET:mailto:jean@example.fr\n"
                           "ADR;TYPE=HOME:;Bât. B;12\\, rue de la Paix\\; 2e étage;Paris;IDF;75002;France\n"
                           "TEL:0612345678\nNOTE:ignorée\nFN:Autre nom\n"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{"0612345678", "Dupont", "Jean", "Jean Dupont", "Service commercial", "Chef de projet",
                            "jean@example.fr", "12, rue de la Paix; 2e étage", "Paris", "75002", "France"}));
    // An escaped semicolon does not split, a doubled backslash gives one, and a lone backslash at
    // the end is dropped.
    EXPECT_EQ(connectors::split_escaped_list("a\\;b;c\\\\;d\\"), (std::vector<std::string>{"a;b", "c\\", "d"}));
    // \N becomes a space next to the one already there, hence two in the middle. An unknown escape
    // such as \x keeps its letter.
    EXPECT_EQ(import::vcard_unescape("  a\\N b\\x\\  "), "a  bx");
}

TEST(ParseVcard, LogicalLinesOfEachVersion) {
    // `column` is the field's place in the row, for example 1 for the family name and 3 for the
    // full name. Nearly every text has a dummy TEL:1 because a card without a number gives no row.
    // In "Lef=C3=\n=A8vre" the line must be joined first, since C3 and A8 form one character.
    // Unfolding removes the line end and a single space or tab, so the space before "Martin"
    // stays. "=zz" is not hex and is kept as it stands.
    struct Case {
        const char* what;
        std::string text;
        std::size_t column;
        std::string value;
    } cases[] = {
        {"2.1 quoted-printable with charset", card("TEL:1\nFN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:Ren=E9e\n"), 3,
         "Renée"},
        {"2.1 soft line break joined before decoding",
         card("TEL:1\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Lef=C3=\n=A8vre;Zo=C3=A9\n"), 1, "Lefèvre"},
        {"quoted-printable without charset is UTF-8, unknown charset too",
         card("TEL:1\nFN;QUOTED-PRINTABLE;CHARSET=X-NOPE:=C3=89lo=C3=AFse =3D=zz\n"), 3, "Éloïse ==zz"},
        {"charset alone changes nothing", card("TEL:1\nFN;CHARSET=ISO-8859-1:=E9\n"), 3, "=E9"},
        {"3.0 folded line, space and tab", card("TEL:1\nFN:Jean-Pi\n erre\n\t Martin\n"), 3, "Jean-Pierre Martin"},
        {"group prefix and lower case", card("item1.tel;type=cell:0612345678\nitem2.org:ACME\n"), 4, "ACME"},
        {"CRLF line ends", "BEGIN:VCARD\r\nFN:Léa\r\n  Roux\r\nTEL:1\r\nEND:VCARD\r\n", 3, "Léa Roux"},
    };
    for (const auto& c : cases) {
        auto rows = parse(c.text);
        // Must stop the test, as the next line reads the first row.
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows[0].at(c.column), c.value) << c.what;
    }
}

TEST(ParseVcard, CardBoundaries) {
    std::string text = "TEL:0600000000\n"  // before any card
                       "begin:vcard\nTEL:0611111111\nend:vcard\n"
                       "TEL:0622222222\nFN:entre deux\n"
                       "BEGIN:VCARD\nTEL:0633333333\n"  // never ended, replaced by the next card
                       "BEGIN: VCARD \nTEL:0644444444\nEND:VCARD\n"
                       "garbage without colon\n\n"
                       "BEGIN:VCARD\nTEL:0655555555\n";  // the last card has no END
    // Only the cards with 0611111111 and 0644444444 have both ends. The last one is dropped, so a
    // truncated file loses its final contact instead of giving half of it.
    auto rows = parse(text);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{"0611111111", "", "", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(rows[1].at(0), "0644444444");
    // The name "entre deux" stood between two cards and must not leak into a later one.
    EXPECT_EQ(rows[1].at(3), "");
    EXPECT_TRUE(parse("").empty());
}

TEST(ReadVcard, FilesThroughReadSource) {
    test::TempDir dir;
    const std::string lf = "BEGIN:VCARD\nVERSION:4.0\nFN:Zoé Lambert\nTEL;TYPE=cell:tel:+33698765432\nEND:VCARD\n";
    std::string crlf;
    // Builds the same card with CRLF line ends from the LF one.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string utf16 = "\xFF\xFE";
    // Writes UTF-16LE by hand after the mark FF FE: low byte, then high byte, so "é" gives E9 00.
    // One unit per character is enough because the text has none above U+FFFF.
    for (char32_t c : std::u32string(U"BEGIN:VCARD\r\nFN:Zoé Lambert\r\nTEL;TYPE=cell:tel:+33698765432\r\nEND:VCARD\r\n")) {
        utf16.push_back(static_cast<char>(c & 0xFF));
        utf16.push_back(static_cast<char>(c >> 8));
    }
    // The capital extension must not matter either.
    for (auto [name, bytes] : {std::pair{"lf.vcf", lf}, {"crlf.vcf", crlf}, {"utf16.VCF", utf16}}) {
        write(dir / name, bytes);
        auto table = import::read_source(import::VcardSource{dir / name}, nullptr);
        ASSERT_TRUE(table) << table.error();
        EXPECT_EQ(table->label, name);
        EXPECT_TRUE(table->header);
        EXPECT_EQ(table->headers, connectors::vcard_headers());
        // These describe CSV and workbook sources; a vCard leaves them unset, even when the file
        // was UTF-16.
        EXPECT_FALSE(table->encoding || table->sheet || table->delimiter);
        ASSERT_EQ(table->rows.size(), 1u) << name;
        EXPECT_EQ(table->rows.cell(0, 0), "+33698765432") << name;
        EXPECT_EQ(table->rows.cell(0, 3), "Zoé Lambert") << name;
    }

    // A readable file without a card is not an error: it gives the column names and no rows.
    write(dir / "vide.vcf", "rien ici\n");
    auto empty = import::read_source(import::VcardSource{dir / "vide.vcf"}, nullptr);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->headers.size(), 11u);
    EXPECT_TRUE(empty->rows.empty());

    auto missing = import::read_source(import::VcardSource{dir / "absent.vcf"}, nullptr);
    ASSERT_FALSE(missing);
    // Only the start is compared, because what follows is the reason for the failure.
    EXPECT_TRUE(missing.error().starts_with("Lecture de «\u00A0absent.vcf\u00A0» impossible : ")) << missing.error();
}
