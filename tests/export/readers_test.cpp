// An exported workbook read back by openpyxl and by LibreOffice: the same cells, the bold heading that stays
// in view (openpyxl only: LibreOffice's headless conversion drops the view settings), and the column widths.
// Both readers run in child processes (tests/export/read_back.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "export/writer.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

using Json = nlohmann::json;

const std::vector<std::string> kHeadings{"Téléphone", "Nom", "Note", "Vide"};
// "=1+1" and "1e5" must come back as text, neither computed nor turned into a number. The literal
// "a\x01" "b" is split because a hex escape takes every hex digit that follows, so the "b" would
// become part of it.
const std::vector<std::vector<std::string>> kRows{
    {"0612345678", "Élise O'Brien", "R&D <équipe> \"A\"", ""},
    {"+33 6 12 34 56 78", "", "deux\nlignes", ""},
    {"=1+1", "😀 Д €", "  espaces  ", ""},
    {"", "", "", ""},
    {"1e5", "a\x01" "b", "tab\there", ""},
};

Json expected_cells() {
    Json rows = Json::array({kHeadings});
    for (auto row : kRows) {
        // XML 1.0 cannot hold the character U+0001, so the cell is expected back without it. The
        // row is a copy, so kRows keeps its own.
        for (auto& cell : row)
            std::erase(cell, '\x01');
        rows.push_back(row);
    }
    return rows;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. A failed
    // command is reported and its output is still returned.
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

class XlsxReaders : public ::testing::Test {
protected:
    // Each test writes its own workbook. Widths are given for two of the four columns: 240 / 7 =
    // 34.3 and 350 / 7 = 50 are read back, and the other two come back as 20. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        ExportSpec spec;
        spec.path = (dir / "book.xlsx").string();
        spec.format = Format::xlsx;
        auto written = export_::write_file(spec, kHeadings, {240, 350}, [](export_::ExportWriter& writer) -> Result<std::uint64_t> {
            for (const auto& row : kRows)
                if (auto done = export_::write_row(writer, row); !done) return fail(done.error());
            return kRows.size();
        });
        ASSERT_TRUE(written) << written.error();
    }
    Json read(const std::string& reader) {
        const std::string script = TOLVIX_READ_BACK;
        const std::string text = run("/usr/bin/python3 " + script + " " + reader + " " + (dir / "book.xlsx").string() + " " +
                                     dir.path().string());
        auto json = Json::parse(text, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << text;
        return json;
    }
    test::TempDir dir;
};

TEST_F(XlsxReaders, OpenpyxlReadsTheCellsHeadingAndWidths) {
    Json seen = read("openpyxl");
    EXPECT_EQ(seen["sheet"], "Destinataires");
    EXPECT_EQ(seen["cells"], expected_cells());
    EXPECT_EQ(seen["bold"], Json({true, true, true, true}));
    EXPECT_EQ(seen["frozen"], "A2");
    EXPECT_EQ(seen["widths"], Json({34.3, 50.0, 20.0, 20.0}));
}

TEST_F(XlsxReaders, LibreOfficeReadsTheSame) {
    Json seen = read("libreoffice");
    EXPECT_EQ(seen["sheet"], "Destinataires");
    EXPECT_EQ(seen["cells"], expected_cells());
    EXPECT_EQ(seen["bold"], Json({true, true, true, true}));
    // LibreOffice keeps widths in its own unit and gives them back rounded.
    const std::vector<double> widths{34.3, 50.0, 20.0, 20.0};
    // Fatal, because the loop below indexes the widths read by the expected count.
    ASSERT_EQ(seen["widths"].size(), widths.size()) << seen["widths"];
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(seen["widths"][i].get<double>(), widths[i], 1.0) << i;
}

}  // namespace
}  // namespace tolvix
