// Databases made by the test-only Jet 4 writer, checked first by Debian's own mdb tools, then read through the
// archive reader and its child process as a user's old campaign would be.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdio>
#include <fstream>

#include "jet_writer.h"
#include "legacy/archive.h"
#include "legacy/jet.h"
#include "temp_dir.h"

namespace tolvix::legacy {
namespace {

namespace fs = std::filesystem;
using test::JetColumnSpec;
using test::JetDays;
using test::JetTableSpec;
using test::JetType;
using test::JetValue;

// Runs a shell command and returns what it prints to standard output. A failed popen gives an
// empty string and the exit status is dropped, so a tool that isn't installed shows up as a text
// mismatch in the test that called it.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
// the next line opens the file.
void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The last 0 given to zip_source_buffer leaves ownership of the bytes with the caller, and libzip
// reads them only in zip_close. The entries must therefore live until this function returns. A
// failed ASSERT leaves this helper alone; the calling test goes on.
void zip_with(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, data] : entries)
        ASSERT_GE(zip_file_add(archive, name.c_str(), zip_source_buffer(archive, data.data(), data.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// ADDRESSES with its user columns given out of order in the descriptors, every type the reader turns into text.
std::vector<JetTableSpec> campaign() {
    // The third member is the row column number, so __RecipientId is 0 and __Phone 1 although
    // Ville is listed first. The values of each row below follow the list order, not these
    // numbers.
    JetTableSpec addresses{"Addresses",
                           {{"Ville", JetType::text, 2},
                            {"__RecipientId", JetType::long_integer, 0},
                            {"__Phone", JetType::text, 1},
                            {"Inscrit", JetType::datetime, 3},
                            {"Client", JetType::boolean, 4},
                            {"Notes", JetType::memo, 5},
                            {"Photo", JetType::ole, 6},
                            {"Points", JetType::dbl, 7},
                            {"Âge", JetType::byte, 8},
                            {"__Sended", JetType::integer, 9}},
                           {}};
    // JetDays{1.5} is a day and a half after 1899-12-30 00:00, hence the 1899-12-31 12:00 expected
    // below. The spaces around the phone number are there to be trimmed by the archive reader.
    addresses.rows.push_back({std::string("Lille"), std::int64_t{7}, std::string(" 0612345678 "), JetDays{1.5}, true,
                              std::string("long mémo"), test::JetBytes{"\x01\x02"}, 12.5, std::int64_t{42}, std::int64_t{1}});
    // Stored second but with the lower id, so a reader that sorts by id gives it first. Its nulls
    // stand beside a real false, which must still read as FAUX.
    addresses.rows.push_back({JetValue{}, std::int64_t{3}, std::string("0698765432"), JetValue{}, false, JetValue{},
                              JetValue{}, JetValue{}, JetValue{}, JetValue{}});
    // MessageTxt is three spaces rather than null, to show that a blank text also yields to
    // message.txt.
    JetTableSpec mailings{"EDB_MAILINGS",
                          {{"Nom", JetType::text}, {"From", JetType::text}, {"MessageTxt", JetType::memo},
                           {"Encodage", JetType::integer}},
                          {{std::string("Soldes"), std::string("Boutique"), std::string("   "), std::int64_t{2}}}};
    // A system table with no rows: it gets a catalog row and one empty data page, and must stay
    // out of the list of user tables.
    JetTableSpec hidden{"MSysHidden", {{"X", JetType::text}}, {}, true};
    return {addresses, mailings, hidden};
}

TEST(LegacyJetFixture, DebianToolsReadWhatTheWriterMakes) {
    test::TempDir dir;
    const fs::path db = dir.path() / "edb.edb";
    write_file(db, test::write_jet4(campaign()));
    EXPECT_EQ(command_output("mdb-ver '" + db.string() + "'"), "JET4\n");
    // MSysHidden is in the catalog too, so its absence here shows that the system flag was written
    // where the tools look for it.
    EXPECT_EQ(command_output("mdb-tables -1 '" + db.string() + "'"), "Addresses\nEDB_MAILINGS\n");
    const std::string schema = command_output("mdb-schema '" + db.string() + "' 2>/dev/null");
    EXPECT_NE(schema.find("[Inscrit]\t\t\tDateTime"), std::string::npos) << schema;
    EXPECT_NE(schema.find("[Client]\t\t\tBoolean NOT NULL"), std::string::npos) << schema;
    EXPECT_NE(schema.find("[Notes]\t\t\tMemo/Hyperlink"), std::string::npos) << schema;
    const std::string csv = command_output("mdb-export -T '%Y-%m-%d %H:%M' '" + db.string() + "' Addresses");
    // The phone number keeps its spaces here, because trimming belongs to the archive reader and
    // not to the stored data.
    EXPECT_NE(csv.find("\"Lille\",7,\" 0612345678 \",\"1899-12-31 12:00\",1,\"long mémo\""), std::string::npos) << csv;
    const std::string json = command_output("mdb-json '" + db.string() + "' EDB_MAILINGS");
    EXPECT_NE(json.find("\"From\":\"Boutique\""), std::string::npos) << json;
}

TEST(LegacyJetFixture, AnArchiveAroundItReadsThroughTheChildProcess) {
    test::TempDir dir;
    const fs::path archive = dir.path() / "Soldes.sms";
    zip_with(archive, {{"edb.edb", test::write_jet4(campaign())}, {"message.txt", "Bonjour [Ville]"}});
    auto read = read_archive(archive, dir.path() / "work");
    ASSERT_TRUE(read) << read.error();
    // Ordered by the row column number the descriptors give, not by their order.
    EXPECT_EQ(read->columns, (std::vector<std::string>{"Ville", "Inscrit", "Client", "Notes", "Photo", "Points", "Âge"}));
    ASSERT_EQ(read->rows.size(), 2u);
    EXPECT_EQ(read->rows[0].recipient_id, 3) << "sorted by id";
    // The columns whose names start with two underscores are absent from the list above: of the
    // ten columns seven remain, and the other three fill recipient_id, phone and sended.
    EXPECT_EQ(read->rows[1].phone, "0612345678");
    EXPECT_EQ(read->rows[1].values,
              (std::vector<std::string>{"Lille", "31/12/1899 12:00", "VRAI", "long mémo", "", "12,5", "42"}));
    // Six nulls become empty strings, one for each column, so values keeps the same length and
    // order as columns.
    EXPECT_EQ(read->rows[0].values, (std::vector<std::string>{"", "", "FAUX", "", "", "", ""}));
    EXPECT_EQ(read->rows[1].sended, 1);
    EXPECT_EQ(read->mailing.sender, "Boutique");
    EXPECT_EQ(read->mailing.encodage, 2);
    EXPECT_EQ(read->mailing.message, "Bonjour [Ville]") << "a blank MessageTxt gives way to message.txt";
    EXPECT_EQ(read->skipped_rows, 0u);
    // The database taken out of the archive must not outlive the read.
    EXPECT_TRUE(fs::is_empty(dir.path() / "work"));
}

TEST(LegacyJetFixture, ManyPagesOfRowsAreAllRead) {
    test::TempDir dir;
    JetTableSpec addresses{"ADDRESSES", {{"__Phone", JetType::text}, {"Nom", JetType::text}}, {}};
    // Each row takes 43 to 49 bytes plus a two-byte slot, which makes 80 to 90 rows a page and
    // about sixty pages in all.
    for (int i = 0; i < 5000; ++i) addresses.rows.push_back({std::to_string(33600000000 + i), "Nom " + std::to_string(i)});
    const fs::path db = dir.path() / "many.sms";
    write_file(db, test::write_jet4({addresses}));
    // The name is asked for in lower case while the table is stored as ADDRESSES, so the lookup
    // must ignore case. The answer sits at the same index as the name asked for.
    auto read = read_jet(db, {"addresses"});
    ASSERT_EQ(read.failure, JetFailure::none) << read.error;
    ASSERT_TRUE(read.wanted[0]);
    ASSERT_EQ(read.wanted[0]->rows.size(), 5000u);
    // The last row holds its own number, so a lost, repeated or misplaced page before it would
    // show.
    EXPECT_EQ(std::get<std::string>(read.wanted[0]->rows[4999][1]), "Nom 4999");
}

// The child sends its answer in buffers as it reads: a table of several buffers must come back exactly as the
// parse in this process gives it, every row in place across the buffers' edges.
TEST(LegacyJetFixture, AnAnswerOfSeveralBuffersComesBackWhole) {
    test::TempDir dir;
    JetTableSpec addresses{"ADDRESSES", {{"__Phone", JetType::text}, {"Nom", JetType::text}, {"N", JetType::long_integer}}, {}};
    for (int i = 0; i < 40'000; ++i)
        addresses.rows.push_back({std::to_string(33600000000 + i), "Nom numéro " + std::to_string(i), std::int64_t{i}});
    const fs::path db = dir.path() / "large.sms";
    write_file(db, test::write_jet4({addresses}));
    // EDB_LOGS isn't in the database, so the comparison also covers how a missing table travels
    // back from the child.
    const std::vector<std::string> wanted{"ADDRESSES", "EDB_LOGS"};
    auto read = read_jet(db, wanted);
    ASSERT_EQ(read.failure, JetFailure::none) << read.error;
    // Keeps the test meaningful: 3 << 19 is 1,572,864 bytes, and a smaller answer might no longer
    // span several buffers.
    EXPECT_GT(encode_jet(read).size(), std::size_t{3} << 19);
    EXPECT_EQ(read, read_jet_here(db, wanted));
}

// What a streamed read hands on, in order.
struct Seen : JetSink {
    std::vector<std::string> calls;
    std::size_t rows = 0;
    JetRead end;
    void tables(const std::vector<std::string>&) override { calls.push_back("tables"); }
    void absent() override { calls.push_back("absent"); }
    void begin_table(const std::string& name, const std::vector<std::string>&, std::uint64_t stored) override {
        calls.push_back("begin " + name + " " + std::to_string(stored));
    }
    void row(const std::vector<Cell>&) override {
        // Folds a run of rows into one entry, so 40,000 rows add a single "rows" and the order
        // stays easy to compare. back() needs an earlier call, which tables or begin_table
        // provides.
        if (calls.back() != "rows") calls.push_back("rows");
        ++rows;
    }
    void end_table(std::uint64_t) override { calls.push_back("end"); }
    void finish(JetFailure failure, const std::string& error, const std::string&) override {
        calls.push_back("finish");
        // Only the outcome is kept in end; the rows are counted, not stored.
        end.failure = failure;
        end.error = error;
    }
};

// Rows come as the child sends them, before its end; when the read is then cut short (here at the output
// cap, as at a child's death), the failure still comes once, last.
TEST(LegacyJetFixture, AStreamedReadHandsOnRowsAsTheyComeAndItsOutcomeLast) {
    test::TempDir dir;
    JetTableSpec addresses{"ADDRESSES", {{"__Phone", JetType::text}, {"Nom", JetType::text}}, {}};
    for (int i = 0; i < 40'000; ++i) addresses.rows.push_back({std::to_string(33600000000 + i), "Nom numéro " + std::to_string(i)});
    const fs::path db = dir.path() / "large.sms";
    write_file(db, test::write_jet4({addresses}));

    Seen whole;
    stream_jet(db, {"ADDRESSES", "EDB_LOGS"}, whole);
    // The count of 40000 arrives with begin_table, before the rows, and the missing table is
    // reported in its turn after the one found.
    EXPECT_EQ(whole.calls, (std::vector<std::string>{"tables", "begin ADDRESSES 40000", "rows", "end", "absent", "finish"}));
    EXPECT_EQ(whole.rows, 40'000u);
    EXPECT_EQ(whole.end.failure, JetFailure::none);

    Seen cut;
    JetLimits capped;
    capped.output = std::uint64_t{3} << 19;  // past the child's first buffer, short of its whole answer
    stream_jet(db, {"ADDRESSES", "EDB_LOGS"}, cut, capped);
    // Neither "end" nor "absent" appears: a table cut short is not closed, and the tables after it
    // are not reported.
    EXPECT_EQ(cut.calls, (std::vector<std::string>{"tables", "begin ADDRESSES 40000", "rows", "finish"}));
    EXPECT_GT(cut.rows, 0u);
    // Some rows but not all, which shows that they were handed on before the failure was known.
    EXPECT_LT(cut.rows, 40'000u);
    EXPECT_EQ(cut.end.failure, JetFailure::open);
    EXPECT_EQ(cut.end.error, "la base donne plus de données que permis");
}

}  // namespace
}  // namespace tolvix::legacy
