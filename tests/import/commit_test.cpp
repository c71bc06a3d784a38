/*
 * Checks the commit of an import, from the mapping of source columns to targets down to the rows,
 * report, state counts and undo steps it leaves. Most tests call commit(), which runs
 * import::commit_checks as one undoable step on the fixture's document, then compare the database
 * through small SQL helpers. The document starts with two columns, Nom and Ville, whose ids are in
 * column_ids. Where the amount of work matters as well as the result, a SQLite statement trace
 * counts how often a given statement ran. The trace writes into a counter by pointer, so it has to
 * be taken off before that counter goes away.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "import/commit.h"
#include "import/preview.h"
#include "import_fixture.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/rows.h"
#include "store/sendings.h"
#include "store/states.h"
#include "store/view.h"

namespace tolvix {
namespace {

using import::ColumnTarget;
using import::IgnoreTarget;
using import::NewColumnTarget;
using import::PhoneTarget;
using import::Target;
using Mapping = std::vector<Target>;

class CommitChecks : public test::ImportFixture {
protected:
    // The operation front's protocol around import_commit.
    Result<import::Committed> commit(const import::Source& source, const Mapping& mapping,
                                     const import::StagedRows* staged = nullptr,
                                     const import::CommitProgress& progress = {}) {
        // The label given here is what undo() and redo() answer later, which is how the tests tell
        // this step from "Ajouter" or "Modifier".
        return act("l'import", [&] { return import::commit_checks(doc, source, staged, mapping, progress); });
    }
    std::string schema() { return text("SELECT group_concat(name, ',') FROM pragma_table_info('recipients')"); }
    std::string labels() { return text("SELECT COALESCE(group_concat(label, ','), '') FROM columns"); }
    // The inner query fixes the order by id before the values are joined. group_concat skips
    // NULLs, so they are written as <null> to keep their place: "Paris|<null>|Lyon|Nice" is four
    // rows, while an empty string shows as nothing between two bars.
    std::string cells(const std::string& column) {
        return text("SELECT group_concat(COALESCE(" + column + ", '<null>'), '|') FROM (SELECT " + column +
                    " FROM recipients ORDER BY id)");
    }

    // The counts as the store gives them, and as the state query grouped by state defines them; the reads of
    // every row that counting made.
    std::string counted() {
        // A failed count gives "error", which can never equal a recount, so the comparison fails
        // instead of reading an absent value.
        auto counts = store::count_states(doc);
        EXPECT_TRUE(counts) << counts.error();
        return counts ? std::to_string(counts->total) + " ok " + std::to_string(counts->ok) + " invalid " +
                            std::to_string(counts->invalid) + " duplicate " + std::to_string(counts->duplicate) +
                            " filtered " + std::to_string(counts->filtered)
                      : "error";
    }
    // The yardstick for counted(): it runs the state query afresh for each state and keeps nothing
    // between calls. Both write the same format, so the two strings can be compared directly.
    std::string recount() {
        auto state = [&](const std::string& name) {
            return std::to_string(scalar("SELECT COUNT(*) FROM (" + std::string(store::kStateQuery) +
                                         ") WHERE state = '" + name + "'"));
        };
        return std::to_string(count("recipients")) + " ok " + state("ok") + " invalid " + state("invalid") +
               " duplicate " + state("duplicate") + " filtered " + state("filtered");
    }
    void count_every_row_reads() {
        // SQLite calls back as each statement starts. The callback is a plain C function without
        // captures, so the counter reaches it as the context pointer.
        sqlite3_trace_v2(
            doc.conn.raw(), SQLITE_TRACE_STMT,
            [](unsigned, void* reads, void* stmt, void*) {
                // The match is on the exact text of the statement. If the store words it
                // differently the counter stays at 0, and the tests that expect one read fail.
                if (std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) ==
                    "SELECT msisdn, number_ok, block_reason, token, id FROM recipients")
                    ++*static_cast<int*>(reads);
                return 0;
            },
            &every_row_reads);
    }
    void TearDown() override {
        // The callback holds a pointer to a member of this fixture, so it goes before the rest is
        // torn down. Removing a trace that a test already took off does nothing.
        sqlite3_trace_v2(doc.conn.raw(), 0, nullptr, nullptr);
        ImportFixture::TearDown();
    }
    // Past the size of a bulk write: numbers repeated, and a number that is none.
    static std::string numbers_file(const std::string& first) {
        std::string file = "Mobile\n" + first + "\npas un numéro\n";
        // The 6000 lines hold 5000 different numbers, 0620000000 to 0620004999, and the last 1000
        // lines repeat the first 1000. With the two lines above them the file has 6002 rows, one
        // of them invalid.
        for (int i = 0; i < 6000; ++i) file += "06" + std::to_string(20'000'000 + i % 5000) + "\n";
        return file;
    }

    int every_row_reads = 0;
};

TEST_F(CommitChecks, RefusalsWriteNothing) {
    const import::StagedRows staged{"Liste", {"Mobile", "Nom", "Remarque"}, {{"0612345678", "Dupont", "vip"}}};
    const import::StagedRows empty{"Vide", {}, {}};
    // The expected text is asked of the store itself, so the import must refuse a label in the
    // same words as any other column creation.
    auto store_says = [&](std::string_view label) {
        return store::check_column_label(doc, label, std::nullopt).error();
    };
    // Some cases carry two faults, and their message fixes which check speaks first. Four targets
    // for three columns, none of them a phone, is reported as a changed source, and two phones are
    // reported before the empty label beside them.
    struct Case {
        const char* what;
        const import::StagedRows* source;
        Mapping mapping;
        std::string message;
    } cases[] = {
        {"a column short",
         &staged,
         {PhoneTarget{}, IgnoreTarget{}},
         "La source a changé depuis l'aperçu : relancez l'import."},
        {"a column more, and no phone",
         &staged,
         {IgnoreTarget{}, IgnoreTarget{}, IgnoreTarget{}, IgnoreTarget{}},
         "La source a changé depuis l'aperçu : relancez l'import."},
        {"no phone",
         &staged,
         {IgnoreTarget{}, ColumnTarget{column_ids[0]}, IgnoreTarget{}},
         "Indiquez quelle colonne contient le numéro de téléphone."},
        {"an empty mapping", &empty, {}, "Indiquez quelle colonne contient le numéro de téléphone."},
        {"two phones",
         &staged,
         {PhoneTarget{}, PhoneTarget{}, NewColumnTarget{""}},
         "Une seule colonne de la source peut donner le numéro de téléphone."},
        {"two new columns folding alike",
         &staged,
         {PhoneTarget{}, NewColumnTarget{"Quartier"}, NewColumnTarget{" quartier "}},
         "Deux colonnes à créer portent le même nom : «\u00A0Quartier\u00A0» et «\u00A0quartier\u00A0». Renommez l'une ou "
         "associez-la à une colonne existante."},
        {"a new column named like an existing one",
         &staged,
         {PhoneTarget{}, NewColumnTarget{"Quartier"}, NewColumnTarget{"VILLE"}},
         store_says("VILLE")},
        {"the reserved name", &staged, {PhoneTarget{}, IgnoreTarget{}, NewColumnTarget{"Phone"}}, store_says("Phone")},
        {"an empty label", &staged, {PhoneTarget{}, IgnoreTarget{}, NewColumnTarget{"  "}}, store_says("  ")},
    };
    const std::string before = dump() + schema() + labels();
    // SQLite's change count includes changes that were later rolled back. An equal count at the
    // end therefore shows that no row was written at all, which the dumps alone could not tell.
    const auto changes = doc.conn.total_changes();
    for (const auto& c : cases) {
        auto got = commit(import::StagedSource{}, c.mapping, c.source);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.message) << c.what;
        EXPECT_EQ(dump() + schema() + labels(), before) << c.what;
    }
    EXPECT_EQ(doc.conn.total_changes(), changes);
}

TEST_F(CommitChecks, TheSourceChangedSinceThePreview) {
    auto source = csv("liste.csv", "Mobile;Nom\n0612345678;Dupont\n");
    auto preview = import::build_preview(doc, source, nullptr);
    ASSERT_TRUE(preview) << preview.error();
    // The header grows from two columns to three while the preview's mapping keeps two targets,
    // and this difference is what the commit detects.
    write("liste.csv", "Mobile;Nom;Ville\n0612345678;Dupont;Paris\n");
    auto got = commit(source, preview->mapping);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "La source a changé depuis l'aperçu : relancez l'import.");
    EXPECT_EQ(count("recipients"), 0);
}

// File times advance by clock ticks of a few milliseconds: a rewrite within the tick of the file's last change
// keeps its change time, which no one can do between a preview and a commit, but a test could.
void wait_past_change_time(const std::filesystem::path& path) {
    struct stat file, probe;
    ASSERT_EQ(::stat(path.c_str(), &file), 0);
    // The scratch file is in the same folder, so its times come from the same file system clock as
    // those of the file under test.
    const auto scratch = path.parent_path() / "tick";
    // The scratch file is rewritten until its change time differs from the file's. From then on, a
    // rewrite of the file gets a new change time too.
    do {
        std::ofstream(scratch) << 'x';
        ASSERT_EQ(::stat(scratch.c_str(), &probe), 0);
    } while (probe.st_ctim.tv_sec == file.st_ctim.tv_sec && probe.st_ctim.tv_nsec == file.st_ctim.tv_nsec);
}

// The preview's table serves the commit only while the file is the one that was read.
TEST_F(CommitChecks, TheTableOfThePreviewServesOnlyAnUnchangedFile) {
    auto source = csv("liste.csv", "Mobile;Nom\n0612345678;Dupont\n");
    const auto path = std::get<import::CsvSource>(source).path;

    // Untouched: the kept table comes back as it was, without reading the file (which never held this row).
    import::keep_for_commit(
        source, import::stamp_source(source),
        import::complete_table("liste.csv", {"Mobile", "Nom"}, import::CellRows(std::vector<std::vector<std::string>>{{"0600000000", "Gardé"}})));
    // Only the kept table can give this row, so getting it back proves that the file was not read
    // again.
    auto kept = import::read_source_for_commit(source, nullptr);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->rows.row(0), (std::vector<std::string>{"0600000000", "Gardé"}));

    // Rewritten in place with the same size: read again, whether the times are put back or not.
    struct Case {
        // Each replacement has the length of the original: ten digits, and "Martin" for "Dupont".
        // The file size can therefore not reveal the change.
        const char* what;
        const char* phone;
        bool times_put_back;
    } cases[] = {{"times put back (cp -p, rsync -t, unzip)", "0698765432", true},
                 {"a new modification time", "0698765433", false}};
    for (const auto& c : cases) {
        // A new preview each turn keeps the table of the file as it now stands, so the commit
        // below has an outdated table it could wrongly use.
        auto preview = import::build_preview(doc, source, nullptr);
        ASSERT_TRUE(preview) << preview.error();
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        wait_past_change_time(path);
        write("liste.csv", "Mobile;Nom\n" + std::string(c.phone) + ";Martin\n");
        // utimensat can restore the access and modification times but not the change time, which
        // the call itself moves forward. Size and modification time then match the preview's, and
        // only the change time differs.
        if (c.times_put_back) {
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        ASSERT_TRUE(commit(source, preview->mapping)) << c.what;
        // Both turns add to the same document, so the highest id is the row of the commit just
        // made.
        EXPECT_EQ(text("SELECT phone FROM recipients ORDER BY id DESC LIMIT 1"), c.phone) << c.what;
    }
}

TEST_F(CommitChecks, ReportsWhatCameIn) {
    // Six data rows: three with a valid number, one with a name but no number, and two blank ones.
    // The second blank row holds spaces and a no-break space, which must count as empty too.
    auto source = csv("liste.csv",
                      "Mobile;Nom;Ville;Code client;Remarque\r\n"
                      "6 12 34 56 78; Dupont ;Paris; A1 ;\r\n"
                      ";;;;\r\n"
                      "+33 6 98 76 54 32;Martin;;B2;vip\r\n"
                      " ; ; ; ;\u00a0\r\n"
                      ";Sans numéro;Lyon;C3;\r\n"
                      "06 11 22 33 44;Durand;Nice;;\r\n");
    const Mapping mapping{PhoneTarget{}, ColumnTarget{column_ids[0]}, ColumnTarget{column_ids[1]},
                          NewColumnTarget{" Code client "}, NewColumnTarget{"Remarque"}};
    auto first = commit(source, mapping);
    ASSERT_TRUE(first) << first.error();
    // Four rows are added, one of them invalid for want of a number, with no duplicate and two
    // blank rows skipped. The label " Code client " is reported without its outer spaces.
    EXPECT_EQ(first->report, (import::ImportResult{4, 1, 0, 2, {"Code client", "Remarque"}, 1}));
    auto columns = store::list_columns(doc);
    ASSERT_TRUE(columns && columns->size() == 4);
    // New columns are listed after the two existing ones, in the order of the mapping.
    const std::int64_t code = (*columns)[2].id, remark = (*columns)[3].id;
    const std::vector<std::pair<std::string, Target>> resolved{{"Mobile", PhoneTarget{}},
                                                               {"Nom", ColumnTarget{column_ids[0]}},
                                                               {"Ville", ColumnTarget{column_ids[1]}},
                                                               {"Code client", ColumnTarget{code}},
                                                               {"Remarque", ColumnTarget{remark}}};
    // The returned mapping names the created columns by id, so that using it again fills them
    // instead of asking for new ones with labels already taken.
    EXPECT_EQ(first->mapping, resolved);
    // The phone is kept as written except for its lost leading zero: "6 12 34 56 78" becomes "06
    // 12 34 56 78". The row without a number stores an empty string, not NULL.
    EXPECT_EQ(cells("phone"), "06 12 34 56 78|+33 6 98 76 54 32||06 11 22 33 44");
    EXPECT_EQ(cells("msisdn"), "33612345678|33698765432||33611223344");
    EXPECT_EQ(cells("c" + std::to_string(column_ids[0])), "Dupont|Martin|Sans numéro|Durand");
    // An empty cell is stored as NULL, unlike an empty phone.
    EXPECT_EQ(cells("c" + std::to_string(column_ids[1])), "Paris|<null>|Lyon|Nice");
    EXPECT_EQ(cells("c" + std::to_string(code)), "A1|B2|C3|<null>");
    EXPECT_EQ(cells("source"), "liste.csv|liste.csv|liste.csv|liste.csv");
    EXPECT_EQ(doc.view_row_ids.size(), 4u);

    // The same file again, through the mapping the first commit resolved: every valid number is a duplicate.
    Mapping again;
    for (const auto& [header, target] : first->mapping) again.push_back(target);
    auto second = commit(source, again);
    ASSERT_TRUE(second) << second.error();
    // The three valid numbers are now duplicates, and no new column is reported. Duplicates are
    // added all the same and only counted, hence eight rows below.
    EXPECT_EQ(second->report, (import::ImportResult{4, 1, 3, 2, {}, 1}));
    EXPECT_EQ(count("recipients"), 8);
}

TEST_F(CommitChecks, NothingToAddAddsNothing) {
    // Spaces and tabs alone make a blank row. A source with nothing else is still a successful
    // import, with two rows skipped.
    const import::StagedRows staged{"Liste", {"Mobile", "Nom"}, {{" ", ""}, {"", "\t"}}};
    auto got = commit(import::StagedSource{}, {PhoneTarget{}, IgnoreTarget{}}, &staged);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->report, (import::ImportResult{0, 0, 0, 2, {}, 0}));
    EXPECT_EQ(count("recipients"), 0);
}

TEST_F(CommitChecks, TwoColumnsIntoOneKeepTheRightmostFilledCell) {
    // In the first row "Lutèce" replaces "Paris", being further right. In the second the later
    // cell is blank and must not erase "Lyon".
    const import::StagedRows staged{"Liste",
                                    {"Mobile", "Ville", "Commune", "Supprimée"},
                                    {{"0612345678", "Paris", "Lutèce", "x"}, {"0698765432", "Lyon", " ", "y"}}};
    // No column has the id 999. Its cells are dropped without failing the import, and both rows
    // still come in.
    const Mapping mapping{PhoneTarget{}, ColumnTarget{column_ids[1]}, ColumnTarget{column_ids[1]}, ColumnTarget{999}};
    auto got = commit(import::StagedSource{}, mapping, &staged);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->report.added, 2u);
    EXPECT_EQ(cells("c" + std::to_string(column_ids[1])), "Lutèce|Lyon");
    EXPECT_EQ(cells("source"), "Liste|Liste");
    EXPECT_EQ(undo(), "l'import");
    EXPECT_EQ(count("recipients"), 0);
}

// A commit that fails once its columns exist must take them back with its rows, and leave the history and the
// saved state as they were.
TEST_F(CommitChecks, AFailureAfterTheColumnsAreMadeLeavesNothing) {
    add({{"0612345678", {{column_ids[0], "Avant"}}}});
    // Saving makes the document unmodified, so that the check after the failure can show whether
    // the failed commit marked it as changed.
    save();
    const std::string before = dump() + schema() + labels();
    // The trigger lets the columns be created and then refuses the first row. Being temporary, it
    // belongs to the connection and does not enter the main schema.
    sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.recipients BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
    const import::StagedRows staged{"Liste", {"Mobile", "Code", "Remarque"}, {{"0698765432", "A1", "vip"}}};
    const Mapping mapping{PhoneTarget{}, NewColumnTarget{"Code"}, NewColumnTarget{"Remarque"}};
    auto failed = commit(import::StagedSource{}, mapping, &staged);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("disque plein"), std::string::npos) << failed.error();
    EXPECT_EQ(dump() + schema() + labels(), before);
    EXPECT_FALSE(doc.conn.in_transaction());
    EXPECT_FALSE(store::is_modified(doc));
    sql("DROP TRIGGER temp.refuse");
    // The step at the top of the history is still the one made before the failure, and it can
    // still be undone and redone. The redo also puts back the row that the final count of two
    // relies on.
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(count("recipients"), 0);
    EXPECT_EQ(redo(), "Ajouter");

    // The same mapping passes once the trigger is gone, which shows that the failed attempt left
    // neither label taken.
    auto done = commit(import::StagedSource{}, mapping, &staged);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(labels(), "Nom,Ville,Code,Remarque");
    EXPECT_EQ(count("recipients"), 2);
}

// Every ALTER TABLE reparses the undo triggers, whose text grows with the columns: a commit of many new columns
// builds them once, after the last column, so that they cover them all.
TEST_F(CommitChecks, ManyNewColumnsBuildTheUndoTriggersOnce) {
    add({{"0612345678", {}}});
    constexpr std::size_t kNew = 40;
    import::StagedRows staged{"Liste", {"Mobile"}, {{"0698765432"}}};
    Mapping mapping{PhoneTarget{}};
    for (std::size_t i = 0; i < kNew; ++i) {
        // Header, cell and target are added together: the commit refuses a mapping whose length
        // differs from the number of headers.
        staged.headers.push_back("Champ " + std::to_string(i));
        staged.rows[0].push_back("v" + std::to_string(i));
        mapping.push_back(NewColumnTarget{"Champ " + std::to_string(i)});
    }
    int builds = 0;
    sqlite3_trace_v2(
        doc.conn.raw(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void* sql) {
            // For this event SQLite passes the text of the starting statement as the last
            // argument, so the creation of the trigger can be spotted by its beginning.
            if (std::string_view(static_cast<const char*>(sql)).find("CREATE TEMP TRIGGER undo_upd") !=
                std::string_view::npos)
                ++*static_cast<int*>(context);
            return 0;
        },
        &builds);
    auto got = commit(import::StagedSource{}, mapping, &staged);
    // The trace points at the local counter, so it ends here, before the later steps run
    // statements of their own.
    sqlite3_trace_v2(doc.conn.raw(), 0, nullptr, nullptr);
    ASSERT_TRUE(got) << got.error();
    // One build for the whole commit; building after each column would give 40.
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(got->report.newColumns.size(), kNew);
    EXPECT_EQ(got->report.newColumns.back(), "Champ 39");
    // The new columns belong to the import's step: undone, they go with its row, and the history before it stays.
    EXPECT_EQ(undo(), "l'import");
    EXPECT_EQ(labels(), "Nom,Ville");
    EXPECT_EQ(undo::current_labels(doc).first, "Ajouter");
    EXPECT_EQ(redo(), "l'import");

    // The redo has just brought the columns back, so the highest id is again "Champ 39", the last
    // one created.
    const std::int64_t last = scalar("SELECT MAX(id) FROM columns");
    const std::int64_t row = scalar("SELECT MAX(id) FROM recipients");
    EXPECT_EQ(cells("c" + std::to_string(last)), "<null>|v39");
    // An edit in the last column can only be undone if the triggers cover it, so this checks that
    // they were built after that column existed.
    ASSERT_TRUE(act("Modifier", [&] { return store::update_row(doc, row, FieldColumn{last}, "w"); }));
    EXPECT_EQ(cells("c" + std::to_string(last)), "<null>|w");
    EXPECT_EQ(undo(), "Modifier");
    EXPECT_EQ(cells("c" + std::to_string(last)), "<null>|v39");
}

// Past one chunk of numbers read ahead, and past the size where one ranged deletion stands for the rows.
TEST_F(CommitChecks, ALargeImportKeepsItsOrderAndUndoesAsOneStep) {
    // This local string hides the fixture's text() helper, hence the this->text calls further
    // down.
    std::string text = "Mobile;Nom\n";
    constexpr int kRows = 70'000;
    for (int i = 0; i < kRows; ++i)
        text += i % 1000 == 999 ? std::string(";\n")
                                : "06" + std::to_string(10'000'000 + i) + ";n" + std::to_string(i) + "\n";
    // SQLite's automatic indexes have no SQL text. Without ifnull their whole entry would be NULL
    // and group_concat would leave it out.
    const std::string kSchema =
        "SELECT group_concat(type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '-'), '/') FROM "
        "(SELECT * FROM main.sqlite_schema ORDER BY name)";
    const std::string schema = this->text(kSchema);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
    auto got = commit(csv("grande.csv", text), {PhoneTarget{}, ColumnTarget{column_ids[0]}}, nullptr,
                      [&](std::uint64_t done, std::uint64_t total) { counts.emplace_back(done, total); });
    ASSERT_TRUE(got) << got.error();
    // The count moves forward through the rows, blank ones included, and ends on all of them.
    ASSERT_GT(counts.size(), 2u);
    EXPECT_EQ(counts.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{kRows}));
    EXPECT_EQ(counts.back(), std::make_pair(std::uint64_t{kRows}, std::uint64_t{kRows}));
    // Each report must go further than the one before, so no step is announced twice, and the
    // total stays the same throughout.
    for (std::size_t k = 1; k < counts.size(); ++k)
        EXPECT_TRUE(counts[k].first > counts[k - 1].first && counts[k].second == kRows) << k;
    EXPECT_EQ(got->report.added, 70'000u - 70);
    EXPECT_EQ(got->report.skippedEmpty, 70u);
    EXPECT_EQ(got->report.invalid, 0);
    // Counts the rows whose fields disagree. From the name n5 the query rebuilds the phone
    // 0610000005, and from that phone, less its leading zero, the msisdn 33610000005.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE msisdn <> '33' || substr(phone, 2) OR phone <> '06' || "
                     "(10000000 + CAST(substr(c" +
                     std::to_string(column_ids[0]) + ", 2) AS INTEGER))"),
              0);
    // Pairs each row with the one of the next id and counts the pairs whose line number does not
    // increase, which would mean that rows were written out of file order.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients a JOIN recipients b ON b.id = a.id + 1 WHERE "
                     "CAST(substr(b.c" +
                     std::to_string(column_ids[0]) + ", 2) AS INTEGER) <= CAST(substr(a.c" +
                     std::to_string(column_ids[0]) + ", 2) AS INTEGER)"),
              0);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT token) FROM recipients"), 70'000 - 70);
    // The indexes built again after the rows are the file's own, word for word, and hold every row; the work
    // copy is back on its write-ahead log, with no rollback journal left beside it.
    EXPECT_EQ(this->text(kSchema), schema);
    EXPECT_EQ(this->text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(this->text("PRAGMA main.journal_mode"), "wal");
    EXPECT_FALSE(std::filesystem::exists(doc.work_path.string() + "-journal"));
    // A single entry in the undo log: one ranged deletion stands for all the imported rows instead
    // of one deletion each.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undolog"), 1);
    EXPECT_EQ(undo(), "l'import");
    EXPECT_EQ(count("recipients"), 0);
}

// The commit counts the states inside its transaction for its report; once it has committed, the summary after
// it takes that count instead of reading every row again. Through undo, redo and a caller's rollback the counts
// stay those of the state query.
TEST_F(CommitChecks, TheCommitsOwnCountServesTheCountsAfterIt) {
    add({{"0612345678", {}}, {"abc", {}}, {"0698765432", {}}});
    // This count comes before the trace is set, so the reads it makes do not enter the figure
    // checked below.
    ASSERT_EQ(counted(), recount());
    count_every_row_reads();
    // The first number is already in the list, so its line is a duplicate, besides the 1000
    // repeated inside the file.
    const std::string file = numbers_file("0612345678");
    auto got = commit(csv("liste.csv", file), {PhoneTarget{}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->report.invalid, 1);
    EXPECT_EQ(got->report.duplicate, 1001);
    EXPECT_EQ(counted(), recount());
    // Three rows were there and 6002 came in. The valid ones are the two existing numbers and the
    // file's 5000, and the invalid ones are "abc" and "pas un numéro".
    EXPECT_EQ(counted(), "6005 ok 5002 invalid 2 duplicate 1001 filtered 0");
    // The commit and the two counts after it share one full read.
    EXPECT_EQ(every_row_reads, 1);

    for (bool redo_it : {false, true}) {
        // Undo comes first, then redo. Each changes the rows, so a count kept from before it would
        // differ from the recount.
        EXPECT_EQ(redo_it ? redo() : undo(), "l'import");
        EXPECT_EQ(counted(), recount()) << redo_it;
    }

    // A caller's transaction that rolls back takes the commit back, and its count with it.
    ASSERT_EQ(counted(), recount());
    sql("SAVEPOINT caller");
    // Called without the fixture's wrapper, so that the commit runs inside the savepoint opened
    // here and can be taken back with it.
    got = import::commit_checks(doc, csv("encore.csv", file), nullptr, {PhoneTarget{}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(counted(), recount()) << "inside the caller's transaction";
    // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE is what closes it.
    sql("ROLLBACK TO caller; RELEASE caller");
    EXPECT_EQ(counted(), recount());
    EXPECT_EQ(counted(), "6005 ok 5002 invalid 2 duplicate 1001 filtered 0");
}

// Into an empty list the counts come from the rows as they were written, and no row is read back; with filtered
// results on record the rows decide, as the state query has them decide.
TEST_F(CommitChecks, IntoAnEmptyListTheCountsNeedNoRowReadBack) {
    // `reads` is the number of full reads allowed during the commit and the counts after it, and
    // `shown` the number of rows the view must list.
    struct Case {
        const char* what;
        bool filtered_on_record;
        std::optional<std::string> shown_state;
        int reads;
        std::size_t shown;
    } cases[] = {{"a new list", false, std::nullopt, 0, 6002},
                 {"a new list showing its duplicates", false, "duplicate", 0, 1001},
                 {"a list emptied after a sending that filtered its rows", true, std::nullopt, 1, 6002}};
    for (const auto& c : cases) {
        // The view's filter is set before the commit, which has to fill the list of shown rows
        // accordingly: only the 1001 duplicates in the second case.
        doc.view.state = c.shown_state;
        // Leaves an empty list whose sending still has a "filtered" result on record, for a number
        // that the import brings in again. Empty recipients alone are then not enough to skip the
        // read.
        if (c.filtered_on_record) {
            add({{"0620000007", {}}});
            auto sending = store::insert_sending(doc, {.group = {}, .kind = "real", .campaign_name = "Soldes",
                                                       .requested_at = "2025-03-04T09:00:00Z", .scheduled_for = {},
                                                       .nb_requested = 1, .batch_index = 0, .batch_count = 0,
                                                       .snapshot = {}});
            ASSERT_TRUE(sending) << sending.error();
            ASSERT_TRUE(store::insert_sending_recipients(
                doc, *sending, {{text("SELECT token FROM recipients"), "0620000007", "filtered", {}, {}}}));
            ASSERT_TRUE(act("Supprimer", [&] { return store::delete_rows(doc, TargetAll{}); }));
        }
        ASSERT_EQ(counted(), recount()) << c.what;
        // The counter is shared by the cases, so it starts again from zero before each commit.
        every_row_reads = 0;
        count_every_row_reads();
        auto got = commit(csv("vide.csv", numbers_file("0620000007")), {PhoneTarget{}});
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->report.invalid, 1) << c.what;
        EXPECT_EQ(got->report.duplicate, 1001) << c.what;
        EXPECT_EQ(counted(), recount()) << c.what;
        // 0620000007 stands on the first line and twice more among the repeated ones: one valid
        // row and two duplicates. With the other 999 repeats that makes 1001. The old filtered
        // result does not count against the new rows.
        EXPECT_EQ(counted(), "6002 ok 5000 invalid 1 duplicate 1001 filtered 0") << c.what;
        EXPECT_EQ(every_row_reads, c.reads) << c.what;
        sqlite3_trace_v2(doc.conn.raw(), 0, nullptr, nullptr);
        // The ids left by the commit are compared with those of a fresh query, order included,
        // since the commit may have filled them without one.
        auto shown = store::view_query(doc, doc.view);
        ASSERT_TRUE(shown) << shown.error();
        EXPECT_EQ(doc.view_row_ids, *shown) << c.what;
        EXPECT_EQ(doc.view_row_ids.size(), c.shown) << c.what;
        // Undoing empties the list again, which the next case needs as its starting point.
        EXPECT_EQ(undo(), "l'import");
        EXPECT_EQ(counted(), recount()) << c.what;
    }
}

}  // namespace
}  // namespace tolvix

namespace tolvix {
namespace {

// The import and the row insertion go through one writer: the same rows, and the same undo entries, below and
// above the size where ranged deletions stand for the rows.
TEST_F(CommitChecks, TheImportAndTheRowInsertionWriteTheSameRowsAndUndoEntries) {
    const auto c = column_ids[0];
    std::string columns = "id";
    // The two timestamps are compared with each other rather than by value, as the two runs happen
    // at different moments. quote() keeps NULL, an empty string and a number apart.
    for (const std::string& name : std::vector<std::string>{"phone", "msisdn", "country", "number_ok", "mobile", "source", "created_at = updated_at",
                             "c" + std::to_string(c), "c" + std::to_string(column_ids[1])})
        columns += " || '|' || quote(" + name + ")";
    // Joins the rows with the undo entries of the latest step, whose range excludes from_seq and
    // includes to_seq. The text is therefore the same for two runs only if rows, ids and undo
    // statements agree.
    auto rows_and_log = [&] {
        return text("SELECT group_concat(r, '/') FROM (SELECT " + columns + " AS r FROM recipients ORDER BY id)") +
               " # " +
               text("SELECT group_concat(sql, '/') FROM (SELECT sql FROM temp.undolog WHERE seq > " +
                    std::to_string(doc.undo_steps.back().from_seq) + " AND seq <= " +
                    std::to_string(doc.undo_steps.back().to_seq) + " ORDER BY seq)");
    };
    for (int size : {3, 1200}) {
        std::string file = "Mobile;Nom\n";
        std::vector<RowIn> rows;
        for (int i = 0; i < size; ++i) {
            // Odd lines are written as "06 30000001", even ones as "+33 710000002", so both
            // national and international forms go through each path.
            const std::string phone = i % 2 ? "06 " + std::to_string(30'000'000 + i) : "+33 7" + std::to_string(10'000'000 + i);
            // The file puts a space before each phone and leaves every third name empty, while the
            // rows built below have the trimmed phone and no value at all. The import must bring
            // both to the same thing.
            file += " " + phone + ";" + (i % 3 ? "n" + std::to_string(i) : "") + "\n";
            RowIn row{phone, {}};
            if (i % 3) row.values.emplace_back(c, "n" + std::to_string(i));
            rows.push_back(std::move(row));
        }
        auto got = commit(csv("deux.csv", file), {PhoneTarget{}, ColumnTarget{c}});
        ASSERT_TRUE(got) << got.error();
        const std::string imported = rows_and_log();
        // The insertion takes its source label from the imported rows; otherwise that column would
        // differ between the two runs.
        const std::string label = text("SELECT DISTINCT source FROM recipients");
        // The second writer must start from the same empty list, so that ids and undo statements
        // can match those of the import.
        EXPECT_EQ(undo(), "l'import");
        ASSERT_EQ(count("recipients"), 0);
        auto ids = act("l'import", [&] { return store::insert_recipients(doc, rows, label); });
        ASSERT_TRUE(ids) << ids.error();
        EXPECT_EQ(rows_and_log(), imported) << size;
        EXPECT_EQ(undo(), "l'import");
    }
}

}  // namespace
}  // namespace tolvix
