// libFuzzer target over the text side of the import: the decoder (detection and the labelled decoders), the
// CSV parser with a guessed or given delimiter, and the pasted-text reader. The first byte picks the road,
// the rest is the input. No input may crash or hang; decoded text must be valid UTF-8, every refusal a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "import/csv.h"
#include "import/decode.h"
#include "import/paste.h"

using namespace tolvix;

namespace {

constexpr std::string_view kLabels[] = {"utf-8", "utf-16le", "utf-16be", "windows-1252", "iso-8859-15",
                                        "shift_jis", "gb18030", "koi8-r", "x-user-defined", "nonsense"};
constexpr char32_t kDelimiters[] = {U',', U';', U'\t', U'|', U'é'};

void check_rows(const Result<import::CellRows>& rows) {
    if (!rows) {
        if (rows.error().empty()) __builtin_trap();
        return;
    }
    for (std::size_t r = 0; r < rows->size(); ++r)
        for (std::size_t c = 0; c < rows->width(r); ++c)
            if (!base::valid_utf8(rows->cell(r, c))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0];
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (pick % 4) {
        case 0: {  // detection, then the CSV reader over what came out
            auto decoded = import::decode_text(input, std::nullopt);
            if (!decoded) {
                if (decoded.error().empty()) __builtin_trap();
                break;
            }
            if (!base::valid_utf8(decoded->text)) __builtin_trap();
            check_rows(import::parse_csv(decoded->text, import::guess_delimiter(decoded->text), "fuzz.csv"));
            break;
        }
        case 1: {  // a given label
            auto decoded = import::decode_text(input, kLabels[(pick / 4) % std::size(kLabels)]);
            if (decoded && !base::valid_utf8(decoded->text)) __builtin_trap();
            if (!decoded && decoded.error().empty()) __builtin_trap();
            break;
        }
        case 2:  // the parser on text as it is, with a given delimiter
            if (base::valid_utf8(input)) check_rows(import::parse_csv(input, kDelimiters[(pick / 4) % std::size(kDelimiters)], "fuzz.csv"));
            break;
        case 3:  // pasted cells or free text
            if (base::valid_utf8(input)) {
                auto table = import::read_paste(input);
                if (!table && table.error().empty()) __builtin_trap();
                if (table)
                    for (std::size_t r = 0; r < table->rows.size(); ++r)
                        if (table->rows.width(r) != table->headers.size()) __builtin_trap();
            }
            break;
    }
    return 0;
}
