// libFuzzer target over the readers of our own binary and text formats: xls (compound file and BIFF8), xlsb
// (BIFF12 records in a ZIP package) and vCard. The first byte picks the reader, the rest is the file. No input
// may crash or hang, every refusal must be a text, and every table must be a rectangle under its headers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/connectors_files/vcard.h"
#include "import/xls.h"
#include "import/xlsb.h"
#include "import/zip_archive.h"

using namespace tolvix;

namespace {

void check(const Result<import::SourceTable>& table) {
    if (!table) {
        if (table.error().empty()) __builtin_trap();
        return;
    }
    for (std::size_t r = 0; r < table->rows.size(); ++r)
        if (table->rows.width(r) != table->headers.size()) __builtin_trap();
    if (!table->sheet || table->sheets.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
    const import::ExcelSource source{"fuzz", std::nullopt, std::nullopt};
    switch (data[0] % 3) {
        case 0: {
            auto rows = connectors::parse_vcard(file);
            for (std::size_t r = 0; r < rows.size(); ++r)
                if (rows.width(r) != connectors::vcard_headers().size() || rows.cell(r, 0).empty()) __builtin_trap();
            break;
        }
        case 1: check(import::read_xls(file, "fuzz", source)); break;
        case 2:
            if (auto archive = import::ZipArchive::open_bytes(file)) check(import::read_xlsb(*archive, "fuzz", source));
            break;
    }
    return 0;
}
