/*
 * Tests the CSV side of the importer: guessing the delimiter, splitting text into records, reading
 * a file with its encoding and header, and staying within memory. Delimiter and splitting tests
 * pass text directly, while reading tests first write exact bytes into a temporary directory.
 * Results carry either a table or a French message, so a test checks for success before it looks
 * at the value or the error. The last test runs its reads in child processes, because the address
 * space limit they need could not be imposed on the whole test program.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "import/csv.h"
#include "import/source.h"
#include "../unit/temp_dir.h"

using namespace tolvix::import;

namespace {

// Copies the rows into nested vectors so that one EXPECT_EQ compares a whole table, including the
// width of each row, and prints both sides on a mismatch.
std::vector<std::vector<std::string>> all(const CellRows& rows) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t r = 0; r < rows.size(); ++r) out.push_back(rows.row(r));
    return out;
}

// Binary mode keeps line ends and non-UTF-8 bytes exactly as given. The temporary stream is closed
// at the end of its statement, so the file is complete when the path is returned.
std::filesystem::path write(const tolvix::test::TempDir& dir, const std::string& name, std::string_view bytes) {
    auto path = dir / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace

// In "a,b;c,d" each line holds two commas and one semicolon: both are consistent, and the comma
// wins with 2 against 1 on the first line. In the quoted case both characters occur once per line,
// so the expected semicolon also fixes how a tie ends. Empty text still gives a semicolon.
TEST(GuessDelimiter, ConsistencyThenFirstLineCount) {
    struct Case {
        const char* text;
        char32_t delimiter;
    } cases[] = {
        {"Nom;Prénom;Téléphone\nDupont;Jean;0612345678\nMartin;Léa;0698765432\n", U';'},
        {"a,b;c,d\ne,f;g,h\n", U','},                 // equal consistency, larger first-line count
        {"Nom Prénom\na;b;c\nd;e;f\n", U';'},          // first line without a candidate
        {"Nom\tMobile\nDupont\t0612345678\n", U'\t'},
        {"a|b|c\nd|e|f\n", U'|'},
        {"\"a;b\",c\n\"d;e\",f\n", U';'},               // quotes are not taken into account
        {"\r\n  \nx,y\r\nz,w\r\n", U','},              // blank lines are not sampled
        {"", U';'},
    };
    for (const auto& c : cases) EXPECT_EQ(guess_delimiter(c.text), c.delimiter) << c.text;
}

// Records keep their own width here: "d" stays one field beside a record of three, and ";;" gives
// three empty ones. A quote is special only as the first character of a field, which is why 12"
// and a quote after a space remain text.
TEST(ParseCsv, QuotesLineEndsAndRaggedRecords) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::vector<std::string>> records;
    } cases[] = {
        {"quoted delimiter and doubled quote", "\"a;b\";\"say \"\"hi\"\"\"\n", {{"a;b", "say \"hi\""}}},
        {"line break inside quotes", "\"l1\r\nl2\";x\r\ny;z", {{"l1\r\nl2", "x"}, {"y", "z"}}},
        {"CR, LF and CRLF ends", "a\rb\nc\r\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"empty lines give no record", "a\n\n\r\n\rb\n", {{"a"}, {"b"}}},
        {"spaces make a record, untrimmed", "  \n x ; y \n", {{"  "}, {" x ", " y "}}},
        {"ragged", "a;b;c\nd\n;;\n", {{"a", "b", "c"}, {"d"}, {"", "", ""}}},
        {"quoted empty is a record", "\"\"\n", {{""}}},
        {"unterminated quote runs to the end", "a;\"b\nc", {{"a", "b\nc"}}},
        {"a quote inside an unquoted field is a character",
         "Nom;Taille;Téléphone\nDupont;écran 12\" large;0612345678\nMartin;15\";0612345679\nDurand;x;0612345670\n",
         {{"Nom", "Taille", "Téléphone"},
          {"Dupont", "écran 12\" large", "0612345678"},
          {"Martin", "15\"", "0612345679"},
          {"Durand", "x", "0612345670"}}},
        {"text after a closing quote is kept, quotes included", "\"ab\"c\"d\";x\n", {{"abc\"d\"", "x"}}},
        {"a quote after a space does not open a field", "a; \"b;c\"\n", {{"a", " \"b", "c\""}}},
    };
    for (const auto& c : cases) {
        auto got = parse_csv(c.text, U';', "liste.csv");
        // The assertion must come before the dereference below, and its failure ends the whole
        // test, so later cases do not run.
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(all(*got), c.records) << c.what;
    }
}

TEST(ParseCsv, DelimiterMustBeOneAsciiCharacter) {
    // The text does contain the delimiter, so the refusal comes from the delimiter itself, which
    // takes two bytes in UTF-8.
    auto refused = parse_csv("a\u00e9b", U'é', "liste.csv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Le séparateur doit être un caractère simple (; , tabulation…).");
    auto pipe = parse_csv("a|b", U'|', "liste.csv");
    ASSERT_TRUE(pipe);
    EXPECT_EQ(all(*pipe), (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

TEST(ParseCsv, ALineOfMoreFilledFieldsThanACampaignHoldsColumnsIsRefusedWithItsLine) {
    // As many fields as the phone and the most columns a campaign holds, and one more, on the second line
    // (the first one quoted, the second one plain) or on the third, after a record over two lines. Empty fields
    // past the limit are dropped, as a workbook's empty cells are, unless one with text comes after them.
    const std::size_t most = field_limit();
    // Pins the number because the expected message below spells it out; a changed limit fails here
    // first.
    EXPECT_EQ(most, 1986u);
    // Gives n fields: the chosen first one, then n - 1 times "x". The last field is therefore a
    // known "x", which the loop below looks up at the limit.
    const auto fields = [](std::size_t n, const std::string& first) {
        std::string line = first;
        for (std::size_t i = 1; i < n; ++i) line += ";x";
        return line;
    };
    const std::string refusal = "Lecture de «\u00A0liste.csv\u00A0» impossible : la ligne {line} compte plus de 1\u202f986 "
                                "champs, plus de colonnes qu'une campagne ne peut en contenir.";
    // Works on a copy so the template serves each case; 6 is the length of "{line}".
    const auto at = [&](const char* line) { return std::string(refusal).replace(refusal.find("{line}"), 6, line); };
    struct Case {
        std::string what, text;
        std::optional<std::string> error;
    } cases[] = {
        {"at the limit, plain", "a\n" + fields(most, "0612345678") + "\n", std::nullopt},
        {"at the limit, quoted", "a\r\n" + fields(most, "\"06\"") + "\r\n", std::nullopt},
        {"one more, plain", "a\n" + fields(most + 1, "0612345678") + "\nb\n", at("2")},
        {"one more, quoted", "a\r\n" + fields(most + 1, "\"06\"") + "\r\n", at("2")},
        {"after a record over two lines", "\"a\nb\";c\r\r\n" + fields(most + 1, "x"), at("4")},
        {"empty ones past the limit, plain", "a\n" + fields(most, "0612345678") + std::string(3000, ';') + "\nb\n",
         std::nullopt},
        {"empty ones past the limit, quoted", "a\r\n" + fields(most, "\"06\"") + ";\"\";;\"\"\r\nb\r\n", std::nullopt},
        {"text after empty ones, plain", "a\n" + fields(most, "0612345678") + ";;;y\n", at("2")},
        {"text after empty ones, quoted", "a\n" + fields(most, "\"06\"") + ";\"\";\"y\"\n", at("2")},
    };
    for (const auto& c : cases) {
        auto got = parse_csv(c.text, U';', "liste.csv");
        // Stops on a mismatch, so the branches below read only the side of the result that exists.
        ASSERT_EQ(got.has_value(), !c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(got.error(), *c.error) << c.what;
        } else {
            // Equality shows that dropped empty fields do not widen the table: 1986 fields
            // followed by 3000 more semicolons still measure 1986.
            ASSERT_EQ(got->max_width(), most) << c.what;
            EXPECT_EQ(got->cell(1, most - 1), "x") << c.what;
        }
    }
}

TEST(ReadCsv, FrenchWindows1252FileWithGuesses) {
    tolvix::test::TempDir dir;
    // The bytes are Windows-1252. The "a" of Orléans is written as \x61 because a hex escape takes
    // in every hex digit after it, and a plain "a" would join \xE9.
    auto path = write(dir, "clients.csv",
                      "Nom;Pr\xE9nom;T\xE9l\xE9phone\r\nLef\xE8vre;H\xE9l\xE8ne;612345678\r\n"
                      "\r\nCh\xE2teau;Fran\xE7ois;06 98 76 54 32;Orl\xE9\x61ns\r\n");
    // The three empty options leave delimiter, encoding and header to be guessed.
    auto table = read_csv(CsvSource{path, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->label, "clients.csv");
    EXPECT_EQ(table->encoding, "windows-1252");
    EXPECT_EQ(table->delimiter, U';');
    EXPECT_TRUE(table->header);
    EXPECT_FALSE(table->phonesOnly);
    // The header line has three fields but the widest record has four, so the last column gets a
    // numbered name.
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Nom", "Prénom", "Téléphone", "Colonne 4"}));
    // The shorter record is read back with an empty fourth cell, and neither the header nor the
    // blank line appears among the rows.
    EXPECT_EQ(all(table->rows), (std::vector<std::vector<std::string>>{{"Lefèvre", "Hélène", "612345678", ""},
                                                                       {"Château", "François", "06 98 76 54 32", "Orléans"}}));
}

TEST(ReadCsv, GivenOptionsMarkAndFailures) {
    tolvix::test::TempDir dir;
    auto marked = write(dir, "bom.csv", "\xEF\xBB\xBFNom,Mobile\n0612345678,x\n");
    // The byte order mark wins over the encoding passed in, while the delimiter and the absence of
    // a header are taken as given, so the first line becomes data.
    auto table = read_csv(CsvSource{marked, U',', std::string("windows-1252"), false});
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->encoding, "UTF-8");
    EXPECT_FALSE(table->header);
    EXPECT_EQ(table->headers, (std::vector<std::string>{"Colonne 1", "Colonne 2"}));
    EXPECT_EQ(table->rows.cell(0, 0), "Nom");  // no U+FEFF left

    // An unknown encoding name is an error even though the file's mark would settle the encoding.
    auto unknown = read_csv(CsvSource{marked, std::nullopt, std::string("utf8Bom"), std::nullopt});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Encodage inconnu : utf8Bom");

    auto missing = read_csv(CsvSource{dir / "absent.csv", std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Lecture de «\u00A0absent.csv\u00A0» impossible : ")) << missing.error();

    // An empty file is a successful read of a table without columns or rows, not a failure.
    auto empty = read_csv(CsvSource{write(dir, "empty.csv", ""), std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->headers.empty());
    EXPECT_TRUE(empty->rows.empty());
}

namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// The shapes where offsets outweigh text: one-byte cells, one-byte rows, and rows narrower than the widest.
TEST(ReadCsv, TheTableTakesASmallMultipleOfTheFile) {
    // The bound rules out storing a cell for each missing column: the wide-then-narrow file has
    // about 42,000 bytes, but padding its 20,001 rows to 1986 columns would make almost 40 million
    // cells. A line of 1000 semicolons holds 1001 fields in 1001 bytes, which leaves about 6 bytes
    // per cell.
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t rows;
    } cases[] = {
        {"a million empty fields in lines as wide as a campaign", repeat(repeat(";", 1000) + "\n", 1000), 1000},
        {"one-character lines", repeat("a\n", 1 << 19), 1 << 19},
        {"a wide first line, then narrow ones", repeat(";", field_limit() - 1) + "\n" + repeat("a\n", 20000), 20001},
        {"contacts", repeat("Dupont;Jean;0612345678\n", 40000), 40000},
    };
    tolvix::test::TempDir dir;
    for (const auto& c : cases) {
        // With the header turned off each line counts as a row, which the expected counts rely on.
        // The same file name is reused, as opening it for writing truncates it.
        auto table = read_csv(CsvSource{write(dir, "t.csv", c.bytes), U';', std::nullopt, false});
        ASSERT_TRUE(table) << c.what;
        EXPECT_EQ(table->rows.size(), c.rows) << c.what;
        EXPECT_LE(table->rows.memory_bytes(), 6 * c.bytes.size()) << c.what;
    }
}

// In a child process: room for the process as it stands and 48 MiB more, then the read; its message on stderr.
[[noreturn]] void read_with_little_memory(const std::filesystem::path& path) {
    // The first number in statm is the total virtual size in pages, the same quantity RLIMIT_AS
    // restricts.
    unsigned long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    // Setup failures exit with 2 or 3, so they cannot pass for a refused read (0) or a completed
    // one (1).
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(2);
    std::fclose(statm);
    const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{48} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    auto got = read_source(CsvSource{path, U';', std::nullopt, false}, nullptr);
    std::fprintf(stderr, "%s\n", got ? "read" : got.error().c_str());
    // A refusal is the 0 here. _Exit skips exit handlers and static destructors, and the message
    // still gets out because stderr is unbuffered.
    std::_Exit(got ? 1 : 0);
}

TEST(ReadSource, MemoryExhaustedIsTheSourcesReadError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    tolvix::test::TempDir dir;
    // Read, decoded and split, its 24 MiB of empty cells need more than 48 MiB.
    const auto path = write(dir, "large.csv", repeat(repeat(";", 1023) + "\n", 24 << 10));
    EXPECT_EXIT(read_with_little_memory(path), testing::ExitedWithCode(0),
                "Lecture de «\u00A0large\\.csv\u00A0» impossible : mémoire insuffisante");
    // One line of 4 million fields stops being read past the limit, well before memory runs out.
    const auto wide = write(dir, "wide.csv", repeat("1;", 4 << 20));
    // Both refusals exit with 0, so the message is what tells them apart. The ".*" stands for the
    // narrow no-break space inside the number.
    EXPECT_EXIT(read_with_little_memory(wide), testing::ExitedWithCode(0),
                "Lecture de «\u00A0wide\\.csv\u00A0» impossible : la ligne 1 compte plus de 1.*986 champs");
    // One of 8 million empty fields past the filled ones reads, keeping no more cells than a campaign takes.
    const auto trailing = write(dir, "trailing.csv", "0612345678;x" + repeat(";", 8 << 20) + "\n0612345679;y\n");
    // Code 1 means the read succeeded under the same limit, although the first line alone has over
    // 8 million delimiters.
    EXPECT_EXIT(read_with_little_memory(trailing), testing::ExitedWithCode(1), "^read");
}
