// The archive reader over a stand-in Jet read (the ZIP handling, the table rules, the failure table), the
// conversion into a new campaign, and the real Debian sample databases through the child-process reader.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>

#include "legacy/archive.h"
#include "legacy/convert.h"
#include "message/functions_merge/functions.h"
#include "sending/records.h"
#include "store/columns.h"
#include "store/files/files.h"
#include "store/functions_stored/functions.h"
#include "store/message.h"
#include "store/states.h"
#include "store/view.h"
#include "temp_dir.h"

namespace tolvix::legacy {
namespace {

namespace fs = std::filesystem;

// What the stand-in reader answers, and what it saw.
JetRead gAnswer;
std::string gSeenBytes;
fs::path gSeenPath;

// The bytes are kept during the call because an extracted copy is gone once read_archive returns.
// The table names and limits are ignored: the answer is whatever the test put in gAnswer.
JetRead stand_in(const fs::path& path, const std::vector<std::string>&, const JetLimits&) {
    gSeenPath = path;
    std::ifstream in(path, std::ios::binary);
    gSeenBytes.assign(std::istreambuf_iterator<char>(in), {});
    return gAnswer;
}

// The last member, the count of skipped rows, starts at 0; a test that needs some sets it on the
// result.
JetTable table(std::string name, std::vector<std::string> columns, std::vector<std::vector<Cell>> rows) {
    return JetTable{std::move(name), std::move(columns), std::move(rows), 0};
}

// The eight tables in reading order; absent ones as none.
JetRead database(std::vector<std::optional<JetTable>> wanted) {
    // The names list holds just the tables that are present, while wanted keeps one place per
    // table. A database({}) therefore has no names and eight empty places.
    JetRead read;
    for (const auto& t : wanted)
        if (t) read.tables.push_back(t->name);
    // Position tells the tables apart, so a test passes them in reading order and may stop early;
    // the rest are filled with none.
    wanted.resize(8);
    read.wanted = std::move(wanted);
    return read;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The ASSERT macros need a function returning void, and a failure leaves only this function, not
// the test that called it. The name flags let a test store names that are not UTF-8.
void write_zip(const fs::path& path, const Entries& entries, zip_flags_t name_flags = ZIP_FL_ENC_UTF_8) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries) {
        // The last argument, 0, leaves the buffer with us: libzip reads it at zip_close, while
        // entries is still alive.
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, name_flags), 0) << name;
    }
    ASSERT_EQ(zip_close(archive), 0);
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LegacyArchiveTest : public ::testing::Test {
protected:
    // The globals outlive each test, so they are set again here. The default answer is a database
    // with one recipient, enough for a read to succeed. The work folder is only named, not made.
    void SetUp() override {
        work = dir.path() / "work";
        gAnswer = database({table("ADDRESSES", {"__Phone", "Nom"}, {{std::string("0612345678"), std::string("A")}})});
        gSeenBytes.clear();
        gSeenPath.clear();
    }
    Result<LegacyArchive> read(const fs::path& path) { return read_archive(path, work, stand_in); }
    // A folder that was never made counts as empty, since a read that copies nothing need not make
    // it.
    bool work_is_empty() { return !fs::exists(work) || fs::is_empty(work); }
    test::TempDir dir;
    fs::path work;
};

TEST_F(LegacyArchiveTest, FailureTableMessages) {
    const fs::path zip_file = dir.path() / "Soldes.sms";
    write_zip(zip_file, {{"edb.edb", "DB"}});
    std::string truncated = file_bytes(zip_file);
    // An archive without a comment ends with a 22-byte record; losing 10 of them makes it
    // unreadable as a ZIP. The start is untouched, so the file must be reported as incomplete and
    // not be taken for a plain database.
    truncated.resize(truncated.size() - 10);  // cuts into the end of the central directory
    std::ofstream(dir.path() / "Coupée.sms", std::ios::binary) << truncated;
    EXPECT_EQ(read(dir.path() / "Coupée.sms").error(),
              "«\u00A0Coupée.sms\u00A0» est incomplet : son enregistrement a sans doute été interrompu. Pendant un "
              "enregistrement, l'ancienne application garde une copie «\u00A0Coupée.sms.save\u00A0» dans le même dossier : "
              "essayez de reprendre cette copie.");

    // The .mdb entry shows that another database extension does not stand in for .edb.
    write_zip(dir.path() / "sans.sms", {{"message.txt", "Bonjour"}, {"edb.mdb", "x"}});
    EXPECT_EQ(read(dir.path() / "sans.sms").error(), "Cette archive ne contient pas de base de campagne (edb.edb).");

    // The prefix is 13 bytes, not 12, because « takes two bytes in UTF-8. Only the start is
    // compared, as the rest depends on the path and the system.
    EXPECT_EQ(read(dir.path() / "absent.sms").error().substr(0, 13), "Lecture de «");

    // The members are the failure, its text, the table that failed, the table names and the tables
    // read. Each kind of failure has its own message around the text.
    gAnswer = JetRead{JetFailure::open, "pas Jet", "", {}, {}};
    EXPECT_EQ(read(zip_file).error(), "Ce fichier n'est pas une campagne Tolvix lisible : pas Jet");
    gAnswer = JetRead{JetFailure::list, "catalogue", "", {}, {}};
    EXPECT_EQ(read(zip_file).error(), "Base de campagne illisible : catalogue");
    gAnswer = JetRead{JetFailure::table, "page", "addresses", {"addresses"}, {}};
    EXPECT_EQ(read(zip_file).error(), "Lecture de la table addresses impossible : page");
    // The read itself succeeds here, with none of the eight tables present; the missing recipient
    // list is what makes it a failure.
    gAnswer = database({});
    EXPECT_EQ(read(zip_file).error(), "Cette base ne contient pas de liste de destinataires (table ADDRESSES).");
    EXPECT_TRUE(work_is_empty()) << "no extracted copy stays behind";

    // A work folder that cannot be made: a file stands where it should be.
    std::ofstream(dir.path() / "file") << "x";
    // No directory can be made below a regular file, so this fails whatever rights the test runs
    // with. The 34 bytes compared are the whole fixed part of the message.
    auto blocked = read_archive(zip_file, dir.path() / "file" / "work", stand_in);
    EXPECT_EQ(blocked.error().substr(0, 34), "Dossier de travail inaccessible : ");
}

TEST_F(LegacyArchiveTest, ANonZipFileIsTheDatabaseItselfAndNothingIsCopied) {
    // The contents are the edge cases of telling a ZIP by its start: nothing at all, only the
    // first letter of the PK signature, and the beginning of another format. Each must reach the
    // reader under its own path.
    for (std::string content : {"", "P", "Standard Jet DB"}) {
        std::ofstream(dir.path() / "plain.sms", std::ios::binary) << content;
        ASSERT_TRUE(read(dir.path() / "plain.sms"));
        EXPECT_EQ(gSeenPath, dir.path() / "plain.sms");
        EXPECT_TRUE(work_is_empty());
    }
}

TEST_F(LegacyArchiveTest, DatabaseEntryIsTheFirstEdbInAnyFolderAndCaseAndTheCopyGoes) {
    // The winner is the first .edb entry in archive order: being at the root or having the exact
    // name edb.edb gives no preference.
    write_zip(dir.path() / "a.sms", {{"notes.txt", "n"}, {"Dossier/BASE.EDB", "first"}, {"edb.edb", "second"}});
    ASSERT_TRUE(read(dir.path() / "a.sms"));
    EXPECT_EQ(gSeenBytes, "first");
    // Only the path's text can be checked, as the file is already removed. The copy was made in
    // the work folder under a generated name, not under the entry's name.
    EXPECT_EQ(gSeenPath.parent_path(), work);
    EXPECT_TRUE(gSeenPath.filename().string().starts_with("reprise-d"));
    EXPECT_TRUE(work_is_empty());

    // A DOS code page name (0x82 is é) without the UTF-8 flag, and a name that climbs out, passed over.
    write_zip(dir.path() / "b.sms", {{"../evil.edb", "evil"}, {"Bas\x82.EDB", "cp437"}}, ZIP_FL_ENC_RAW);
    // The climbing entry comes first, so seeing the second one's bytes proves that it was skipped
    // and that an undecorated DOS name does not stop the search.
    ASSERT_TRUE(read(dir.path() / "b.sms"));
    EXPECT_EQ(gSeenBytes, "cp437");
}

// What a start-up or another conversion, in this process or another, finds while the read runs.
bool gCopyKeptByCleaner = false;

JetRead cleaned_meanwhile(const fs::path& path, const std::vector<std::string>& tables, const JetLimits& limits) {
    remove_dead_copies(path.parent_path());
    gCopyKeptByCleaner = fs::exists(path);
    return stand_in(path, tables, limits);
}

TEST_F(LegacyArchiveTest, CopiesKilledConversionsLeftGoBeforeTheNextAndARunningOnesStays) {
    fs::create_directories(work);
    // This name has the form of a real copy: reprise-d, twenty letters or digits, then .edb. No
    // running conversion holds it, so it must go.
    const fs::path dead = work / "reprise-dabcdefghij0123456789.edb";
    // Each of these misses the form in one way: a token of another shape, no reprise- prefix, or
    // something after .edb. Cleaning must leave such files alone.
    const std::vector<fs::path> kept{work / "reprise-notatoken.edb", work / "dabcdefghij0123456789.db",
                                     work / "reprise-dabcdefghij0123456789.edb.part"};
    for (const auto& p : kept) std::ofstream(p) << "other";
    std::ofstream(dead) << "left by a kill";
    write_zip(dir.path() / "a.sms", {{"edb.edb", "db"}});

    // One call covers both sides: the dead copy goes, while the copy in use survives a cleaning
    // made in the middle of its read.
    ASSERT_TRUE(read_archive(dir.path() / "a.sms", work, cleaned_meanwhile));
    EXPECT_TRUE(gCopyKeptByCleaner) << "the running conversion's copy was removed under it";
    EXPECT_EQ(gSeenBytes, "db");
    EXPECT_FALSE(fs::exists(dead));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_FALSE(fs::exists(gSeenPath));

    // At start-up, with no conversion: the same cleaning alone.
    std::ofstream(dead) << "left by a kill";
    // The dead copy is put back first, so its removal can only come from this call.
    remove_dead_copies(work);
    EXPECT_FALSE(fs::exists(dead));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

TEST_F(LegacyArchiveTest, MessageTextComesFromTheRootEntryWhenTheTableHasNone) {
    // A single mailing row holds the text cell, so each case differs only in that cell and in the
    // archive's entries.
    auto mailing = [](Cell text) { return table("EDB_MAILINGS", {"MessageTxt"}, {{std::move(text)}}); };
    auto message = [&](const Entries& entries, Cell text) -> std::optional<std::string> {
        gAnswer = database({table("ADDRESSES", {"__phone"}, {}), mailing(std::move(text))});
        write_zip(dir.path() / "m.sms", entries);
        auto got = read(dir.path() / "m.sms");
        // EXPECT is used because ASSERT cannot stand in a lambda that returns a value; the return
        // below therefore handles a failed read itself.
        EXPECT_TRUE(got) << got.error();
        return got ? got->mailing.message : std::nullopt;
    };
    // A table text made only of spaces counts as none, and the entry takes over.
    EXPECT_EQ(message({{"edb.edb", "x"}, {"message.txt", "Bonjour"}}, std::string("   ")), "Bonjour");
    // A text with real content wins over the entry and keeps its outer spaces.
    EXPECT_EQ(message({{"edb.edb", "x"}, {"message.txt", "Bonjour"}}, std::string(" Salut ")), " Salut ");
    // The entry counts only at the root and under its exact lower-case name; neither near miss is
    // taken.
    EXPECT_EQ(message({{"edb.edb", "x"}, {"Message.txt", "a"}, {"d/message.txt", "b"}}, std::monostate{}), std::nullopt);
    // A byte order mark followed by spaces is no message either.
    EXPECT_EQ(message({{"edb.edb", "x"}, {"message.txt", "\xEF\xBB\xBF   "}}, std::monostate{}), std::nullopt);
    // The 3 MiB entry, 3,145,728 bytes, is not refused but cut to its first 1,048,576.
    auto big = message({{"edb.edb", "x"}, {"message.txt", std::string(3 << 20, 'a')}}, std::monostate{});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), std::size_t{1} << 20);
}

TEST_F(LegacyArchiveTest, TablesGiveTheRecordByTheirRules) {
    std::vector<std::vector<Cell>> tests;
    // Twelve test numbers, the third blank. The blank takes no place among the ten kept, so the
    // list runs from 1 to 11 without 3, and 12 is dropped.
    for (int i = 1; i <= 12; ++i) tests.push_back({i == 3 ? Cell(std::string(" ")) : Cell(std::to_string(i))});
    // The columns starting with two underscores belong to the old program: the phone, id and
    // colour feed their own fields, __Secret is dropped, and only Ville stays a campaign column.
    auto addresses = table("addresses", {"__RecipientId", "Ville", "__PHONE", "__Secret", "__HighlightColor"},
                           {{std::int32_t{5}, std::string("Lille"), std::string(" 0612 "), true, std::int32_t{0}},
                            {std::monostate{}, std::string(" x "), std::string("b"), true, std::int32_t{16241537}},
                            {std::int32_t{2}, std::monostate{}, std::string("c"), true, std::int32_t{-3}},
                            {std::int32_t{5}, std::string("d"), std::string("d"), true, std::monostate{}}});
    // Skipped rows add up over the tables: 2 here and 1 in the logs give the 3 expected at the
    // end.
    addresses.skipped = 2;
    auto logs = table("EDB_LOGS", {"IdLot", "Status", "DateSend"}, {{std::monostate{}, std::monostate{}, DateCell{1.5}}});
    logs.skipped = 1;
    gAnswer = database({addresses, table("EDB_MAILINGS", {"Nom"}, {{std::string("n")}}),
                        table("EDB_PARAMS", {"UserId"}, {{std::string(" u1 ")}}),
                        table("EDB_FILTERS", {"ColorFilter", "Color3", "Color10", "Color4", "LimitNb", "LimitNbTxt",
                                              "FilterFieldActive", "FilterFieldText"},
                              {{true, true, std::int16_t{1}, false, true, std::string(" 250 "), true,
                                std::string("Ville")}}),
                        table("EDB_COLORS", {"ColorCode", "ColorLabel"},
                              {{std::int32_t{25856}, std::string("VIP")}, {std::int32_t{1}, std::monostate{}}}),
                        table("EDB_FUNCTIONS", {"FunctionName", "FunctionSql"},
                              {{std::string(" f "), std::monostate{}}, {std::monostate{}, std::string("x")}}),
                        table("EDB_TESTS", {"__Test_Phone"}, tests), logs});
    write_zip(dir.path() / "t.sms", {{"edb.edb", "x"}});
    auto got = read(dir.path() / "t.sms");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->columns, (std::vector<std::string>{"Ville"}));
    std::vector<std::string> phones;
    for (const auto& row : got->rows) phones.push_back(row.phone);
    // Rows are ordered by id: 2, then both 5s in the order read, and the row without an id last.
    // The phone loses its outer spaces, while the column values keep theirs, as " x " shows.
    EXPECT_EQ(phones, (std::vector<std::string>{"c", "0612", "d", "b"}));
    EXPECT_EQ(got->rows[1].values, (std::vector<std::string>{"Lille"}));
    EXPECT_EQ(got->rows[3].values, (std::vector<std::string>{" x "}));
    EXPECT_EQ(got->rows[3].highlight_color, 16241537);
    // The negative colour, -3, is dropped rather than kept as a number.
    EXPECT_EQ(got->rows[0].highlight_color, std::nullopt);
    EXPECT_TRUE(got->mailing.vocalization) << "no column vocalization: true";
    EXPECT_EQ(got->user_id, "u1");
    // Color3 is a Yes and Color10 the number 1, and both count as set, while Color4 is not. The
    // limit is read from its text " 250 ", and the field filter without data keeps a null.
    EXPECT_EQ(got->filters->dump(),
              R"({"colorNone":false,"colors":[3,10],"legacyField":{"data":null,"text":"Ville"},"limit":250})");
    // The colour without a label and the function without a name are dropped; the name " f " is
    // trimmed.
    ASSERT_EQ(got->colors.size(), 1u);
    EXPECT_EQ(got->functions.size(), 1u);
    EXPECT_EQ(got->functions[0].name, "f");
    EXPECT_EQ(got->test_phones, (std::vector<std::string>{"1", "2", "4", "5", "6", "7", "8", "9", "10", "11"}));
    ASSERT_EQ(got->logs.size(), 1u);
    // A missing status is read as 1.
    EXPECT_EQ(got->logs[0].status, 1);
    // Jet dates count days from 30 December 1899, so 1.5 is noon on the 31st.
    EXPECT_EQ(got->logs[0].date_sent, "1899-12-31T12:00:00");
    EXPECT_EQ(got->skipped_rows, 3u);
}

// Two different defaults meet here: with no mailing row at all vocalization is false, but with a
// row whose table lacks the column it is true.
TEST_F(LegacyArchiveTest, MailingDefaultsWhenEmptyAndVocalizationWhenItsColumnIsMissing) {
    write_zip(dir.path() / "v.sms", {{"edb.edb", "x"}});
    gAnswer = database({table("ADDRESSES", {}, {}), table("EDB_MAILINGS", {"Nom"}, {})});
    EXPECT_FALSE(read(dir.path() / "v.sms")->mailing.vocalization);
    gAnswer = database({table("ADDRESSES", {}, {}), table("EDB_MAILINGS", {"Nom"}, {{std::string("n")}})});
    EXPECT_TRUE(read(dir.path() / "v.sms")->mailing.vocalization);
}

class LegacyConvertTest : public ::testing::Test {
protected:
    // The document can only be made in a step that may fail, hence the optional. If this fails,
    // the test body is skipped, but TearDown still runs and finds it empty.
    void SetUp() override {
        auto made = files::new_document(dir.path() / "work");
        ASSERT_TRUE(made) << made.error();
        doc.emplace(std::move(*made));
    }
    void TearDown() override {
        if (doc) files::close_document(std::move(*doc));
    }
    test::TempDir dir;
    std::optional<store::CampaignDoc> doc;
};

// The last argument is the old program's sent state as stored, 0 when the row was not sent; the
// flags for blocks and colours are set by the tests themselves.
LegacyRow row(std::optional<std::int64_t> id, std::string phone, std::vector<std::string> values, std::int64_t sended = 0) {
    LegacyRow r;
    r.recipient_id = id;
    r.phone = std::move(phone);
    r.values = std::move(values);
    r.sended = sended;
    return r;
}

TEST_F(LegacyConvertTest, ColumnsRowsSendingsFunctionsAndMessage) {
    LegacyArchive archive;
    // Names are compared without case, so the second and third Ville get a number. PHONE clashes
    // with the campaign's own column, the blank one needs a name, and Nom is trimmed. Five of the
    // six change, which is the renamed count below.
    archive.columns = {"Ville", "ville", "VILLE", "PHONE", "   ", " Nom "};
    const std::vector<std::string> cells{"Lille", "", "", "", "", "Dupont"};
    archive.rows.push_back(row(1, "0612345678", cells, 1));   // covered by the batch below
    archive.rows.push_back(row(2, "0612345679", cells, 1));   // sent, but in no batch
    archive.rows.push_back(row(3, "0612345670", cells, 0));   // "ok" in the batch, yet shown as not sent
    archive.rows.push_back(row(4, "0612345671", cells, 4));
    // Two rows carry a colour, but only this one is expected to count as highlighted; its label
    // VIP must end up on highlight 10.
    archive.rows[0].highlight_color = 25856;
    archive.rows[0].npai = true;
    archive.rows[1].highlight_color = 0xFFFFFF;
    archive.rows[3].blacklist = true;
    // Batch L1 names rows 1 and 3 and an id, 99, that no row has. The entry of batch T gives no
    // sending of its own, so L1 is the only batch among the two sendings.
    archive.logs = {{1, "L1", "33612345678", "2020-05-01T10:00:00", std::nullopt, 0, false},
                    {3, "L1", "33612345670", "2020-04-30T09:00:00", "2020-05-02T08:00:00", 0, false},
                    {99, "L1", "33600000000", std::nullopt, std::nullopt, 2, false},
                    {1, "T", "33612345678", std::nullopt, std::nullopt, 0, true}};
    // Both functions share their name with the column Nom, and with each other, so both must be
    // renamed before the message can refer to them.
    archive.functions = {{"Nom", "Ville = 'Lille' OR Ville = 'Roubaix'", "Cher [ Nom ]", "Bonjour"},
                         {"Nom", "", "a", "b"}};
    // This holds one field, one mark with no counterpart and one function call. The mark stays in
    // the text and is reported, while the others become fields with the converted names.
    archive.mailing.message = "Bonjour (( Nom )) [*X*] [FUNCTION_Nom]";
    archive.mailing.sender = "Boutique";
    // The reply option is set together with a sender name, and the converted message is expected
    // not to allow replies.
    archive.mailing.allow_reply = true;
    archive.mailing.encodage = 3;
    archive.mailing.strategy = 2;
    // A filter on a field has no place in the new campaign; it is given back in the report as
    // "Ville : Lille" so the user can see what was lost.
    archive.filters = records::Json::parse(
        R"({"colorNone":false,"colors":[],"legacyField":{"data":"Lille","text":"Ville"},"limit":null})");
    archive.colors = {{25856, "VIP"}, {7, "ignoré"}};
    archive.test_phones = {"0611111111"};
    archive.guid = "g-1";

    auto report = convert(*doc, archive, "Soldes.sms");
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->columns, (std::vector<std::string>{"Ville", "ville (2)", "VILLE (3)", "PHONE (ancienne colonne)",
                                                         "Colonne", "Nom"}));
    EXPECT_EQ(report->renamed.size(), 5u);
    EXPECT_EQ(report->rows, 4u);
    EXPECT_EQ(report->highlighted, 1u);
    EXPECT_EQ(report->unknownColors, 1u);
    EXPECT_EQ(report->bouncelist, 1u);
    EXPECT_EQ(report->blacklist, 1u);
    EXPECT_EQ(report->sendings, 2u) << "one batch, and the sent rows no batch covers";
    EXPECT_EQ(report->alreadySent, 2) << "row 3 is reset, rows 1 and 2 count";
    EXPECT_EQ(report->functions, 2u);
    EXPECT_EQ(report->functionsToRedo, std::vector<std::string>{})
        << "the function to redo, \"Nom (fonction 3)\", is one the message cannot name: it blocks nothing";
    EXPECT_EQ(report->unconvertedFields, (std::vector<std::string>{"[*X*]"}));
    EXPECT_EQ(report->droppedFilter, "Ville : Lille");
    EXPECT_EQ(report->testNumbers, 1u);

    auto message = store::get_message(*doc);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, "Bonjour {{Nom}} [*X*] {{Nom (fonction)}}");
    EXPECT_FALSE(message->allowReply);
    EXPECT_EQ(message->encoding, "auto");
    EXPECT_EQ(message->strategy, "commercial");

    auto functions = functions::load(*doc);
    ASSERT_TRUE(functions);
    ASSERT_EQ(functions->size(), 2u);
    EXPECT_EQ((*functions)[0].name, "Nom (fonction)");
    // The OR between the two comparisons becomes two rules of which any may hold.
    EXPECT_TRUE((*functions)[0].any);
    EXPECT_EQ((*functions)[0].rules.size(), 2u);
    EXPECT_EQ((*functions)[0].ifTrue, "Cher {{Nom}}");
    EXPECT_EQ((*functions)[1].legacyCondition, "");

    auto sendings = sending::list_sendings(*doc);
    ASSERT_TRUE(sendings);
    ASSERT_EQ(sendings->size(), 2u);
    std::vector<std::string> names;
    for (const auto& s : *sendings) names.push_back(s.campaignName);
    // The batch is named after its earliest sending, 30 April from row 3, although the first entry
    // listed is of 1 May. The names are looked up without relying on the list's order.
    EXPECT_NE(std::find(names.begin(), names.end(), "Envoi du 2020-04-30"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Envois de l'ancienne version"), names.end());
    // A snapshot is JSON or absent: the sending that no legacy batch names has none to keep.
    auto snapshots = doc->conn.prepare("SELECT campaign_name, snapshot IS NULL, json_valid(snapshot) FROM sendings ORDER BY id");
    ASSERT_TRUE(snapshots);
    std::vector<std::tuple<std::string, bool, bool>> kept;
    // A failed step ends the loop by its condition and the end of the rows by the break. Rows lost
    // to an error then show in the comparison below.
    while (auto row = snapshots->step()) {
        if (!*row) break;
        kept.emplace_back(snapshots->text(0), snapshots->integer(1) != 0, snapshots->integer(2) != 0);
    }
    // json_valid gives NULL for a NULL snapshot, which reads as 0; hence the pair true, false for
    // the sending without one.
    EXPECT_EQ(kept, (std::vector<std::tuple<std::string, bool, bool>>{{"Envoi du 2020-04-30", false, true},
                                                                     {"Envois de l'ancienne version", true, false}}));
    EXPECT_EQ(store::list_highlight_labels(*doc)->at(10), "VIP");
}

// Even an archive without rows converts. The settings must be absent, not stored as empty values.
TEST_F(LegacyConvertTest, NoFunctionsAndNoFiltersWriteNoSettings) {
    LegacyArchive archive;
    ASSERT_TRUE(convert(*doc, archive, "x.sms"));
    EXPECT_EQ(*store::get_setting(*doc, "functions"), std::nullopt);
    EXPECT_EQ(*store::get_setting(*doc, "filters"), std::nullopt);
}

// The states counted from the rows as written, the blocks the conversion sets included, are those a full count
// of the list finds; a blocked row still makes the later rows of its number duplicates.
TEST_F(LegacyConvertTest, TheCountsOfTheWrittenRowsAreThoseOfAFullCount) {
    LegacyArchive archive;
    archive.columns = {"Nom"};
    // Rows 1 to 3 share a number, 5 and 6 share one in national and international form, 4 and 7
    // are invalid, and the sent state 2 of row 8 makes it count as blacklisted.
    archive.rows = {row(1, "0612345678", {"a"}), row(2, "0612345678", {"b"}), row(3, "0612345678", {"c"}),
                    row(4, "abc", {"d"}),        row(5, "0698765432", {"e"}), row(6, "+33698765432", {"f"}),
                    row(7, "", {"g"}),           row(8, "0611111111", {"h"}, 2)};
    archive.rows[0].blacklist = true;
    archive.rows[2].npai = true;
    archive.rows[3].blacklist = true;
    auto report = convert(*doc, archive, "x.sms");
    ASSERT_TRUE(report) << report.error();
    // These counts must be taken before recount_later, as the next call no longer gives the ones
    // kept by the conversion.
    auto kept = store::count_states(*doc);
    ASSERT_TRUE(kept);
    store::recount_later(*doc);
    auto full = store::count_states(*doc);
    ASSERT_TRUE(full);
    EXPECT_EQ(*kept, *full);
    EXPECT_EQ(report->invalid, full->invalid);
    EXPECT_EQ(report->duplicate, full->duplicate);
    // Row 3 repeats the number as well, but it is blocked, and a block counts before a duplicate.
    EXPECT_EQ(full->duplicate, 2) << "rows 2 and 6";
    EXPECT_EQ(full->blacklist, 2) << "rows 1 and 8; row 4 is invalid";
    // The view lists every row, the invalid and blocked ones included.
    EXPECT_EQ(doc->view_row_ids.size(), 8u);
}

// import_legacy hands the rows to the campaign as the read goes.
class LegacyImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        work = dir.path() / "work";
        write_zip(dir.path() / "a.sms", {{"edb.edb", "x"}});
    }
    test::TempDir dir;
    fs::path work;
};

// The ids come as 5, none, 2, 5, so no order of arrival gives the right result by chance. The last
// digit of each phone tells which row it is.
TEST_F(LegacyImportTest, RowsOutOfTheirIdsOrderAreWrittenOnceInThatOrder) {
    gAnswer = database({table("ADDRESSES", {"__RecipientId", "__Phone", "Ville"},
                              {{std::int32_t{5}, std::string("0611111115"), std::string("e")},
                               {std::monostate{}, std::string("0611111119"), std::string("z")},
                               {std::int32_t{2}, std::string("0611111112"), std::string("b")},
                               {std::int32_t{5}, std::string("0611111116"), std::string("f")}})});
    auto made = import_legacy(work, dir.path() / "a.sms", stand_in);
    ASSERT_TRUE(made) << made.error();
    // The document comes open along with its report, and the test has to close it at the end.
    auto& [converted, report] = *made;
    EXPECT_EQ(report.rows, 4u);
    auto stmt = converted.conn.prepare("SELECT phone FROM recipients ORDER BY id");
    ASSERT_TRUE(stmt);
    std::vector<std::string> phones;
    while (auto step = stmt->step()) {
        if (!*step) break;
        phones.push_back(stmt->text(0));
    }
    EXPECT_EQ(phones, (std::vector<std::string>{"0611111112", "0611111115", "0611111116", "0611111119"}));
    // A total of 4 shows that putting the rows in order did not write some of them twice.
    EXPECT_EQ(store::count_states(converted)->total, 4);
    files::close_document(std::move(converted));
}

// A read that fails once rows have gone to the campaign ends the conversion as a failure before any row would:
// its message, and nothing left in the work folder.
TEST_F(LegacyImportTest, AReadFailingAfterItsRowsLeavesNoCampaign) {
    const auto rows = table("ADDRESSES", {"__Phone"}, {{std::string("0612345678")}, {std::string("0612345679")}});
    struct Case {
        // tables_read is how many tables came through before the failure, so the recipients have
        // been read in both cases.
        JetFailure failure;
        std::size_t tables_read;
        std::string message;
    };
    const Case cases[] = {
        {JetFailure::open, 1, "Ce fichier n'est pas une campagne Tolvix lisible : coupé"},
        {JetFailure::table, 3, "Lecture de la table EDB_FILTERS impossible : coupé"},
    };
    for (const auto& c : cases) {
        gAnswer = database({rows, table("EDB_MAILINGS", {"Nom"}, {}), table("EDB_PARAMS", {"UserId"}, {})});
        // database() fills up to eight places; cutting back makes the answer look like a read that
        // stopped there. With 3, the next table in order is EDB_FILTERS, the one named as failed.
        gAnswer.wanted.resize(c.tables_read);
        gAnswer.failure = c.failure;
        gAnswer.error = "coupé";
        gAnswer.failed_table = "EDB_FILTERS";
        auto made = import_legacy(work, dir.path() / "a.sms", stand_in);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), c.message);
        // is_empty throws when the folder does not exist, so this also requires that the work
        // folder was made and is still there.
        EXPECT_TRUE(fs::is_empty(work)) << c.message;
    }
}

// Only the last extension is replaced: the .save copy keeps its .sms, and so does not get the same
// suggestion as the campaign itself.
TEST(LegacySuggestedPath, TakesTheCampaignExtension) {
    EXPECT_EQ(suggested_path("/d/Campagne.sms"), fs::path("/d/Campagne.tolvix"));
    EXPECT_EQ(suggested_path("/d/Campagne.sms.save"), fs::path("/d/Campagne.sms.tolvix"));
    EXPECT_EQ(suggested_path("/d/Campagne"), fs::path("/d/Campagne.tolvix"));
}

// The Debian sample databases: one JET3 file, one JET4, read through the child process.
std::optional<fs::path> sample(const fs::path& folder, const std::string& package, const std::string& inside) {
    // An installed copy is preferred, as it needs no network. Otherwise the package is fetched and
    // unpacked below the test's folder, without being installed.
    const fs::path installed = "/" + inside;
    if (fs::exists(installed)) return installed;
    const fs::path unpacked = folder / package / inside;
    std::string fetch = "cd '" + folder.string() + "' && apt-get download " + package + " >/dev/null 2>&1 && dpkg-deb -x " +
                        package + "_*.deb '" + (folder / package).string() + "'";
    // Any failed step, or a package without the expected file, gives none, which lets the caller
    // skip instead of fail.
    if (std::system(fetch.c_str()) != 0 || !fs::exists(unpacked)) return std::nullopt;
    return unpacked;
}

TEST(LegacyJetSamples, RealDatabasesReadThroughTheChildProcess) {
    test::TempDir dir;
    struct Sample {
        std::string package, inside, table;
        std::size_t rows, columns;
    };
    // The numbers are the expected rows and columns; 0 columns means that their count is not
    // checked.
    const Sample samples[] = {
        {"fp-units-db-3.2.2", "usr/share/doc/fp-units-db/3.2.2/examples/odbc/testodbc.mdb.gz", "fpdev", 8, 3},
        {"mrtg-contrib", "usr/share/doc/mrtg-contrib/examples/contrib/monitor/Monitor.mdb", "monitor_authenticate", 1, 0},
    };
    for (const auto& s : samples) {
        auto path = sample(dir.path(), s.package, s.inside);
        // The skip leaves the whole test: samples after this one are not tried either.
        if (!path) GTEST_SKIP() << "no package registry here: " << s.package << " not fetched, sample not read";
        fs::path db = *path;
        if (db.extension() == ".gz") {
            db = dir.path() / "sample.mdb";
            ASSERT_EQ(std::system(("gunzip -c '" + path->string() + "' > '" + db.string() + "'").c_str()), 0);
        }
        // A table that does not exist is asked for too. The answers keep the order of the
        // question, with none in the second place and no failure.
        auto read = read_jet(db, {s.table, "ADDRESSES"});
        ASSERT_EQ(read.failure, JetFailure::none) << read.error;
        ASSERT_EQ(read.wanted.size(), 2u);
        ASSERT_TRUE(read.wanted[0]) << s.table;
        EXPECT_FALSE(read.wanted[1]);
        EXPECT_EQ(read.wanted[0]->rows.size(), s.rows) << s.table;
        if (s.columns) { EXPECT_EQ(read.wanted[0]->columns.size(), s.columns); }
        // The same rows as the reader of the command line.
        std::string csv = dir.path() / "out.csv";
        // With -H no header line is written, so each line of the output is one row, as long as no
        // value holds a line break.
        ASSERT_EQ(std::system(("mdb-export -H '" + db.string() + "' '" + read.wanted[0]->name + "' > '" + csv + "'").c_str()), 0);
        std::ifstream in(csv);
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        EXPECT_EQ(lines, s.rows);
        // Through the archive reader too: no ADDRESSES there, said so, and no copy left behind.
        fs::path zipped = dir.path() / "sample.sms";
        write_zip(zipped, {{"edb.edb", file_bytes(db)}});
        EXPECT_EQ(read_archive(zipped, dir.path() / "work").error(),
                  "Cette base ne contient pas de liste de destinataires (table ADDRESSES).");
        EXPECT_TRUE(fs::is_empty(dir.path() / "work"));
    }
}

TEST(LegacyJetChild, ACrashOrALimitInTheChildIsAnOpenFailure) {
    test::TempDir dir;
    const fs::path garbage = dir.path() / "x.mdb";
    // Zeros carry no Jet signature. Which failure results is left open here; the cases below need
    // the exact one.
    std::string bytes(8192, '\0');
    std::ofstream(garbage, std::ios::binary) << bytes;
    EXPECT_NE(read_jet(garbage, {"ADDRESSES"}).failure, JetFailure::none);
    // Allowances overrun: the child is stopped, the read is a failure to open, and this process goes on.
    JetLimits no_time;
    // No time at all is allowed, so the limit is passed whatever the speed of the machine.
    no_time.wall_seconds = 0;
    auto late = read_jet(garbage, {"ADDRESSES"}, no_time);
    EXPECT_EQ(late.failure, JetFailure::open);
    EXPECT_EQ(late.error, "la lecture de la base a dépassé le temps permis");
    JetLimits no_room;
    // One byte of output is less than any answer takes, even one that only reports a failure.
    no_room.output = 1;
    auto chatty = read_jet(garbage, {"ADDRESSES"}, no_room);
    EXPECT_EQ(chatty.failure, JetFailure::open);
    EXPECT_EQ(chatty.error, "la base donne plus de données que permis");
}

TEST(LegacyJetForm, RoundTripsAndRefusesAnyDamage) {
    JetRead read;
    read.tables = {"ADDRESSES"};
    // The cells cover a flag, a text beyond ASCII, a date, a value of another type, a float and an
    // empty binary, with a skipped count that is not 0 and, on the next line, an absent table.
    read.wanted.push_back(JetTable{"ADDRESSES", {"a", "b"},
                                   {{true, std::string("é")}, {DateCell{1.5}, OtherCell{"1,5"}}, {3.5f, BinaryCell{}}}, 4});
    read.wanted.emplace_back();
    std::string form = encode_jet(read);
    auto back = decode_jet(form);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, read);
    // Every shorter prefix must be refused, the empty one included, and so must one byte too many:
    // the form has to end exactly where its content does.
    for (std::size_t cut = 0; cut < form.size(); ++cut) EXPECT_FALSE(decode_jet(form.substr(0, cut))) << cut;
    EXPECT_FALSE(decode_jet(form + "x"));

    // A Yes/No is one byte, 0 or 1: any other is refused, never taken as a flag.
    JetRead flag;
    flag.wanted.push_back(JetTable{"T", {"a"}, {{true}}, 0});
    std::string flagged = encode_jet(flag);
    // The explicit length 4 is needed because the pattern ends with a zero byte, where a plain
    // literal would stop.
    const std::size_t at = flagged.find(std::string("\x01\x01\x01\x00", 4));  // row, kind, yes, end of rows
    ASSERT_NE(at, std::string::npos);
    // The undamaged form is decoded first, so the refusal below can only come from the changed
    // byte, the third of the pattern.
    ASSERT_TRUE(decode_jet(flagged));
    flagged[at + 2] = '\x02';
    EXPECT_FALSE(decode_jet(flagged));
}

}  // namespace
}  // namespace tolvix::legacy
