/*
 * Finds a text in the phone and user column cells of the targeted recipients and replaces it, or
 * just counts what would change. replace_in_cells works out the fields and ids, reads the rows in
 * chunks, and asks new_text for each cell's new text, which comes from a whole-cell comparison or
 * from LiteralFind. Small targets are then updated cell by cell; large ones fill stage tables that
 * write_staged applies field by field once the reading is over. The reads of cells and the writes
 * share one transaction, which ends in a commit or a rollback.
 */
#include "store/replace.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/states.h"
#include "store/undo/undo.h"
#include "store/view.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::store {

namespace {

constexpr std::size_t kChunk = 500;
constexpr std::int64_t kPhone = -1;  // the phone among the searched fields; user columns go by their id

// Lowercases with the root locale, so the result does not depend on the user's language (in
// Turkish, "I" would become a dotless "ı"). Whole-cell comparison without match case uses it on
// both sides.
std::string lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// The find text is taken literally and may be of any length, so no pattern engine is involved. Without match
// case, code points compare by their simple case fold ("É" finds "é"), which keeps one code point of the cell
// for each of the find text, so a match maps back to a byte range of the cell.
class LiteralFind {
public:
    LiteralFind(std::string_view find, bool matchCase)
        : matchCase_(matchCase),
          bytes_(find),
          folded_(matchCase ? std::u32string() : fold(find).units),
          bytesSearch_(bytes_.begin(), bytes_.end()),
          foldedSearch_(folded_.begin(), folded_.end()) {}
    // The searchers hold iterators into bytes_ and folded_ of this very object; a copy's searchers
    // would still point into the original.
    LiteralFind(const LiteralFind&) = delete;
    LiteralFind& operator=(const LiteralFind&) = delete;

    // The text with every match replaced from the left, matches never overlapping; none without a match.
    std::optional<std::string> replace_all(std::string_view text, std::string_view replacement) const {
        std::vector<std::pair<std::size_t, std::size_t>> matches;  // byte ranges
        if (matchCase_) {
            for (auto at = text.begin();;) {
                auto [from, to] = bytesSearch_(at, text.end());
                // An empty range means no match is left. An empty pattern gives one too, so the
                // loop ends instead of matching for ever at the same place.
                if (from == to) break;
                matches.emplace_back(from - text.begin(), to - text.begin());
                // The search resumes after the match, so "aa" is found once in "aaa".
                at = to;
            }
        } else {
            const Folded cell = fold(text);
            for (auto at = cell.units.begin();;) {
                auto [from, to] = foldedSearch_(at, cell.units.end());
                if (from == to) break;
                // Unit positions become byte positions: in "xÉy" the offsets are 0, 1, 3, 4, so
                // "é" found at units 1 to 2 covers bytes 1 to 3. The last offset serves a match
                // that reaches the end.
                matches.emplace_back(cell.offsets[from - cell.units.begin()], cell.offsets[to - cell.units.begin()]);
                at = to;
            }
        }
        if (matches.empty()) return std::nullopt;
        std::string out;
        std::size_t kept = 0;
        // For "abcabc" with "b" replaced by "X" the matches are 1-2 and 4-5: the loop builds "aX"
        // then "caX", and the tail adds "c".
        for (auto [from, to] : matches) {
            out.append(text.substr(kept, from - kept));
            out.append(replacement);
            kept = to;
        }
        out.append(text.substr(kept));
        return out;
    }

private:
    struct Folded {
        std::u32string units;
        std::vector<std::size_t> offsets;  // where each unit starts in the text, then the text's end
    };
    // A byte that is not UTF-8 becomes a unit of its own outside Unicode, so that it only matches itself.
    static Folded fold(std::string_view text) {
        Folded out;
        out.units.reserve(text.size());
        out.offsets.reserve(text.size() + 1);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        const auto length = static_cast<std::int32_t>(text.size());
        for (std::int32_t i = 0; i < length;) {
            out.offsets.push_back(static_cast<std::size_t>(i));
            const std::int32_t start = i;
            UChar32 c;
            // U8_NEXT moves i past the sequence it read and sets c negative when that is not valid
            // UTF-8, which is why start is kept.
            U8_NEXT(bytes, i, length, c);
            out.units.push_back(c < 0 ? char32_t(0x110000 + bytes[start]) : char32_t(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
        }
        out.offsets.push_back(text.size());
        return out;
    }

    bool matchCase_;
    // The strings are declared before the searchers because members are built in this order and
    // the searchers take iterators from them.
    std::string bytes_;
    std::u32string folded_;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> bytesSearch_;
    std::boyer_moore_horspool_searcher<std::u32string::const_iterator> foldedSearch_;
};

struct Change {
    std::int64_t id;
    std::int64_t field;
    std::string text;
};

}  // namespace

Result<ReplaceCount> replace_in_cells(CampaignDoc& doc, const Target& target, const Replace& spec, bool apply) {
    // An empty find text is allowed for whole cells, where it matches the empty ones and so can
    // fill them.
    if (spec.find.empty() && !spec.wholeCell) return fail(i18n::say("Indiquez le texte à rechercher."));
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    std::vector<std::int64_t> fields;
    if (!spec.field) {
        fields.push_back(kPhone);
        for (const auto& column : *columns) fields.push_back(column.id);
    } else if (std::holds_alternative<FieldPhone>(*spec.field)) {
        fields.push_back(kPhone);
    } else {
        // The column id goes into SQL as part of a name, so it is first looked up and the id found
        // is the one used.
        auto column = find_column(doc, std::get<FieldColumn>(*spec.field).id);
        if (!column) return Error(column.error());
        fields.push_back(column->id);
    }

    const LiteralFind finder(spec.wholeCell ? std::string_view() : std::string_view(spec.find), spec.matchCase);
    const std::string find_lower = spec.matchCase ? std::string() : lower(spec.find);

    auto ids = resolve_target(doc, target);
    if (!ids) return Error(ids.error());

    // Fields keep their order in the SELECT, so field f is result column f + 1, after the id:
    // {kPhone, 3} gives "phone, COALESCE(c3, '')". COALESCE makes a NULL cell compare as empty
    // text.
    std::string list;
    for (std::int64_t field : fields) {
        if (!list.empty()) list += ", ";
        list += field == kPhone ? std::string("phone") : "COALESCE(c" + std::to_string(field) + ", '')";
    }

    // Gives the new text of a cell, or none when nothing matches or the result equals the old
    // text; the counts therefore cover real changes.
    auto new_text = [&](std::int64_t field, std::string_view old) -> std::optional<std::string> {
        std::string out;
        if (spec.wholeCell) {
            const bool match = spec.matchCase ? old == spec.find : lower(old) == find_lower;
            if (!match) return std::nullopt;
            out = spec.replace;
        } else {
            auto replaced = finder.replace_all(old, spec.replace);
            if (!replaced) return std::nullopt;
            out = std::move(*replaced);
        }
        // The phone is stored trimmed: a change that only adds spaces at its ends is no change.
        if (field == kPhone) out = std::string(i18n::trim_white_space(out));
        if (out == old) return std::nullopt;
        return out;
    };

    // Past a few thousand rows the changes are staged, one table per field, and each field's are written in one
    // statement, their old values kept beside one undo entry: a statement per row that fires the undo trigger
    // costs several times its change.
    const bool bulk = apply && ids->size() > kBulkRows;
    std::vector<std::optional<sqlite::Statement>> stages(fields.size());
    auto stage = [&](std::size_t f) { return "temp.replace_stage_" + std::to_string(f); };
    auto staged = [&](std::size_t f, const Change& change) -> Result<void> {
        // A stage is created at the first change of its field, so a field without changes gets
        // neither table nor update.
        if (!stages[f]) {
            const bool phone = fields[f] == kPhone;
            const std::string made = "DROP TABLE IF EXISTS " + stage(f) + "; CREATE TABLE " + stage(f) +
                                     (phone ? " (id INTEGER PRIMARY KEY, phone, msisdn, country, number_ok, mobile)"
                                            : " (id INTEGER PRIMARY KEY, v)");
            if (auto created = doc.conn.exec(made); !created) return fail(file_error(created.error()));
            auto prepared = doc.conn.prepare("INSERT INTO " + stage(f) +
                                             (phone ? " VALUES (?1, ?2, ?3, ?4, ?5, ?6)" : " VALUES (?1, ?2)"));
            if (!prepared) return fail(file_error(prepared.error()));
            stages[f].emplace(std::move(*prepared));
        }
        sqlite::Statement& insert = *stages[f];
        Result<void> ran;
        if (change.field == kPhone) {
            // The derived values are computed here and travel with the number, so the one update
            // sets them together.
            auto info = phone::normalize(change.text);
            ran = insert.bind_values(change.id, change.text, info.msisdn, info.country, std::int64_t{info.valid},
                                     std::int64_t{info.mobile});
        } else {
            ran = insert.bind(1, change.id);
            // An emptied user cell is stored as NULL, as in the row-by-row path.
            if (ran) ran = change.text.empty() ? insert.bind(2, sqlite::Value()) : insert.bind(2, change.text);
        }
        if (ran) ran = insert.run();
        if (!ran) return fail(file_error(ran.error()));
        return {};
    };
    // Each field's staged changes in one statement, the fields in their order.
    auto write_staged = [&]() -> Result<void> {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (!stages[f]) continue;
            // Closes the insert statement before its table is read and dropped; SQLite refuses to
            // drop a table that a running statement still uses.
            stages[f].reset();
            const bool phone = fields[f] == kPhone;
            const std::string cell = phone ? std::string() : "c" + std::to_string(fields[f]);
            const std::vector<std::string> columns =
                phone ? std::vector<std::string>{"phone", "msisdn", "country", "number_ok", "mobile", "updated_at"}
                      : std::vector<std::string>{cell, "updated_at"};
            // A new number moves the counts: they are taken again once rather than noted row by row.
            BulkCounts counts(doc, phone ? BulkCounts::kAnySize : 0);
            const std::string sql =
                "UPDATE main.recipients SET " +
                (phone ? std::string("phone = s.phone, msisdn = s.msisdn, country = s.country, number_ok = "
                                     "s.number_ok, mobile = s.mobile")
                       : cell + " = s.v") +
                ", updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') FROM " + stage(f) +
                " AS s WHERE main.recipients.id = s.id";
            auto written = undo::kept_update(doc, columns, stage(f), [&]() -> Result<std::uint64_t> {
                if (auto ran = doc.conn.exec(sql); !ran) return fail(file_error(ran.error()));
                // Taken right after the update, since sqlite3_changes64 tells of the latest
                // finished statement; rows changed by triggers are not in it.
                return static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
            });
            if (!written) return Error(written.error());
            if (auto dropped = doc.conn.exec("DROP TABLE " + stage(f)); !dropped) return fail(file_error(dropped.error()));
        }
        return {};
    };

    ReplaceCount count;
    // DEFERRED takes no lock until the first read or write, so a count alone does not ask for the
    // write lock. SQLite does not nest BEGIN, so the caller must not have a transaction open.
    if (auto begun = doc.conn.exec("BEGIN DEFERRED"); !begun) return fail(file_error(begun.error()));
    // A lambda, so that its early returns still reach the commit or rollback below.
    auto body = [&]() -> Result<void> {
        auto phone_stmt = doc.conn.prepare(
            "UPDATE recipients SET phone = ?1, msisdn = ?2, country = ?3, number_ok = ?4, mobile = ?5, updated_at = "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?6");
        if (!phone_stmt) return fail(file_error(phone_stmt.error()));
        std::map<std::int64_t, sqlite::Statement> cell_stmts;
        std::vector<Change> changes;
        // With 1,200 ids the chunks are 500, 500 and 200. Full chunks share one SQL text and so
        // one cached statement, and the number of bound parameters stays bounded.
        for (std::size_t from = 0; from < ids->size(); from += kChunk) {
            const std::size_t size = std::min(kChunk, ids->size() - from);
            std::string sql = "SELECT id, " + list + " FROM recipients WHERE id IN (";
            for (std::size_t i = 0; i < size; ++i) sql += i ? ",?" : "?";
            sql += ")";
            changes.clear();
            {
                // The block ends the SELECT before the same table is updated.
                auto stmt = doc.conn.cached(sql);
                if (!stmt) return fail(file_error(stmt.error()));
                for (std::size_t i = 0; i < size; ++i)
                    if (auto bound = stmt->bind(static_cast<int>(i + 1), (*ids)[from + i]); !bound)
                        return fail(file_error(bound.error()));
                for (;;) {
                    auto row = stmt->step();
                    if (!row) return fail(file_error(row.error()));
                    if (!*row) break;
                    bool changed = false;
                    for (std::size_t f = 0; f < fields.size(); ++f)
                        if (auto text = new_text(fields[f], stmt->text_view(static_cast<int>(f + 1)))) {
                            changes.push_back({stmt->integer(0), fields[f], std::move(*text)});
                            // A row where the phone and one column change adds 2 to cells and 1 to
                            // rows.
                            ++count.cells;
                            changed = true;
                        }
                    if (changed) ++count.rows;
                }
            }
            if (!apply) continue;
            if (bulk) {
                for (const auto& change : changes) {
                    // The field's position picks its stage; the search succeeds because
                    // change.field was copied from fields.
                    const auto f = static_cast<std::size_t>(
                        std::find(fields.begin(), fields.end(), change.field) - fields.begin());
                    if (auto put = staged(f, change); !put) return put;
                }
                continue;
            }
            for (const auto& change : changes) {
                Result<void> ran;
                if (change.field == kPhone) {
                    auto info = phone::normalize(change.text);
                    ran = phone_stmt->bind_values(change.text, info.msisdn, info.country, std::int64_t{info.valid},
                                                  std::int64_t{info.mobile}, change.id);
                    if (ran) ran = phone_stmt->run();
                } else {
                    auto at = cell_stmts.find(change.field);
                    if (at == cell_stmts.end()) {
                        auto prepared = doc.conn.prepare("UPDATE recipients SET c" + std::to_string(change.field) +
                                                         " = ?1, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
                                                         "'now') WHERE id = ?2");
                        if (!prepared) return fail(file_error(prepared.error()));
                        at = cell_stmts.emplace(change.field, std::move(*prepared)).first;
                    }
                    ran = change.text.empty() ? at->second.bind(1, sqlite::Value()) : at->second.bind(1, change.text);
                    if (ran) ran = at->second.bind(2, change.id);
                    if (ran) ran = at->second.run();
                }
                if (!ran) return fail(file_error(ran.error()));
            }
        }
        // Staged changes are written after the last chunk, so no read sees a row already updated
        // by this call.
        if (bulk) return write_staged();
        return {};
    };
    auto done = body();
    if (done && apply) {
        if (auto committed = doc.conn.exec("COMMIT"); !committed) done = fail(file_error(committed.error()));
    }
    // A transaction is still open here after a count, and may be after an error or a failed
    // commit. The check is needed because SQLite may already have rolled back by itself, and the
    // result is dropped so that the first error is the one returned.
    if (doc.conn.in_transaction()) (void)doc.conn.exec("ROLLBACK");
    if (!done) return Error(done.error());
    return count;
}

}  // namespace tolvix::store
