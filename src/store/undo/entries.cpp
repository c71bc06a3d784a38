/*
 * Takes the texts of the undo log apart into an Entry and builds the texts and trigger expressions
 * that such entries come from. Entry::read tries the marker forms first, then hands the text to
 * parse_statement, which walks it once through an EntryReader. A statement that departs from the
 * expected form is kept as other and runs as logged, while a malformed "PUT BACK" or "SET BACK"
 * becomes unreadable. The writers and the parsers must agree to the space, since the reader skips
 * no blanks.
 */
#include "store/undo/entries.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <variant>

#include "store/undo/undo.h"

namespace tolvix::undo::detail {

namespace {

constexpr std::string_view kPutBack = "PUT BACK ";
constexpr std::string_view kSetBack = "SET BACK ";

class EntryReader {
public:
    explicit EntryReader(std::string_view text) : text_(text) {}

    // Moves past the word on a match and stays put otherwise, so alternatives can be tried one
    // after the other from the same place.
    bool take(std::string_view word) {
        if (!text_.substr(at_).starts_with(word)) return false;
        at_ += word.size();
        return true;
    }
    bool done() const { return at_ == text_.size(); }

    // Appends to `out` rather than replacing it, which lets the callers build a whole column list
    // in one string. Stops at the first character outside a-z, 0-9 and the underscore, and fails
    // when it has read none.
    bool name(std::string& out) {
        const std::size_t from = at_;
        while (at_ < text_.size() && ((text_[at_] >= 'a' && text_[at_] <= 'z') ||
                                      (text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '_'))
            ++at_;
        out.append(text_.substr(from, at_ - from));
        return at_ > from;
    }

    std::optional<std::int64_t> integer() {
        std::int64_t value = 0;
        const char* first = text_.data() + at_;
        auto [end, ec] = std::from_chars(first, text_.data() + text_.size(), value);
        // A number too large for 64 bits fails here like a missing one, with the position
        // unchanged.
        if (ec != std::errc() || end == first) return std::nullopt;
        at_ += static_cast<std::size_t>(end - first);
        return value;
    }

    bool literal(std::vector<sqlite::Value>& out) {
        if (take("NULL")) {
            out.emplace_back();
            return true;
        }
        if (at_ < text_.size() && text_[at_] == '\'') {
            std::string text;
            // A doubled quote stands for one quote and a single one ends the text: 'l''eau' reads
            // as l'eau. Running out of text before the closing quote fails.
            for (++at_; at_ < text_.size(); ++at_) {
                if (text_[at_] != '\'') {
                    text += text_[at_];
                } else if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
                    text += '\'';
                    ++at_;
                } else {
                    ++at_;
                    out.emplace_back(std::move(text));
                    return true;
                }
            }
            return false;
        }
        // A real would read back through SQLite's own parser, not from_chars: such an entry runs as logged.
        auto value = integer();
        if (!value || (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')))
            return false;
        out.emplace_back(*value);
        return true;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The entries that run through a statement of the replay's own, taken apart into `out`; false for a text that
// runs as logged.
bool parse_statement(std::string_view sql, Entry& out) {
    using Kind = Entry::Kind;
    // On a false return `out` may be partly filled, with its kind already set; Entry::read then
    // overwrites the kind. Each form ends with done(), so that trailing text is refused rather
    // than dropped.
    EntryReader in(sql);
    if (in.take("RESTORE ")) {
        out.kind = Kind::restore;
        auto id = in.integer();
        if (!id) return false;
        out.id = *id;
        return in.done();
    }
    if (in.take("DELETE FROM recipients WHERE id")) {
        if (in.take("=")) {
            out.kind = Kind::delete_one;
            auto id = in.integer();
            if (!id) return false;
            out.id = *id;
            return in.done();
        }
        out.kind = Kind::delete_range;
        // Each step runs only if the one before it succeeded, so a missing word or number leaves
        // `last` empty. "BETWEEN 3 AND 9" gives the values 3 and 9.
        auto first = in.take(" BETWEEN ") ? in.integer() : std::nullopt;
        auto last = first && in.take(" AND ") ? in.integer() : std::nullopt;
        if (!last) return false;
        out.values = {*first, *last};
        return in.done();
    }
    if (in.take("INSERT INTO recipients (")) {
        out.kind = Kind::insert;
        // The count of names fixes how many literals are read, and the closing parenthesis must
        // follow the last. "(id, c1) VALUES (7,'abc')" gives the columns "id, c1", two values and
        // the id 7; names are parted by a comma and a space, literals by a comma alone.
        std::size_t count = 0;
        do {
            if (count++ > 0) out.columns += ", ";
            if (!in.name(out.columns)) return false;
        } while (in.take(", "));
        if (!in.take(") VALUES (")) return false;
        for (std::size_t k = 0; k < count; ++k)
            if ((k > 0 && !in.take(",")) || !in.literal(out.values)) return false;
        // The id comes first in the logged column list; a batch keeps its rows apart by it.
        if (!out.columns.starts_with("id, ") || !std::holds_alternative<std::int64_t>(out.values.front())) return false;
        out.id = std::get<std::int64_t>(out.values.front());
        return in.take(")") && in.done();
    }
    if (in.take("REVERT ")) {
        out.kind = Kind::revert;
        auto id = in.integer();
        if (!id || !in.take(" ")) return false;
        out.id = *id;
        // "REVERT 7 c1,c4" gives the id 7 and the columns "c1,c4", the form that Batch::sql splits
        // at its commas. The names are checked for their characters here, not against
        // known_column.
        do {
            if (!out.columns.empty()) out.columns += ',';
            if (!in.name(out.columns)) return false;
        } while (in.take(","));
        return in.done();
    }
    return false;
}

// "PUT BACK <count>": the count and nothing after it.
bool parse_put_back(std::string_view sql, Entry& out) {
    const std::string_view digits = sql.substr(kPutBack.size());
    // The count is unsigned, so a minus sign is refused, as is an empty text.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.count);
    return ec == std::errc() && end == digits.data() + digits.size();
}

// "SET BACK <count> <column>,<column>": at least one column, each a known one.
bool parse_set_back(std::string_view sql, Entry& out) {
    const std::string_view rest = sql.substr(kSetBack.size());
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.count);
    // When the count is bad or no space follows it, names stays empty, and the final test turns
    // that into a failure. "SET BACK 12 c1,c3" gives the count 12 and the names c1 and c3.
    if (ec == std::errc() && end < rest.data() + rest.size() && *end == ' ') {
        std::string_view list(end + 1, rest.data() + rest.size() - end - 1);
        while (!list.empty()) {
            const std::size_t comma = std::min(list.find(','), list.size());
            out.names.emplace_back(list.substr(0, comma));
            list.remove_prefix(std::min(comma + 1, list.size()));
        }
    }
    return !out.names.empty() &&
           std::all_of(out.names.begin(), out.names.end(), [](const std::string& name) { return known_column(name); });
}

}  // namespace

void Entry::read(std::string_view sql) {
    // The buffers must be emptied because the parsers append to them. The id and seq are left
    // alone: the id means something just for the kinds whose text carries one, and the seq is not
    // part of the text.
    columns.clear();
    values.clear();
    names.clear();
    count = 0;
    inserts = false;
    if (sql == kUnlogged) {
        kind = Kind::unlogged;
        return;
    }
    if (sql.starts_with(kSetBack)) {
        kind = parse_set_back(sql, *this) ? Kind::set_back : Kind::unreadable;
        return;
    }
    if (sql.starts_with(kPutBack)) {
        kind = parse_put_back(sql, *this) ? Kind::put_back : Kind::unreadable;
        return;
    }
    if (parse_statement(sql, *this)) {
        inserts = kind == Kind::insert || kind == Kind::restore;
        return;
    }
    kind = sql == kDeleteEveryRow ? Kind::every_row : Kind::other;
    // Catches insertions that parse_statement refused, such as one holding the real 1.5: they run
    // as logged but still insert a row.
    inserts = sql.starts_with("INSERT INTO recipients ");
}

std::string delete_range_text(std::int64_t first, std::int64_t last) {
    return "DELETE FROM recipients WHERE id BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
}

std::string put_back_text(std::uint64_t count) { return std::string(kPutBack) + std::to_string(count); }

std::string set_back_text(std::uint64_t count, const std::vector<std::string>& columns) {
    std::string names;
    // The conditional yields names itself, with a comma added first unless it is empty, so c1 and
    // c3 give "c1,c3".
    for (const auto& name : columns) (names.empty() ? names : names += ',') += name;
    return std::string(kSetBack) + std::to_string(count) + " " + names;
}

std::string revert_column_logged(std::string_view differs, std::string_view name) {
    // Every piece starts with a comma, which revert_logged relies on. The name goes between quotes
    // as it is, so it must contain none.
    return "CASE WHEN " + std::string(differs) + " THEN '," + std::string(name) + "' ELSE '' END";
}

std::string revert_logged(std::string_view names) {
    // Taking the text from its second character drops the first comma: for row 7, the pieces ",c1"
    // and ",c4" give "REVERT 7 c1,c4". At least one column must differ, since parse_statement
    // refuses an empty list of names.
    return "'REVERT ' || old.id || ' ' || substr(" + std::string(names) + ", 2)";
}

}  // namespace tolvix::undo::detail
