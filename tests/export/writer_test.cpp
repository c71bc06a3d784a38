// The CSV and xlsx writers and the file procedure, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>

#include "export/windows1252.h"
#include "export/writer.h"
#include "export/xlsx_writer.h"
#include "export_files.h"
#include "i18n/i18n.h"
#include "platform/part_files.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

using export_::write_table;
using test::file_bytes;
using test::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// Defaults to semicolons and UTF-8 without a mark, so expected bytes can be written as plain text.
// The format is left at the default of ExportSpec, which the CSV tests rely on.
ExportSpec csv_spec(const std::filesystem::path& path, std::string separator = ";", Encoding encoding = Encoding::utf8) {
    ExportSpec spec;
    spec.path = path.string();
    spec.separator = std::move(separator);
    spec.encoding = encoding;
    return spec;
}

TEST(CsvExport, SeparatorTextsGiveTabCommaOrSemicolon) {
    TempDir dir;
    struct Case {
        std::string separator;
        std::string expected;
    };
    // The match is exact and case-sensitive: "tab" or a real tab gives a tab, a comma gives a
    // comma, and whatever else is tried, such as "TAB", ";;" or an empty text, falls back to the
    // semicolon.
    for (const Case& c : {Case{"tab", "a\tb\r\n"}, Case{"\t", "a\tb\r\n"}, Case{",", "a,b\r\n"}, Case{";", "a;b\r\n"},
                          Case{"|", "a;b\r\n"}, Case{";;", "a;b\r\n"}, Case{"", "a;b\r\n"}, Case{"TAB", "a;b\r\n"}}) {
        auto spec = csv_spec(dir / "s.csv", c.separator);
        const std::vector<std::string> headings{"a", "b"};
        ASSERT_TRUE(write_table(spec, headings, Rows{}));
        EXPECT_EQ(file_bytes(dir / "s.csv"), c.expected) << "separator [" << c.separator << "]";
    }
}

TEST(CsvExport, QuotesOnlyTheFieldsThatNeedIt) {
    TempDir dir;
    const std::vector<std::string> headings{"a", "b", "c", "d"};
    // Quoting depends on the separator in use: x;y stays bare between commas but is quoted between
    // semicolons, and x,y the other way round. A lone line feed or carriage return also forces
    // quotes, while an empty cell among others does not.
    for (auto [separator, row, expected] :
         {std::tuple{",", std::vector<std::string>{"x;y", "say \"hi\"", "two\nlines", "cr\rhere"},
                     "a,b,c,d\r\nx;y,\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\"\r\n"},
          std::tuple{";", std::vector<std::string>{"x;y", "x,y", "", "é"}, "a;b;c;d\r\n\"x;y\";x,y;;é\r\n"}}) {
        auto spec = csv_spec(dir / "q.csv", separator);
        ASSERT_TRUE(write_table(spec, headings, Rows{row}));
        EXPECT_EQ(file_bytes(dir / "q.csv"), expected);
    }
}

TEST(CsvExport, ALoneEmptyFieldIsTwoQuotes) {
    TempDir dir;
    auto spec = csv_spec(dir / "one.csv");
    const std::vector<std::string> headings{"Téléphone"};
    auto result = write_table(spec, headings, Rows{{""}, {"0612"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(file_bytes(dir / "one.csv"), "Téléphone\r\n\"\"\r\n0612\r\n");
    // The heading is not counted as a row.
    EXPECT_EQ(result->rows, 2u);
}

TEST(CsvExport, ByteOrderMarkOnlyForUtf8Bom) {
    TempDir dir;
    const std::vector<std::string> headings{"é"};
    // The same heading é shows each encoding: the mark EF BB BF and then C3 A9, C3 A9 alone, or
    // the single byte E9.
    for (auto [encoding, expected] : {std::pair{Encoding::utf8Bom, "\xEF\xBB\xBF\xC3\xA9\r\n"}, std::pair{Encoding::utf8, "\xC3\xA9\r\n"},
                                      std::pair{Encoding::windows1252, "\xE9\r\n"}}) {
        auto spec = csv_spec(dir / "b.csv", ";", encoding);
        ASSERT_TRUE(write_table(spec, headings, Rows{}));
        EXPECT_EQ(file_bytes(dir / "b.csv"), expected);
    }
}

TEST(CsvExport, Windows1252ReplacesAndCountsWhatItCannotHold) {
    TempDir dir;
    auto spec = csv_spec(dir / "w.csv", ";", Encoding::windows1252);
    // Cyrillic Д and a one-code-point emoji are replaced; é, œ, € are not; the family emoji is four code
    // points joined by three zero-width joiners, seven characters in all. The heading counts too.
    const std::vector<std::string> headings{"Nom Д"};
    const Rows rows{{"é œ € Д 😀"}, {"👨‍👩‍👧‍👦"}};
    auto result = write_table(spec, headings, rows);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(file_bytes(dir / "w.csv"), "Nom ?\r\n\xE9 \x9C \x80 ? ?\r\n???????\r\n");
    EXPECT_EQ(result->replacedChars, 1u + 2u + 7u);
}

TEST(CsvExport, Windows1252FollowsTheWebMappingOfTheC1Bytes) {
    // The five bytes the web standard maps to controls of the same value; U+0080 has no byte.
    std::uint64_t replaced = 0;
    EXPECT_EQ(export_::encode_windows1252("\u0081\u008D\u008F\u0090\u009D", replaced), "\x81\x8D\x8F\x90\x9D");
    EXPECT_EQ(replaced, 0u);
    // U+0080 becomes a question mark, while Œ, Ÿ, the small tilde and ™ take bytes from the 80 to
    // 9F range, and ÿ and the no-break space keep their own values.
    EXPECT_EQ(export_::encode_windows1252("\u0080\u0152\u0178\u02DC\u2122\u00FF\u00A0", replaced), "?\x8C\x9F\x98\x99\xFF\xA0");
    // The encoder adds to the caller's counter and does not reset it, so the expected totals run
    // on: 0, then 1, then 3.
    EXPECT_EQ(replaced, 1u);
    // Bytes that are not UTF-8 are replaced one by one.
    EXPECT_EQ(export_::encode_windows1252("a\xFF\xC3z", replaced), "a??z");
    EXPECT_EQ(replaced, 3u);
}

TEST(CsvExport, ARowOfAnotherWidthFailsAndLeavesNothing) {
    TempDir dir;
    auto spec = csv_spec(dir / "n.csv");
    const std::vector<std::string> headings{"a", "b"};
    auto result = write_table(spec, headings, Rows{{"1", "2"}, {"3"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Erreur pendant l'export : la ligne 3 compte 1 cellules au lieu de 2");
    // A good row came before the bad one, so the export was already under way; neither the target
    // nor its part file may remain.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ExportFile, APathWithoutFileNameIsRefusedBeforeAnythingIsCreated) {
    TempDir dir;
    // An empty path, the root, a path ending in "..", one ending in a slash and one ending in ".":
    // none of them ends in a usable file name.
    for (const std::string& path : {std::string(), std::string("/"), (dir / "sub").string() + "/..", dir.path().string() + "/",
                                    (dir / ".").string()}) {
        auto result = write_table(csv_spec(path), std::vector<std::string>{"a"}, Rows{});
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), "Indiquez le nom du fichier d'export.") << path;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ExportFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    test::put_file(dir / "liste.csv", "old");
    auto result = write_table(csv_spec(dir / "liste.csv"), std::vector<std::string>{"a"}, Rows{{"1"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->path, (dir / "liste.csv").string());
    EXPECT_EQ(file_bytes(dir / "liste.csv"), "a\r\n1\r\n");
    // The part file sits beside its target, named with a leading dot and a trailing .part. Being
    // in the same folder, it can take the target's place by a rename.
    EXPECT_FALSE(std::filesystem::exists(dir / ".liste.csv.part"));
}

TEST(ExportFile, AFailedMoveKeepsTheTargetAndRemovesTheTemporaryFile) {
    TempDir dir;
    // A folder with something in it cannot be replaced by a file.
    std::filesystem::create_directories(dir / "liste.csv" / "inside");
    auto result = write_table(csv_spec(dir / "liste.csv"), std::vector<std::string>{"a"}, Rows{{"1"}});
    ASSERT_FALSE(result);
    // The rows are fine here and the last step fails, so the message speaks of the file that could
    // not be written, and the part has to be cleaned up after a complete write.
    EXPECT_EQ(result.error(), "Impossible d'écrire «\u00A0liste.csv\u00A0» : Is a directory");
    EXPECT_TRUE(std::filesystem::exists(dir / "liste.csv" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir / ".liste.csv.part"));
}

// An export killed mid-way, in a child process, by the signal a user's "kill -9" or a crash sends.
void export_killed_midway(const std::filesystem::path& target) {
    // The child inherits the notes folder set in the parent, so that call must come before this
    // one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)export_::write_file(csv_spec(target), std::vector<std::string>{"a"}, {}, [](export_::ExportWriter& writer) -> Result<std::uint64_t> {
            // A thousand lines of 202 bytes, about 200 kB, so that some of them have left the
            // writer's buffers and reached the part file when the signal comes.
            for (int i = 0; i < 1000; ++i) (void)export_::write_row(writer, std::vector<std::string>{std::string(200, 'x')});
            ::raise(SIGKILL);
            // Never reached: SIGKILL ends the child at once, no destructor runs, and the part file
            // and its note stay on disk. The return is there for the lambda's type.
            return 0;
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // If the export never called the lambda, the child would leave through _exit with status 0 and
    // this check would fail. _exit also keeps the child from running the rest of the test program.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// The part files of killed exports go at the next start, from the notes kept in the state folder: not a part
// another export is writing, not a file that took a killed part's place since, and a finished export leaves
// no note behind.
TEST(ExportFile, TheNextStartRemovesWhatAKilledExportLeft) {
    TempDir dir;
    const std::filesystem::path notes = dir / "state" / "exports";
    // The setting holds for the whole process and must be in place before the first export, as
    // each export leaves its note there while it runs.
    platform::set_part_notes_folder(notes);
    auto note_count = [&] { return std::distance(std::filesystem::directory_iterator(notes), std::filesystem::directory_iterator()); };

    ASSERT_TRUE(write_table(csv_spec(dir / "fini.csv"), std::vector<std::string>{"a"}, Rows{{"1"}}));
    // directory_iterator throws on a missing folder, so this count also shows that the notes
    // folder exists by now.
    EXPECT_EQ(note_count(), 0) << "a finished export leaves no note";

    export_killed_midway(dir / "historique.csv");
    export_killed_midway(dir / "remplacé.csv");
    const std::filesystem::path left = dir / ".historique.csv.part", replaced = dir / ".remplacé.csv.part";
    ASSERT_GT(std::filesystem::file_size(left), 0u) << "the kill left the part file";
    // Another file takes the second one's place (made before the part goes, so it cannot reuse its inode).
    test::put_file(dir / "other", "autre chose");
    // The rename puts a file with another inode under the name the note knows, so the name still
    // matches but the identity does not.
    std::filesystem::rename(dir / "other", replaced);
    // And an export under way in this process.
    const std::filesystem::path running = dir / ".en-cours.csv.part";
    // The note lives as long as held does, which is how the sweep can tell a running export from a
    // dead one.
    auto held = platform::note_part(running);
    ASSERT_TRUE(held);
    test::put_file(running, "en cours");
    const int fd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    held->opened(fd);
    ::close(fd);
    // Two notes from the killed exports and the one held here.
    EXPECT_EQ(note_count(), 3);

    // The result counts removed parts, not notes: two dead notes are cleared, but the second one's
    // part now belongs to another file and is left alone.
    EXPECT_EQ(platform::remove_left_parts(notes), 1u);
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(file_bytes(replaced), "autre chose");
    EXPECT_EQ(file_bytes(running), "en cours");
    EXPECT_EQ(note_count(), 1) << "the dead notes go; the held one stays";
    held.reset();
    EXPECT_EQ(note_count(), 0);
    // With its note gone nothing names the running part any more, so a second sweep finds nothing
    // to do.
    EXPECT_EQ(platform::remove_left_parts(notes), 0u);
    EXPECT_EQ(file_bytes(running), "en cours") << "a part whose note went with its export is its export's business";
    // Clears the process-wide setting, so later tests do not keep notes in this test's temporary
    // folder.
    platform::set_part_notes_folder({});
}

// What is no regular file, in the notes folder or named by a dead note as its part, is passed over: a FIFO
// opened as a note would hold the start for good. The killed export's part still goes.
TEST(ExportFile, TheSweepPassesOverWhatIsNoRegularFile) {
    TempDir dir;
    const std::filesystem::path notes = dir / "state" / "exports";
    platform::set_part_notes_folder(notes);
    export_killed_midway(dir / "historique.csv");
    // The setting is needed for the killed export alone; the sweep below is given the folder
    // directly.
    platform::set_part_notes_folder({});
    const std::filesystem::path left = dir / ".historique.csv.part";
    ASSERT_TRUE(std::filesystem::exists(left));

    // Parts that are no regular file, each named by a dead note with its very identity.
    const std::filesystem::path fifo = dir / ".tube.csv.part", folder = dir / ".dossier.csv.part",
                                link = dir / ".lien.csv.part";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    // The link points at the killed export's part, which the sweep removes, so it is left dangling
    // by the end.
    std::filesystem::create_symlink(left, link);
    int n = 0;
    for (const auto& part : {fifo, folder, link}) {
        struct stat st {};
        // lstat describes the link itself. stat would follow it and note the identity of the
        // killed export's part instead.
        ASSERT_EQ(::lstat(part.c_str(), &st), 0);
        // A note is the part's path, a NUL, then device and inode separated by a space, for
        // example "2049 77". The NUL is added as a character, since a string literal "\0" would
        // add nothing. No export holds these notes, so they count as dead.
        test::put_file(notes / ("export-mort" + std::to_string(++n)),
                       part.string() + '\0' + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino));
    }
    // And in the notes folder itself, under a note's name.
    ASSERT_EQ(::mkfifo((notes / "export-tube").c_str(), 0600), 0);
    std::filesystem::create_directory(notes / "export-dossier");
    // A link to the FIFO: opening it by name would follow it and block just as the FIFO would.
    std::filesystem::create_symlink(notes / "export-tube", notes / "export-lien");

    // Only the killed export's regular part is removed and counted, although three more dead notes
    // name parts that match their identity.
    EXPECT_EQ(platform::remove_left_parts(notes), 1u);
    EXPECT_FALSE(std::filesystem::exists(left));
    // symlink_status looks at the entry itself; a plain exists would follow the dangling link and
    // report it gone.
    for (const auto& kept : {fifo, folder, link, notes / "export-tube", notes / "export-dossier", notes / "export-lien"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept))) << kept;
    // A note is cleared even when the part it names is passed over, so it is not looked at again
    // at each start.
    for (int i = 1; i <= n; ++i)
        EXPECT_FALSE(std::filesystem::exists(notes / ("export-mort" + std::to_string(i)))) << "dead notes go";
}

TEST(ExportFile, AMissingFolderSaysWhichFile) {
    TempDir dir;
    auto result = write_table(csv_spec(dir / "none" / "x.csv"), std::vector<std::string>{"a"}, Rows{});
    ASSERT_FALSE(result);
    // The message gives the file's name without its folder, and the missing folder is not created.
    EXPECT_EQ(result.error(), "Impossible d'écrire «\u00A0x.csv\u00A0» : No such file or directory");
}

TEST(ExportFile, RefusedAccessPointsAtAnotherProgram) {
    // Both codes, EACCES and EPERM, lead to the same hint in place of the system's text. No file
    // is needed, as the path serves for its name.
    for (auto code : {std::errc::permission_denied, std::errc::operation_not_permitted})
        EXPECT_EQ(export_::write_error("/d/liste.xlsx", std::make_error_code(code)),
                  "Impossible d'écrire «\u00A0liste.xlsx\u00A0» : le fichier est peut-être ouvert dans un autre logiciel (Excel ?), ou "
                  "le dossier est protégé.");
}

// A file-size limit makes the writes fail part-way, as a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ kills the process; once ignored, a write over the limit fails with
        // EFBIG instead. It must be ignored before the limit drops, and the destructor undoes the
        // two in the opposite order.
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor can
        // raise the soft limit again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

TEST(ExportFile, AWriteFailurePartWayKeepsTheOldContent) {
    TempDir dir;
    // A CSV line takes 48 bytes, so 20000 of them make about 960 kB, far beyond the 64 KiB allowed
    // below.
    Rows rows(20000, std::vector<std::string>{"0612345678", "quelques mots pour remplir la ligne"});
    const std::vector<std::string> headings{"a", "b"};
    for (Format format : {Format::csv, Format::xlsx}) {
        const auto target = dir / (format == Format::csv ? "big.csv" : "big.xlsx");
        test::put_file(target, "old content");
        auto spec = csv_spec(target);
        spec.format = format;
        // Declared outside the block so that it outlives the limit; it starts with a placeholder
        // value that the export replaces.
        Result<ExportResult> result = ExportResult{};
        {
            // The limit applies to every file the process writes, so it is kept to the export
            // itself and lifted before the checks.
            FileSizeLimit limit(64 * 1024);
            result = write_table(spec, headings, rows);
        }
        ASSERT_FALSE(result);
        // Text for EFBIG. A failure while rows are being written has this opening, whereas one in
        // creating or moving the file says "Impossible d'écrire".
        EXPECT_EQ(result.error(), "Erreur pendant l'export : File too large");
        EXPECT_EQ(file_bytes(target), "old content");
        EXPECT_FALSE(std::filesystem::exists(dir / ("." + target.filename().string() + ".part")));
    }
}

TEST(ExportFile, MessagesFollowTheInterfaceLanguage) {
    TempDir dir;
    i18n::set_english(true);
    auto none = write_table(csv_spec(""), std::vector<std::string>{"a"}, Rows{});
    auto missing = write_table(csv_spec(dir / "no" / "x.csv"), std::vector<std::string>{"a"}, Rows{});
    // The texts were made when the exports failed, so they stay English after the switch. Going
    // back before the checks keeps the process-wide language from reaching other tests.
    i18n::set_english(false);
    EXPECT_EQ(none.error(), "Enter the export file name.");
    EXPECT_EQ(missing.error(), "Couldn't write “x.csv”: No such file or directory");
}

// ---- xlsx -----------------------------------------------------------------------------------------

TEST(XlsxParts, ColumnNamesCountFromTheRight) {
    // Letters work without a zero digit: 26 one-letter names cover 0 to 25, then 676 two-letter
    // names cover 26 to 701, so 702 is the first with three.
    for (auto [n, name] : {std::pair{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}})
        EXPECT_EQ(export_::column_name(static_cast<std::size_t>(n)), name) << n;
}

TEST(XlsxParts, WidthsArePixelsOverSevenWithinBounds) {
    // 240 / 7 = 34.28 is written 34.3. The bounds are 8.0 (56 pixels) and 80.0 (560), so zero and
    // negative widths become 8.0, while a missing width means 20.0, the same as 140 pixels.
    for (auto [px, width] : {std::pair<std::optional<std::int64_t>, const char*>{140, "20.0"}, {240, "34.3"}, {350, "50.0"},
                             {56, "8.0"}, {0, "8.0"}, {-3, "8.0"}, {560, "80.0"}, {5000, "80.0"}, {std::nullopt, "20.0"}})
        EXPECT_EQ(export_::column_width(px), width) << px.value_or(-1);
}

TEST(XlsxParts, CellTextsAreEscapedCleanedAndCut) {
    struct Case {
        std::string text;
        std::string written;
    };
    // XML 1.0 forbids control characters other than tab, line feed and carriage return, as well as
    // U+FFFE and U+FFFF, so these are dropped; a byte that is not UTF-8 becomes U+FFFD. Quotes
    // stay as they are, since the text goes into an element and not an attribute.
    for (const Case& c : {Case{"a<b", "a&lt;b"}, Case{"R&D > x", "R&amp;D &gt; x"}, Case{"l'\"x\"", "l'\"x\""},
                          Case{"a\vb\x01", "ab"}, Case{"t\tl\nc\r", "t\tl\nc\r"}, Case{"\xEF\xBF\xBEx\xEF\xBF\xBF", "x"},
                          Case{"é€😀", "é€😀"}, Case{"a\xFFz", "a\xEF\xBF\xBDz"}}) {
        std::string out;
        export_::append_cell_text(out, c.text);
        EXPECT_EQ(out, c.written) << c.text;
    }
    std::string out;
    export_::append_cell_text(out, std::string(40000, 'x'));
    // 32767 characters is the most an Excel cell can hold.
    EXPECT_EQ(out.size(), 32767u);
    // Dropped characters count towards the limit; multi-byte ones count once.
    out.clear();
    // The control character uses up one place and the 32766 y the rest, so neither z is written.
    export_::append_cell_text(out, "\x01" + std::string(32766, 'y') + "zz");
    EXPECT_EQ(out, std::string(32766, 'y'));
    out.clear();
    std::string accents;
    for (int i = 0; i < 32768; ++i) accents += "é";
    export_::append_cell_text(out, accents);
    // 32768 accents are cut to 32767 characters of two bytes each, 65534 bytes in all; a limit
    // counted in bytes would stop at half the text.
    EXPECT_EQ(out.size(), 2u * 32767u);
}

// sheet() writes t.xlsx and returns the XML of its worksheet; the file stays in dir, so a test can
// go on to look at the other parts of the archive.
class XlsxExport : public ::testing::Test {
protected:
    std::string sheet(const std::vector<std::string>& headings, const Rows& rows) {
        ExportSpec spec;
        spec.path = (dir / "t.xlsx").string();
        spec.format = Format::xlsx;
        auto result = write_table(spec, headings, rows);
        EXPECT_TRUE(result) << result.error();
        // The workbook is UTF-8, so no character needs replacing, whatever the text.
        if (result) { EXPECT_EQ(result->replacedChars, 0u); }
        // A sheet that cannot be read comes back as this text, so the caller's comparison fails
        // and shows why.
        return test::zip_entry(dir / "t.xlsx", "xl/worksheets/sheet1.xml").value_or("(unreadable)");
    }
    TempDir dir;
};

TEST_F(XlsxExport, TheArchiveHoldsTheSixPartsInOrder) {
    sheet({"a"}, {});
    auto entries = test::zip_names(dir / "t.xlsx");
    ASSERT_FALSE(entries.error) << *entries.error;
    EXPECT_EQ(entries.names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                                        "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                                                        "xl/worksheets/sheet1.xml"}));
    EXPECT_NE(test::zip_entry(dir / "t.xlsx", "xl/workbook.xml")->find(R"(<sheet name="Destinataires" sheetId="1" r:id="rId1"/>)"),
              std::string::npos);
    // Every part is deflated and dated 1980-01-01 00:00:00, whatever the day.
    const std::string bytes = file_bytes(dir / "t.xlsx");
    EXPECT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    // Bytes 8 to 13 of the first entry's header: method 8, time 0, then the date 0x0021 in
    // little-endian order, that is year 0 from 1980, month 1 (32) and day 1. The length is given
    // because the text holds zero bytes.
    EXPECT_EQ(bytes.substr(8, 6), std::string("\x08\x00\x00\x00\x21\x00", 6));
}

TEST_F(XlsxExport, HeadingRowIsBoldFrozenAndEveryColumnHasItsWidth) {
    const std::string xml = sheet({"Téléphone", "Nom", "Ville"}, {{"0612", "Durand", "Lyon"}});
    // The heading is row 1 and alone carries style 1, so data starts at A2, where the frozen pane
    // scrolls from. Cells are inline strings, which keeps the leading zero of 0612 and needs no
    // shared strings part.
    EXPECT_EQ(xml,
              R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
              R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetViews><sheetView workbookViewId="0">)"
              R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"
              R"(<cols><col min="1" max="1" width="20.0" customWidth="1"/><col min="2" max="2" width="20.0" customWidth="1"/>)"
              R"(<col min="3" max="3" width="20.0" customWidth="1"/></cols><sheetData>)"
              R"(<row r="1"><c r="A1" t="inlineStr" s="1"><is><t xml:space="preserve">Téléphone</t></is></c>)"
              R"(<c r="B1" t="inlineStr" s="1"><is><t xml:space="preserve">Nom</t></is></c>)"
              R"(<c r="C1" t="inlineStr" s="1"><is><t xml:space="preserve">Ville</t></is></c></row>)"
              R"(<row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">0612</t></is></c>)"
              R"(<c r="B2" t="inlineStr"><is><t xml:space="preserve">Durand</t></is></c>)"
              R"(<c r="C2" t="inlineStr"><is><t xml:space="preserve">Lyon</t></is></c></row></sheetData></worksheet>)");
}

TEST_F(XlsxExport, EmptyCellsAreLeftOutAndAnEmptyRowKeepsItsNumber) {
    const std::string xml = sheet({"a", "b", "c"}, {{"", "", ""}, {"", "x", ""}, {"\x01", "", ""}});
    // Data rows start at 2. The empty row is still written, as a bare tag, so the rows after it
    // keep their place.
    EXPECT_NE(xml.find(R"(<row r="2"/>)"), std::string::npos);
    EXPECT_NE(xml.find(R"(<row r="3"><c r="B3" t="inlineStr"><is><t xml:space="preserve">x</t></is></c></row>)"), std::string::npos);
    // Emptiness is judged before the control character is dropped.
    EXPECT_NE(xml.find(R"(<row r="4"><c r="A4" t="inlineStr"><is><t xml:space="preserve"/></is></c></row>)"), std::string::npos);
}

TEST_F(XlsxExport, TheTwentySeventhColumnIsAA) {
    std::vector<std::string> headings;
    for (int i = 0; i < 27; ++i) headings.push_back("h" + std::to_string(i));
    const std::string xml = sheet(headings, {});
    // The headings run from h0 to h26, and index 26 is the first to need two letters.
    EXPECT_NE(xml.find(R"(<c r="AA1" t="inlineStr" s="1"><is><t xml:space="preserve">h26</t>)"), std::string::npos);
    EXPECT_NE(xml.find(R"(<col min="27" max="27" width="20.0" customWidth="1"/></cols>)"), std::string::npos);
}

TEST_F(XlsxExport, ManyRowsStreamIntoAValidArchive) {
    // Enough rows for several deflate chunks, so the streamed entry's sizes are patched after the fact.
    Rows rows;
    for (int i = 0; i < 30000; ++i) rows.push_back({std::to_string(i), "ligne " + std::to_string(i * 7919 % 10007)});
    const std::string xml = sheet({"n", "t"}, rows);
    // Row i lands on sheet row i + 2, so the last, 29999, is row 30001.
    EXPECT_NE(xml.find(R"(<row r="30001"><c r="A30001" t="inlineStr"><is><t xml:space="preserve">29999</t>)"), std::string::npos);
    EXPECT_TRUE(xml.ends_with("</row></sheetData></worksheet>"));
}

// The sheet is deflated on another thread, in chunks: every row must arrive once and in order, cells cut
// across chunks included, and the chunks must make one deflate stream, as one call over the whole sheet does.
TEST_F(XlsxExport, TheSheetIsOneDeflateStreamOfEveryRowInOrder) {
    Rows rows;
    std::string expected;
    for (int i = 0; i < 40000; ++i) {
        const std::string n = std::to_string(i + 2);
        // Lengths go from 1 to 97 and letters through the alphabet on different cycles, so rows
        // differ in size and a lost, repeated or swapped one changes the text.
        rows.push_back({std::to_string(i), std::string(static_cast<std::size_t>(1 + i % 97), static_cast<char>('a' + i % 26))});
        expected += R"(<row r=")" + n + R"("><c r="A)" + n + R"(" t="inlineStr"><is><t xml:space="preserve">)" + rows.back()[0] +
                    R"(</t></is></c><c r="B)" + n + R"(" t="inlineStr"><is><t xml:space="preserve">)" + rows.back()[1] +
                    "</t></is></c></row>";
    }
    const std::string xml = sheet({"n", "t"}, rows);
    ASSERT_GT(xml.size(), 4'000'000u);
    // Skips the heading row; 6 is the length of the closing tag. What follows must be the expected
    // rows and the end of the sheet, with nothing in between.
    const std::size_t heading = xml.find("</row>") + 6;
    // Compared as a plain condition, so a failure does not print two texts of several megabytes.
    EXPECT_TRUE(xml.substr(heading) == expected + "</sheetData></worksheet>");

    // compressBound gives room for the worst case, so the single deflate call below can finish in
    // one go.
    std::string stream(compressBound(static_cast<uLong>(xml.size())), '\0');
    z_stream z{};
    // Negative window bits give raw deflate without the zlib header, which is what a zip entry
    // holds. Level, memory and strategy must equal the writer's, or the bytes would differ
    // although the content is the same.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
    z.avail_in = static_cast<uInt>(xml.size());
    z.next_out = reinterpret_cast<Bytef*>(stream.data());
    z.avail_out = static_cast<uInt>(stream.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // avail_out is what was left unused, so this trims the buffer to the bytes produced.
    stream.resize(stream.size() - z.avail_out);
    deflateEnd(&z);
    // ZIP_FL_COMPRESSED returns the entry's bytes as stored, without inflating them. A flush or a
    // fresh stream between chunks would still inflate to the right text, but it would show here.
    EXPECT_TRUE(test::zip_entry(dir / "t.xlsx", "xl/worksheets/sheet1.xml", ZIP_FL_COMPRESSED) == stream);
}

TEST_F(XlsxExport, EnglishNamesTheSheetRecipients) {
    i18n::set_english(true);
    sheet({"a"}, {});
    // The sheet's name is fixed when the workbook is written, so the language can go back before
    // the archive is read.
    i18n::set_english(false);
    EXPECT_NE(test::zip_entry(dir / "t.xlsx", "xl/workbook.xml")->find(R"(<sheet name="Recipients")"), std::string::npos);
}

}  // namespace
}  // namespace tolvix
