// The recipient export through the operation front, on a real campaign: its columns, cells, order and count.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "export_files.h"
#include "french_locale.h"
#include "read_back.h"
#include "rows_fixture.h"
#include "store/export_rows.h"

namespace tolvix {
namespace {

using api::Json;
using Ids = std::vector<std::int64_t>;

// Exports here go through the JSON operation into dir, and the written file is then read back; the
// row reader test instead calls the store directly. The members name and first hold the ids of the
// two user columns, headed Nom and Prénom.
class RecipientExport : public test::RowsFixture {
protected:
    // Exports to a CSV in UTF-8 without a mark, so the file reads as plain text.
    Json exported(const std::string& target, Json spec = Json::object()) {
        // The path is overwritten on each call, so a test that needs another file, or expects a
        // refusal, calls the operation itself.
        spec["path"] = (dir / "out.csv").string();
        if (!spec.contains("encoding")) spec["encoding"] = "utf8";
        auto answer = run_json("export_rows", Json{{"target", records::parse_json(target).value()}, {"spec", spec}});
        EXPECT_TRUE(answer) << answer.error();
        // A failed export is recorded above and gives a null value here, so the caller's own
        // comparisons fail as well.
        return answer ? Json(*answer) : Json();
    }
    std::string csv() { return test::file_bytes(dir / "out.csv"); }

    // Gives each row a phone and a value in the name column, leaving the first column empty. The
    // ids come back in the order of the rows, which the callers rely on when they index them.
    Ids insert_named(const std::vector<std::pair<std::string, std::string>>& rows) {
        Json list = Json::array();
        for (const auto& [phone, last] : rows) list.push_back(Json{{"phone", phone}, {"values", Json::array({Json::array({name, last})})}});
        auto added = run_json("rows_insert", Json{{"rows", list}});
        EXPECT_TRUE(added) << added.error();
        return added ? (*added)["ids"].get<Ids>() : Ids{};
    }
};

TEST_F(RecipientExport, WritesThePhoneThenTheUserColumnsInGridOrder) {
    const Ids ids = insert_named({{"06 11 11 11 11", "Durand"}, {"0622222222", "Élise; \"la\""}});
    // The ids are given in reverse, so the file shows that the target's order wins over the order
    // of insertion.
    Json result = exported(ids_target({ids[1], ids[0]}));
    EXPECT_EQ(result, (Json{{"path", (dir / "out.csv").string()}, {"rows", 2}, {"replacedChars", 0}}));
    // The phone keeps the spaces it was typed with. Élise's cell is quoted because it holds the
    // separator and quotes, and each inner quote is doubled; the empty Prénom leaves the line
    // ending in a separator.
    EXPECT_EQ(csv(), "Téléphone;Nom;Prénom\r\n0622222222;\"Élise; \"\"la\"\"\";\r\n06 11 11 11 11;Durand;\r\n");
}

TEST_F(RecipientExport, RowsCountsWhatWasWrittenNotWhatWasDesignated) {
    const Ids ids = insert({"0611111111", "0622222222", "0633333333"});
    // The row goes before the export, yet the target below still names its id: three ids
    // designated, two rows written and counted.
    ok("rows_delete", R"({"target": )" + ids_target({ids[1]}) + "}");
    Json result = exported(ids_target(ids));
    EXPECT_EQ(result["rows"], 2);
    EXPECT_EQ(csv(), "Téléphone;Nom;Prénom\r\n0611111111;;\r\n0633333333;;\r\n");
}

TEST_F(RecipientExport, AnEmptyTargetWritesTheHeadingOnly) {
    insert({"0611111111"});
    EXPECT_EQ(exported(ids_target({}))["rows"], 0);
    EXPECT_EQ(csv(), "Téléphone;Nom;Prénom\r\n");
}

TEST_F(RecipientExport, OnlyThePhoneColumnLeftGivesQuotedEmptyLines) {
    // With both user columns gone a line has a single cell, and an empty phone would make a blank
    // line. It is written as two quotes so that the row still shows.
    for (std::int64_t column : {name, first}) ok("column_delete", R"({"id": )" + std::to_string(column) + "}");
    insert({"", "0611111111"});
    exported(R"({"kind": "all"})");
    EXPECT_EQ(csv(), "Téléphone\r\n\"\"\r\n0611111111\r\n");
}

TEST_F(RecipientExport, OptionalColumnsComeAfterTheUserColumns) {
    // The first two phones are equal: the first row stays Valide and the second becomes Doublon.
    // The third is too short to be a number, so it has no country, and the fourth is a French
    // number in international form.
    const Ids ids = insert({"0611111111", "0611111111", "12", "0033 6 22 22 22 22"});
    ok("rows_highlight", R"({"target": )" + ids_target({ids[0], ids[3]}) + R"(, "code": 3})");
    ok("rows_highlight", R"({"target": )" + ids_target({ids[2]}) + R"(, "code": 7})");
    ok("rows_set_sent", R"({"target": )" + ids_target({ids[3]}) + R"(, "sent": true})");
    // Code 3 alone is given a name, so code 7 falls back to "Couleur 7" and a row without a
    // highlight gets an empty cell.
    Json spec{{"country", true}, {"state", true}, {"highlight", true}, {"sent", true}, {"highlightNames", {{"3", "Rappeler"}}}};
    EXPECT_EQ(exported(R"({"kind": "all"})", spec)["rows"], 4);
    EXPECT_EQ(csv(),
              "Téléphone;Nom;Prénom;Pays;État;Surlignage;Envoyé\r\n"
              "0611111111;;;FR;Valide;Rappeler;Non\r\n"
              "0611111111;;;FR;Doublon;;Non\r\n"
              "12;;;;Invalide;Couleur 7;Non\r\n"
              "0033 6 22 22 22 22;;;FR;Valide;Rappeler;Oui\r\n");
}

TEST_F(RecipientExport, ReadsLargeTargetsInSlicesAndKeepsTheirOrder) {
    std::vector<std::string> phones;
    // Adding i to 10000000 keeps eight digits, so the phones run from 0610000000 to 0610002499 and
    // sorting them as text gives their numeric order.
    for (int i = 0; i < 2500; ++i) phones.push_back("06" + std::to_string(10000000 + i));
    insert(phones);
    ok("view_set", R"({"spec": {"sortBy": "phone", "sortAsc": false}})");
    EXPECT_EQ(exported(R"({"kind": "view"})")["rows"], 2500);
    std::vector<std::string> lines;
    std::istringstream text(csv());
    // getline takes off the line feed but leaves the carriage return, which is why the expected
    // lines end in \r.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2501u);
    // Line 1000 ends the first slice, line 2001 starts the third.
    for (auto [at, phone] : {std::pair{1, "0610002499"}, {1000, "0610001500"}, {1001, "0610001499"}, {2001, "0610000499"},
                             {2500, "0610000000"}})
        EXPECT_EQ(lines[static_cast<std::size_t>(at)], std::string(phone) + ";;\r") << at;
}

// Ascending ids close together are read by a range scan, spread-out ones looked up, and ids out of order put
// back in order from a copy: each way keeps the given order, skips ids without a row and gives each row once.
TEST_F(RecipientExport, TheRowReaderKeepsTheGivenOrderHoweverTheIdsLie) {
    std::vector<std::pair<std::string, std::string>> named;
    // Phone and name both carry the row's number, so a cell joined to the wrong row would show:
    // row 3 reads "0600000013 n3".
    for (int i = 0; i < 30; ++i) named.emplace_back("06000000" + std::to_string(10 + i), "n" + std::to_string(i));
    const Ids id = insert_named(named);
    ok("rows_delete", R"({"target": )" + ids_target({id[5]}) + "}");
    // The distance between these two does not fit in a signed 64-bit integer, so the reader must
    // cope with a span it cannot get by plain subtraction.
    constexpr std::int64_t kLow = std::numeric_limits<std::int64_t>::min(), kHigh = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        Ids ids;
        std::vector<std::string> rows;
    };
    // An id given twice counts at its first place: 7, 2, 7 gives rows 7 and 2. Ids without a row
    // are skipped without an error.
    const Case cases[] = {
        {"close, ascending, one deleted", {id[3], id[5], id[6], id[8]}, {"0600000013 n3", "0600000016 n6", "0600000018 n8"}},
        {"spread, ascending, one unknown", {id[0], id[29], id[29] + 1000}, {"0600000010 n0", "0600000039 n29"}},
        {"descending, one deleted", {id[9], id[5], id[2], id[1]}, {"0600000019 n9", "0600000012 n2", "0600000011 n1"}},
        {"one given twice", {id[7], id[2], id[7]}, {"0600000017 n7", "0600000012 n2"}},
        {"the ends of the id range", {kLow, id[8], kHigh}, {"0600000018 n8"}},
    };
    // The guard has to outlive doc, which is a reference to the campaign reached through it.
    auto guard = call.doc.lock();
    ASSERT_TRUE(guard && **guard);
    store::CampaignDoc& doc = ***guard;
    auto columns = store::list_columns(doc);
    ASSERT_TRUE(columns);
    for (const Case& c : cases) {
        std::vector<std::string> rows;
        auto read = store::read_export_rows(doc, c.ids, *columns, false, [&](const store::ExportRow& row) -> Result<void> {
            // The cells are copied into strings of the test's own, so nothing depends on the row
            // once the sink returns. The first value is the name column, as the columns are in
            // grid order.
            rows.push_back(std::string(row.phone) + " " + std::string(row.values[0]));
            return {};
        });
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(*read, c.rows.size()) << c.what;
        EXPECT_EQ(rows, c.rows) << c.what;
    }
    // A sink's failure stops the reading and comes back as it was.
    int seen = 0;
    // Two rows are asked for and the sink refuses the first, so a count of one shows that the
    // second was never handed over.
    auto stopped = store::read_export_rows(doc, Ids{id[2], id[1]}, *columns, false, [&](const store::ExportRow&) -> Result<void> {
        ++seen;
        return fail("plein");
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "plein");
    EXPECT_EQ(seen, 1);
}

TEST_F(RecipientExport, XlsxTakesThePhoneAndColumnWidths) {
    insert({"0611111111"});
    ok("column_width", R"({"id": )" + std::to_string(name) + R"(, "width": 350})");
    Json spec{{"path", (dir / "out.xlsx").string()}, {"format", "xlsx"}, {"state", true}};
    Json result = ok("export_rows", Json{{"target", {{"kind", "all"}}}, {"spec", spec}}.dump());
    EXPECT_EQ(result["rows"], 1);
    EXPECT_EQ(result["replacedChars"], 0);
    auto xml = test::zip_entry(dir / "out.xlsx", "xl/worksheets/sheet1.xml");
    ASSERT_TRUE(xml);
    // Widths are pixels over seven: the phone's 34.3 matches 240 pixels, the 350 set above gives
    // 50.0, and 20.0 is the default of 140. The fourth column is the state asked for in the spec.
    EXPECT_NE(xml->find(R"(<cols><col min="1" max="1" width="34.3" customWidth="1"/><col min="2" max="2" width="50.0" customWidth="1"/>)"
                        R"(<col min="3" max="3" width="20.0" customWidth="1"/><col min="4" max="4" width="20.0" customWidth="1"/></cols>)"),
              std::string::npos)
        << *xml;
}

TEST_F(RecipientExport, AWorkbookWrittenUnderTheDesktopsDecimalCommaReadsBackInOpenpyxl) {
    insert_named({{"0611111111", "Durand"}});
    ok("column_width", R"({"id": )" + std::to_string(name) + R"(, "width": 350})");
    const Json spec{{"path", (dir / "out.xlsx").string()}, {"format", "xlsx"}, {"state", true}};
    {
        // Under this locale the C library prints 34.3 as "34,3", which is no number in the sheet's
        // XML. The block ends the object's life before the file is read back.
        test::FrenchLocale french;
        // Without a decimal comma in force the test would pass without having tried anything.
        ASSERT_TRUE(french.comma()) << "the locale fr_FR.UTF-8 is missing";
        ok("export_rows", Json{{"target", {{"kind", "all"}}}, {"spec", spec}}.dump());
    }
    const Json seen = test::openpyxl_read(dir / "out.xlsx");
    ASSERT_FALSE(seen.is_discarded());
    EXPECT_EQ(seen["widths"], Json({34.3, 50.0, 20.0, 20.0}));
    EXPECT_EQ(seen["cells"], Json({{"Téléphone", "Nom", "Prénom", "État"}, {"0611111111", "Durand", "", "Valide"}}));
}

TEST_F(RecipientExport, RefusalsLeaveTheTargetAsItWas) {
    insert({"0611111111"});
    test::put_file(dir / "keep.csv", "old");
    struct Case {
        Json spec;
        std::string message;
    };
    // An empty name, a path ending in "..", a missing folder and an unknown format. The last has
    // no exact message here, so its beginning alone is compared.
    for (const Case& c : {Case{Json{{"path", ""}}, "Indiquez le nom du fichier d'export."},
                          Case{Json{{"path", (dir / "..").string()}}, "Indiquez le nom du fichier d'export."},
                          Case{Json{{"path", (dir / "absent" / "keep.csv").string()}},
                               "Impossible d'écrire «\u00A0keep.csv\u00A0» : No such file or directory"},
                          Case{Json{{"path", (dir / "keep.csv").string()}, {"format", "ods"}}, ""}}) {
        auto answer = run_json("export_rows", Json{{"target", {{"kind", "all"}}}, {"spec", c.spec}});
        ASSERT_FALSE(answer) << c.spec.dump();
        if (!c.message.empty()) EXPECT_EQ(answer.error(), c.message);
        else EXPECT_TRUE(answer.error().starts_with("Paramètres invalides : ")) << answer.error();
    }
    // The format case is the one that aims at this file: the refusal has to come before the old
    // content is touched.
    EXPECT_EQ(test::file_bytes(dir / "keep.csv"), "old");
}

TEST_F(RecipientExport, NeedsAnOpenCampaign) {
    ok("doc_close");
    EXPECT_EQ(err("export_rows", R"({"target": {"kind": "all"}, "spec": {"path": "/tmp/x.csv"}})"), "Aucune campagne ouverte.");
}

}  // namespace
}  // namespace tolvix
