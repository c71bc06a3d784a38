// Turns pasted text into a SourceTable in one of two ways. If the first non-blank line holds a
// tab, the text is parsed as tab-delimited CSV and split_header separates headers from rows.
// Otherwise the phone pattern is run over the whole text, and each hit with enough digits becomes
// a row of one cell under a single phone header.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "import/paste.h"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

#include "base/strings.h"
#include "import/csv.h"

namespace tolvix::import {
namespace {

// At least 8 characters: a digit, six or more digits or separators, and a digit. Line breaks are
// not among the separators, so numbers on separate lines stay apart. The \+ branch keeps the sign
// of "+33".
constexpr std::string_view kPattern = R"((?:\+|\b)\d[\d .\-()/]{6,}\d\b)";

// Only the first non-blank line decides. A line of nothing but tabs counts as blank, and text
// without any other line returns false.
bool tab_separated(std::string_view text) {
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) continue;
        return line.find('\t') != std::string_view::npos;
    }
    return false;
}

}  // namespace

const pcre2_code& pasted_phone_pattern() {
    static const std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // MATCH_INVALID_UTF: pasted text is checked nowhere else, and a bad byte must not stop the search.
        pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern.data()), kPattern.size(),
                                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
        if (!c) throw std::logic_error("pasted phone pattern does not compile");
        pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // optional speed-up; matching works without it
        return std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>(c, pcre2_code_free);
    }();
    return *code;
}

Result<SourceTable> read_paste(std::string_view text) {
    SourceTable table;
    table.label = paste_label();
    if (tab_separated(text)) {
        auto records = parse_csv(text, U'\t', table.label);
        if (!records) return fail(std::move(records.error()));
        auto shaped = split_header(std::move(*records), std::nullopt);
        table.headers = std::move(shaped.headers);
        table.rows = std::move(shaped.rows);
        table.header = shaped.header;
        table.delimiter = U'\t';
        return table;
    }
    table.headers = {"Téléphone"};
    table.phonesOnly = true;
    const pcre2_code* code = &pasted_phone_pattern();
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE start = 0;
    while (start <= text.size()) {
        int rc = pcre2_match(code, subject, text.size(), start, 0, match.get(), nullptr);
        if (rc < 0) break;  // no further match (or a resource limit on pathological text)
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.get());
        std::string_view hit = base::trim_ascii(text.substr(ov[0], ov[1] - ov[0]));
        int digits = 0;
        for (char c : hit) digits += c >= '0' && c <= '9';
        // The pattern counts separators as well: "12 / 2024" matches with 9 characters but has 6
        // digits and is dropped. Only ASCII digits count, although \d matches others too.
        if (digits >= 8) {
            table.rows.begin_row();
            table.rows.add_cell(hit);
        }
        start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;  // the pattern cannot match empty, but never loop
    }
    return table;
}

}  // namespace tolvix::import
