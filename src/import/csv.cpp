#include "import/csv.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "i18n/i18n.h"
#include "import/decode.h"
#include "import/file_bytes.h"

namespace tolvix::import {
namespace {

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The line, counted from 1, where the text before `at` ends: CR, LF and CR LF each end one.
std::size_t line_number(std::string_view before) {
    std::size_t n = 1;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] == '\n' || (before[i] == '\r' && (i + 1 == before.size() || before[i + 1] != '\n'))) ++n;
    return n;
}

}  // namespace

char32_t guess_delimiter(std::string_view text) {
    std::vector<std::string_view> sample;
    while (sample.size() < 20 && !text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!blank(line)) sample.push_back(line);
    }
    char32_t chosen = ';';
    std::size_t best_consistency = 0, best_first = 0;
    if (sample.empty()) return chosen;
    for (char candidate : {';', ',', '\t', '|'}) {
        auto count = [&](std::string_view line) {
            return static_cast<std::size_t>(std::count(line.begin(), line.end(), candidate));
        };
        std::size_t first = count(sample.front());
        if (first == 0) continue;
        std::size_t consistency = 0;
        for (auto line : sample)
            if (count(line) == first) ++consistency;
        if (consistency > best_consistency || (consistency == best_consistency && first > best_first)) {
            chosen = static_cast<unsigned char>(candidate);
            best_consistency = consistency;
            best_first = first;
        }
    }
    return chosen;
}

Result<CellRows> parse_csv(std::string_view text, char32_t delimiter, std::string_view label) {
    if (delimiter >= 0x80)
        return fail(i18n::say("Le séparateur doit être un caractère simple (; , tabulation…).", {}));
    const char delim = static_cast<char>(delimiter);
    // A line of millions of fields would take gigabytes of offsets and column names before anything refused it.
    const std::size_t most = field_limit();
    const auto too_wide = [&](const char* record) {
        return fail(too_many_fields_error(label, line_number(text.substr(0, static_cast<std::size_t>(record - text.data())))));
    };
    // Bytes that end an unquoted stretch inside a line that holds quotes.
    std::array<bool, 256> stop{};
    stop[static_cast<unsigned char>(delim)] = true;
    stop['\r'] = stop['\n'] = true;
    CellRows rows;
    rows.reserve_text(text.size() + text.size() / 8);
    {
        // Growing the offsets of millions of cells or rows by doubling costs copies, page faults and up to
        // twice the room: estimate them from the head of the text, no line counting for more cells than it keeps.
        std::string_view head = text.substr(0, 1 << 16);
        auto lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
        auto cuts = std::min(static_cast<std::size_t>(std::count(head.begin(), head.end(), delim)) + lines,
                             (lines + 1) * most);
        if (!head.empty()) {
            const std::size_t scale = (text.size() + head.size() - 1) / head.size();
            rows.reserve_cells((cuts + 1) * scale);
            rows.reserve_rows((lines + 1) * scale);
        }
    }
    const char* p = text.data();
    const char* const end = p + text.size();
    // The next occurrence of each special byte, searched again only once the parser has passed it,
    // so every byte is scanned by memchr about once per kind.
    struct Next {
        char byte;
        const char* at = nullptr;
        const char* find(const char* from, const char* end) {
            if (!at || at < from) {
                const void* hit = std::memchr(from, byte, static_cast<std::size_t>(end - from));
                at = hit ? static_cast<const char*>(hit) : end;
            }
            return at;
        }
    };
    Next next_lf{'\n'}, next_cr{'\r'}, next_quote{'"'};
    while (p < end) {
        // Most lines hold no quote: they are split by memchr and copied once.
        const char* line_end = std::min(next_lf.find(p, end), next_cr.find(p, end));
        if (next_quote.find(p, end) >= line_end) {
            if (line_end > p) {
                rows.begin_row();
                if (!rows.add_split(std::string_view(p, static_cast<std::size_t>(line_end - p)), delim, most))
                    return too_wide(p);
            }
            p = line_end;
            if (p < end && *p == '\r') ++p;
            if (p < end && *p == '\n') ++p;
            continue;
        }
        rows.begin_row();
        bool record_has_content = false;  // a quote or a delimiter makes even an empty-looking line a record
        const char* const record = p;
        std::size_t fields = 0;
        for (;;) {
            // A field past the limit is read but not kept: empty, it is dropped, as a workbook's empty cells past
            // the limit are; holding text, it refuses the line.
            const bool past = ++fields > most;
            bool filled = false;
            const auto append = [&](std::string_view piece) {
                if (!past) rows.append(piece);
                else if (!piece.empty()) filled = true;
            };
            // One field. A quote opens a quoted stretch only at its start: elsewhere it is a character, so that
            // `12" large` keeps its row.
            if (p < end && *p == '"') {
                // Up to the next lone quote, line breaks included.
                record_has_content = true;
                ++p;
                for (;;) {
                    const char* quote = next_quote.find(p, end);
                    if (quote == end) {
                        // Unterminated: the rest of the text belongs to the field.
                        append(std::string_view(p, static_cast<std::size_t>(end - p)));
                        p = end;
                        break;
                    }
                    append(std::string_view(p, static_cast<std::size_t>(quote - p)));
                    p = quote + 1;
                    if (p < end && *p == '"') {
                        append("\"");
                        ++p;
                        continue;
                    }
                    break;
                }
            }
            // Unquoted text, or what follows a closing quote, up to the delimiter or the line's end.
            const char* q = p;
            while (q < end && !stop[static_cast<unsigned char>(*q)]) ++q;
            append(std::string_view(p, static_cast<std::size_t>(q - p)));
            if (q > p) record_has_content = true;
            p = q;
            if (filled) return too_wide(record);
            if (!past) rows.end_cell();
            if (p < end && *p == delim) {
                record_has_content = true;
                ++p;
                continue;
            }
            break;
        }
        // The record ends at CR, LF or CR LF.
        if (p < end && *p == '\r') ++p;
        if (p < end && *p == '\n') ++p;
        if (!record_has_content) rows.drop_last_row();
    }
    return rows;
}

Result<SourceTable> read_csv(const CsvSource& source) {
    SourceTable table;
    table.label = source_label(source.path);
    auto bytes = read_file_bytes(source.path, table.label);
    if (!bytes) return fail(std::move(bytes.error()));
    std::optional<std::string_view> label;
    if (source.encoding) label = *source.encoding;
    auto decoded = decode_text(*bytes, label);
    if (!decoded) return fail(std::move(decoded.error()));
    bytes->clear();
    bytes->shrink_to_fit();
    std::string_view text = decoded->text;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    char32_t delimiter = source.delimiter ? *source.delimiter : guess_delimiter(text);
    auto records = parse_csv(text, delimiter, table.label);
    if (!records) return fail(std::move(records.error()));
    decoded->text = std::string();
    auto shaped = split_header(std::move(*records), source.header);
    table.headers = std::move(shaped.headers);
    table.rows = std::move(shaped.rows);
    table.header = shaped.header;
    table.encoding = std::move(decoded->encoding);
    table.delimiter = delimiter;
    return table;
}

}  // namespace tolvix::import
