/*
 * Turns the campaign's filters, quick search and sort into an ordered list of recipient ids, and
 * ids into rows. view_query builds one statement that reads the recipients in id order; SQL
 * applies the filters, while the quick search and the sort keys are handled in C++ as the rows are
 * stepped. refresh_view and set_view store the result in doc.view_row_ids, which resolve_target
 * later returns or orders by without querying again, so that list must be refreshed after rows
 * change. rows_by_ids loads ids in the order it is given, and rows_of_target reduces them to
 * distinct numbers. The selections by rules or by past sendings at the end leave the view alone.
 */
#include "store/view.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/white_space.h"
#include "results/conditions.h"
#include "results/fold.h"
#include "results/status_labels.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/message.h"
#include "store/phone_reason/phone_reason.h"
#include "store/states.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::store {

namespace {

using base::join;

// The key only chooses among expressions built here and is never copied into the SQL. A key that
// matches no current column gives nullopt, and view_query then falls back to id order.
std::optional<std::string> sort_expr(const std::optional<std::string>& sortBy, const std::vector<ColumnRec>& columns) {
    if (!sortBy) return std::nullopt;
    const std::string& key = *sortBy;
    if (key == "phone") return "r.msisdn";
    // The alias s exists only because view_query joins the state query when the sort is by state.
    if (key == "state") return "s.state";
    // The real sending with the highest id decides, and the digits put delivered first, then
    // pending, then failed, then the rest. A recipient with no real sending yields NULL and so
    // ends up among the keyless rows.
    if (key == "status")
        return "(SELECT CASE st.state WHEN 'delivered' THEN '1' WHEN 'pending' THEN '2' WHEN 'failed' THEN '3' ELSE "
               "'4' END FROM statuses st JOIN sendings s5 ON s5.id = st.sending_id WHERE st.token = r.token AND "
               "s5.kind = 'real' ORDER BY s5.id DESC LIMIT 1)";
    if (key == "country") return "r.country";
    // Keys are compared as text, so the number is padded: 2 becomes "02" and sorts before "10",
    // where a bare "2" would sort after it. A row without a highlight gets "99" rather than NULL,
    // so it is a keyed row and moves to the front when the sort is descending.
    if (key == "highlight") return "printf('%02d', COALESCE(r.highlight, 99))";
    if (key == "sent") return std::string(kLastSent);
    for (const auto& column : columns)
        if (key == cell_name(column)) return "r." + cell_name(column);
    return std::nullopt;
}

// Calls on_row with the statement standing on each row in turn. SQLite's column text dies at the
// next step, so a callback must copy whatever it keeps.
template <class F>
Result<void> each_row(sqlite::Statement& stmt, F&& on_row) {
    for (;;) {
        auto row = stmt.step();
        if (!row) return fail(file_error(row.error()));
        if (!*row) return {};
        on_row(stmt);
    }
}

Result<sqlite::Statement> prepare_bound(CampaignDoc& doc, const std::string& sql,
                                        const std::vector<sqlite::Value>& params) {
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    if (auto bound = stmt->bind_all(params); !bound) return fail(file_error(bound.error()));
    return stmt;
}

// ORs all the bytes together: the high bit survives if any byte has it. The empty text counts as
// ASCII.
bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (unsigned char c : text) any |= c;
    return any < 0x80;
}

// Written as one branch-free loop over plain bytes so that the compiler vectorises it.
void lower_ascii(const char* __restrict in, std::size_t n, char* __restrict out) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        // The unsigned subtraction tests both ends of A..Z at once: 'M' gives 12 and gains 32 to
        // become 'm', '[' gives 26 and stays, '@' wraps to a huge value and stays.
        out[i] = static_cast<char>(c + ((static_cast<unsigned>(c - 'A') < 26u) ? 32 : 0));
    }
}

// SQL's instr(haystack, needle) > 0 on text: a match counts at the start or where a character starts.
bool instr_text(std::string_view haystack, std::string_view needle) {
    // A hit on a UTF-8 continuation byte (10xxxxxx) is passed over and the search resumes one byte
    // further.
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1))
        if (at == 0 || (static_cast<unsigned char>(haystack[at]) & 0xC0) != 0x80) return true;
    return false;
}

// The quick search, matched in C++ while the grid query reads the row: the cells joined by char(1) and folded
// as results::fold does, into one buffer kept from row to row. Most cells are ASCII and fold byte by byte in
// place; a row with a cell that is not UTF-8 folds to the empty text, so only its number can match.
class QuickSearch {
public:
    QuickSearch(std::string folded, std::vector<std::string> keys)
        : folded_(std::move(folded)), keys_(std::move(keys)) {}

    // The cells are columns first .. first + count - 1, the msisdn the column after them when there are keys.
    bool matches(sqlite::Statement& row, int first, int count) {
        if (matches_cells(row, first, count)) return true;
        // This test must come before the msisdn is read: without keys the SELECT has no such
        // column.
        if (keys_.empty()) return false;
        const std::string_view msisdn = row.text_view(first + count);
        return std::ranges::any_of(keys_, [&](const std::string& key) { return instr_text(msisdn, key); });
    }

private:
    bool matches_cells(sqlite::Statement& row, int first, int count) {
        joined_.clear();
        for (int i = 0; i < count; ++i) {
            // With cells "ab" and "cd" the buffer holds ab, char(1), cd, so a search for "bc"
            // finds nothing.
            if (i) joined_ += '\x01';
            const std::string_view cell = row.text_view(first + i);
            if (is_ascii(cell)) {
                const std::size_t at = joined_.size();
                joined_.resize(at + cell.size());
                lower_ascii(cell.data(), cell.size(), joined_.data() + at);
            } else {
                if (!base::valid_utf8(cell)) return false;
                joined_ += results::fold(cell);
            }
        }
        return instr_text(joined_, folded_);
    }

    std::string folded_;
    std::vector<std::string> keys_;
    std::string joined_;
};

// Sort keys folded once into one text, each row's key a slice of it with its first eight bytes as a number, so
// most comparisons are one integer comparison and the sort moves small records.
struct SortKey {
    std::uint64_t head;  // the first eight bytes, big-endian, zero-padded
    // An offset and not a view, because the shared text may be reallocated while rows are still
    // being added.
    std::size_t offset;
    std::size_t length;
    std::int64_t id;
};

// "ab" gives 0x6162000000000000, so comparing two heads as integers orders them as their bytes do.
// Equal heads prove nothing about keys longer than eight bytes. The cast to unsigned char keeps
// bytes from 0x80 up from being sign-extended over the rest.
std::uint64_t head_of(std::string_view key) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i)
        head = (head << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return head;
}

// Must fold exactly as results::fold, or ASCII and other keys would not sort together. `text` must
// not point into `out`, which the resize may move.
void append_fold(std::string& out, std::string_view text) {
    if (!is_ascii(text)) {
        out += results::fold(text);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + text.size());
    lower_ascii(text.data(), text.size(), out.data() + at);
}

// The recipients' countries, one index seek each: a number typed in a national form reads differently in each.
Result<std::vector<std::string>> recipient_countries(CampaignDoc& doc) {
    // Each pass asks for the smallest country above the last one found: with BE and FR in the list
    // it yields BE, then FR, then NULL.
    auto stmt = doc.conn.cached("SELECT MIN(country) FROM recipients WHERE country > ?1");
    if (!stmt) return fail(file_error(stmt.error()));
    std::vector<std::string> out;
    std::string after;
    for (;;) {
        auto bound = stmt->bind_values(after);
        if (!bound) return fail(file_error(bound.error()));
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        // MIN answers one row even when nothing is left, so the end shows as a NULL and not as a
        // missing row.
        if (!*row || stmt->is_null(0)) return out;
        after = stmt->text(0);
        // SQLite refuses a new binding on a statement that has been stepped and not reset.
        stmt->reset();
        out.push_back(after);
    }
}

}  // namespace

// Result column 0 is the id, column 1 the sort key or NULL, and a search adds the cells and
// perhaps the msisdn from column 2 on. Everything is read in one pass; only a sorted view keeps
// the keys, and it orders them once the statement has ended.
Result<std::vector<std::int64_t>> view_query(CampaignDoc& doc, const ViewSpec& view) {
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    auto sort = sort_expr(view.sortBy, *columns);
    const bool byState = sort && *view.sortBy == "state";

    const std::string_view typed = i18n::trim_white_space(view.search);
    std::vector<std::string> countries;
    // The countries matter only to a number typed in a national form, so the list is read only
    // when the search or the finder's text looks like one.
    if (phone::national_form(typed) || (view.finder && phone::national_form(i18n::trim_white_space(view.finder->text)))) {
        auto listed = recipient_countries(doc);
        if (!listed) return Error(listed.error());
        countries = std::move(*listed);
    }
    std::optional<QuickSearch> search;
    constexpr int kFirstCell = 2;
    // One more than the user columns, for the phone, which comes first. With three user columns
    // the cells are columns 2 to 5 and the msisdn is column 6.
    const int cellCount = static_cast<int>(columns->size()) + 1;
    std::string sql = "SELECT r.id, " + sort.value_or("NULL");
    // Folding builds its table on first use, a cost that only a search should pay.
    if (std::string folded = typed.empty() ? std::string() : results::fold(typed); !folded.empty()) {
        // One read of the row's cells matched here costs a fraction of a SQL function joining and folding
        // them for every row; char(1) between the cells keeps a match from spanning two of them.
        // A NULL cell reads as the empty text, as COALESCE(cell, '') gave it.
        sql += ", r.phone";
        // The order and number of these columns must agree with kFirstCell and cellCount, by which
        // QuickSearch finds them.
        for (const auto& column : *columns) sql += ", r." + cell_name(column);
        auto keys = phone::search_keys(typed, countries);
        if (!keys.empty()) sql += ", r.msisdn";
        search.emplace(std::move(folded), std::move(keys));
    }
    sql += " FROM recipients r";
    // Whatever names s needs this join: the state filter, the sort by state and a finder with
    // states.
    if (view.state || byState || (view.finder && !view.finder->states.empty()))
        sql += " JOIN (" + std::string(kStateQuery) + ") s ON s.id = r.id";

    std::vector<std::string> conditions;
    std::vector<sqlite::Value> params;
    // The number is taken after the push, so the first value is ?1. filter_sql appends to the same
    // vectors, so conditions and values must keep growing together.
    auto param = [&](sqlite::Value v) {
        params.push_back(std::move(v));
        return "?" + std::to_string(params.size());
    };
    if (view.state) conditions.push_back("s.state = " + param(*view.state));
    if (view.highlight) conditions.push_back("r.highlight = " + param(*view.highlight));
    if (view.finder)
        if (auto added = results::filter_sql(*view.finder, *columns, recipient_sql(), conditions, params, countries);
            !added)
            return Error(added.error());
    if (!conditions.empty()) sql += " WHERE " + join(conditions, " AND ");
    // This is the final order of an unsorted view, and also the order of the keyless rows at the
    // end of a sorted one.
    sql += " ORDER BY r.id";

    auto stmt = prepare_bound(doc, sql, params);
    if (!stmt) return Error(stmt.error());

    std::vector<std::int64_t> ids;
    // A search that is blank, or that folds to nothing, leaves `search` unset and shows every row
    // the conditions let through. It reads the current row, so it must run before the next step.
    auto shown = [&](sqlite::Statement& s) { return !search || search->matches(s, kFirstCell, cellCount); };
    if (!sort) {
        auto done = each_row(*stmt, [&](sqlite::Statement& s) {
            if (shown(s)) ids.push_back(s.integer(0));
        });
        if (!done) return Error(done.error());
        return ids;
    }

    std::unordered_map<std::string, std::string> labels;
    std::string texts;
    std::vector<SortKey> keyed;
    std::vector<std::int64_t> keyless;
    auto done = each_row(*stmt, [&](sqlite::Statement& s) {
        if (!shown(s)) return;
        const std::int64_t id = s.integer(0);
        if (s.is_null(1)) {
            keyless.push_back(id);
            return;
        }
        // Read in place: a copy of every row's key would be a second allocation per row of a large list.
        std::string_view value = s.text_view(1);
        if (byState) {
            std::string state(value);
            // One label lookup per distinct state, not per row. `value` may point into the map
            // because unordered_map keeps its elements in place when it grows.
            auto hit = labels.find(state);
            if (hit == labels.end()) hit = labels.emplace(state, results::status_label(state)).first;
            // The sort follows the label and not the stored state code.
            value = hit->second;
        }
        std::string_view trimmed = i18n::trim_white_space(value);
        // A blank key counts as no key, just like NULL.
        if (trimmed.empty()) {
            keyless.push_back(id);
            return;
        }
        const std::size_t offset = texts.size();
        append_fold(texts, trimmed);
        // Measured after the append, since folding may change the number of bytes. If the text
        // already holds 10 bytes, "Paris" gives offset 10 and length 5.
        const std::size_t length = texts.size() - offset;
        keyed.push_back({head_of(std::string_view(texts).substr(offset, length)), offset, length, id});
    });
    if (!done) return Error(done.error());
    // Taken only now that the last key has been appended; an earlier view could dangle after a
    // reallocation.
    const std::string_view all = texts;
    // Byte order of the keys, the shorter first when one begins the other; equal keys by id in both directions.
    auto compare = [&](const SortKey& a, const SortKey& b) {
        // "martin" and "martinez" already differ in the head, a zero against 'e' at the seventh
        // byte. Only keys with the same first eight bytes need the full comparison, which also
        // orders bytes as unsigned.
        if (a.head != b.head) return a.head < b.head ? -1 : 1;
        return all.substr(a.offset, a.length).compare(all.substr(b.offset, b.length));
    };
    if (view.sortAsc) {
        std::sort(keyed.begin(), keyed.end(), [&](const SortKey& a, const SortKey& b) {
            if (int c = compare(a, b); c != 0) return c < 0;
            return a.id < b.id;
        });
    } else {
        std::sort(keyed.begin(), keyed.end(), [&](const SortKey& a, const SortKey& b) {
            if (int c = compare(a, b); c != 0) return c > 0;
            return a.id < b.id;
        });
    }
    ids.reserve(keyed.size() + keyless.size());
    for (const auto& k : keyed) ids.push_back(k.id);
    // Rows without a key come last in both directions, in id order.
    ids.insert(ids.end(), keyless.begin(), keyless.end());
    return ids;
}

// When the query fails, the rows shown before stay as they were.
Result<void> refresh_view(CampaignDoc& doc) {
    auto ids = view_query(doc, doc.view);
    if (!ids) return Error(ids.error());
    doc.view_row_ids = std::move(*ids);
    return {};
}

// A sort hides no row but still gives false: true means every recipient in id order. The search is
// trimmed as in view_query, so spaces alone count as no search.
bool shows_every_row(const ViewSpec& view) {
    return !view.state && !view.highlight && !view.sortBy && !view.finder && i18n::trim_white_space(view.search).empty();
}

Result<std::uint64_t> set_view(CampaignDoc& doc, const ViewSpec& view) {
    // The query runs before anything is replaced: a refused spec kept in the campaign would make every later
    // refresh of the view fail.
    auto ids = view_query(doc, view);
    if (!ids) return Error(ids.error());
    // save_grid reads doc.view, so the new view must be in place before the call. If saving fails
    // the old one goes back, and it still matches view_row_ids, which has not been touched yet.
    ViewSpec previous = std::exchange(doc.view, view);
    if (auto saved = save_grid(doc); !saved) {
        doc.view = std::move(previous);
        return Error(saved.error());
    }
    doc.view_row_ids = std::move(*ids);
    return doc.view_row_ids.size();
}

Result<void> save_grid(CampaignDoc& doc) {
    // Only the sort is stored; the search and the filters are not.
    records::Json grid = {{"sortBy", doc.view.sortBy ? records::Json(*doc.view.sortBy) : records::Json(nullptr)},
                          {"sortAsc", doc.view.sortAsc}};
    if (!doc.view.sortBy) {
        // A campaign that was never sorted gets no setting.
        auto stored = get_setting(doc, "grid");
        if (!stored) return Error(stored.error());
        // When a setting exists the function goes on and writes a null sortBy over it, which
        // clears the sort stored earlier.
        if (!*stored) return {};
    }
    return set_setting(doc, "grid", grid);
}

Result<std::vector<std::int64_t>> resolve_target(CampaignDoc& doc, const Target& target) {
    // The list as last computed, not a new query.
    if (std::holds_alternative<TargetView>(target)) return doc.view_row_ids;
    if (std::holds_alternative<TargetAll>(target)) {
        // Only the sort is carried over, so the filters and the search of the view do not narrow
        // this target.
        ViewSpec all;
        all.sortBy = doc.view.sortBy;
        all.sortAsc = doc.view.sortAsc;
        return view_query(doc, all);
    }
    const auto& ids = std::get<TargetIds>(target).ids;
    // Nothing to order or deduplicate. Ids are not checked against the table here, nor below.
    if (ids.size() < 2) return ids;
    std::unordered_map<std::int64_t, std::size_t> position;
    position.reserve(doc.view_row_ids.size());
    for (std::size_t i = 0; i < doc.view_row_ids.size(); ++i) position.emplace(doc.view_row_ids[i], i);
    std::vector<std::int64_t> out(ids);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    // Ids in the view come first, in its order, then the others by ascending id. With a view of 7,
    // 3, 9, the ids 9, 4, 3, 9, 1 come out as 3, 9, 1, 4.
    std::stable_sort(out.begin(), out.end(), [&](std::int64_t a, std::int64_t b) {
        auto pa = position.find(a), pb = position.find(b);
        const bool ina = pa != position.end(), inb = pb != position.end();
        if (ina != inb) return ina;
        if (ina) return pa->second < pb->second;
        return a < b;
    });
    return out;
}

// Unlike resolve_target, listed ids keep the caller's order and only later repeats go: 9, 4, 9
// gives 9, 4. The other kinds of target are resolved as usual.
Result<std::vector<std::int64_t>> target_ids_as_given(CampaignDoc& doc, const Target& target) {
    const auto* listed = std::get_if<TargetIds>(&target);
    if (!listed) return resolve_target(doc, target);
    std::vector<std::int64_t> out;
    out.reserve(listed->ids.size());
    std::unordered_set<std::int64_t> seen;
    seen.reserve(listed->ids.size());
    for (std::int64_t id : listed->ids)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

// The result follows the order of `ids` but may be shorter: an id without a row is skipped and a
// repeated id appears once, at its first place. Callers must not pair the two lists by index.
Result<std::vector<RecipientRow>> rows_by_ids(CampaignDoc& doc, const std::vector<std::int64_t>& ids, RowParts parts) {
    if (ids.empty()) return std::vector<RecipientRow>{};
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    // A part not asked for is replaced by a constant, so the column numbers read below stay the
    // same and the user columns start at 8.
    std::string head = "SELECT r.id, r.phone, " + (parts.state ? std::string(kRowStateExpr) : std::string("''")) +
                       ", r.highlight, r.msisdn, " + (parts.sent ? std::string(kLastSent) : std::string("NULL")) + ", " +
                       (parts.sent ? "r.sent_marked_at" : "NULL") + ", r.country";
    for (const auto& column : *columns) head += ", COALESCE(r." + cell_name(column) + ", '')";
    head += " FROM recipients r WHERE r.id IN (";
    std::unordered_map<std::int64_t, RecipientRow> found;
    // One parameter per id, and SQLite caps a statement's parameters: long lists go by chunks.
    constexpr std::size_t kChunk = 1000;
    for (std::size_t from = 0; from < ids.size(); from += kChunk) {
        const std::size_t to = std::min(ids.size(), from + kChunk);
        std::string sql = head;
        std::vector<sqlite::Value> params;
        params.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) {
            sql += i > from ? ", ?" : "?";
            params.emplace_back(ids[i]);
        }
        sql += ")";
        auto stmt = prepare_bound(doc, sql, params);
        if (!stmt) return Error(stmt.error());
        auto done = each_row(*stmt, [&](sqlite::Statement& s) {
            RecipientRow row;
            row.id = s.integer(0);
            row.phone = s.text(1);
            row.state = s.text(2);
            row.highlight = s.optional_integer(3);
            row.msisdn = s.text(4);
            row.sentAt = s.optional_text(5);
            row.sentMarkedAt = s.optional_text(6);
            row.country = s.text(7);
            // When the state was not asked for it is empty, so no reason is worked out either.
            if (row.state == "invalid") row.problem = phone::invalid_reason(row.phone);
            for (std::size_t c = 0; c < columns->size(); ++c) row.values.push_back(s.text(static_cast<int>(8 + c)));
            // The statement has no ORDER BY, so rows are gathered by id first and put in the
            // caller's order afterwards.
            found.emplace(row.id, std::move(row));
        });
        if (!done) return Error(done.error());
    }
    std::vector<RecipientRow> out;
    out.reserve(found.size());
    for (auto id : ids) {
        auto hit = found.find(id);
        if (hit == found.end()) continue;
        out.push_back(std::move(hit->second));
        // Its row has been moved from; erasing it makes a repeat of the id find nothing instead of
        // an emptied row.
        found.erase(hit);
    }
    return out;
}

// Returns the msisdns, not the ids, each once and in the order of the target. Invalid recipients
// and those without a number are left out.
Result<std::vector<std::string>> rows_of_target(CampaignDoc& doc, const Target& target) {
    auto ids = resolve_target(doc, target);
    if (!ids) return Error(ids.error());
    constexpr std::size_t kChunk = 1000;
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // Going by chunks keeps at most kChunk full rows in memory at a time.
    for (std::size_t from = 0; from < ids->size(); from += kChunk) {
        std::vector<std::int64_t> chunk(ids->begin() + static_cast<std::ptrdiff_t>(from),
                                        ids->begin() + static_cast<std::ptrdiff_t>(std::min(ids->size(), from + kChunk)));
        auto rows = rows_by_ids(doc, chunk);
        if (!rows) return Error(rows.error());
        for (auto& row : *rows) {
            if (row.state == "invalid" || row.msisdn.empty()) continue;
            // insert copies the number into `seen` before it is moved out of the row, so the order
            // of the two matters.
            if (seen.insert(row.msisdn).second) out.push_back(std::move(row.msisdn));
        }
    }
    return out;
}

Result<std::set<std::int64_t>> select_ids(CampaignDoc& doc, const std::vector<Rule>& rules, bool any,
                                          std::optional<std::int64_t> only) {
    auto ids = select_id_list(doc, rules, any, only);
    if (!ids) return Error(ids.error());
    return std::set<std::int64_t>(ids->begin(), ids->end());
}

// With neither rules that add a condition nor `only`, every recipient is returned, in id order.
// The finder carries rules and no states, so the join on s that view_query may add is not made
// here.
Result<std::vector<std::int64_t>> select_id_list(CampaignDoc& doc, const std::vector<Rule>& rules, bool any,
                                                 std::optional<std::int64_t> only) {
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    Finder finder;
    finder.rules = rules;
    finder.any = any;
    std::vector<std::string> conditions;
    std::vector<sqlite::Value> params;
    if (auto added = results::filter_sql(finder, *columns, recipient_sql(), conditions, params); !added) return Error(added.error());
    if (only) {
        // Numbered after the values filter_sql added: if the rules used two, this one is ?3.
        params.emplace_back(*only);
        conditions.push_back("r.id = ?" + std::to_string(params.size()));
    }
    std::string sql = "SELECT r.id FROM recipients r";
    if (!conditions.empty()) sql += " WHERE " + join(conditions, " AND ");
    sql += " ORDER BY r.id";
    auto stmt = prepare_bound(doc, sql, params);
    if (!stmt) return Error(stmt.error());
    std::vector<std::int64_t> out;
    if (auto done = each_row(*stmt, [&](sqlite::Statement& s) { out.push_back(s.integer(0)); }); !done)
        return Error(done.error());
    return out;
}

Result<std::set<std::int64_t>> ids_where(CampaignDoc& doc) {
    auto stmt = prepare_bound(doc, "SELECT r.id FROM recipients r WHERE " + std::string(kAlreadySent), {});
    if (!stmt) return Error(stmt.error());
    std::set<std::int64_t> out;
    if (auto done = each_row(*stmt, [&](sqlite::Statement& s) { out.insert(s.integer(0)); }); !done)
        return Error(done.error());
    return out;
}

// Applies the same condition as ids_where but lets SQL count, so no ids are built.
Result<std::int64_t> count_where(CampaignDoc& doc) {
    auto stmt = prepare_bound(doc, "SELECT COUNT(*) FROM recipients r WHERE " + std::string(kAlreadySent), {});
    if (!stmt) return Error(stmt.error());
    std::int64_t n = 0;
    // COUNT(*) without grouping gives exactly one row, so the callback sets n once.
    if (auto done = each_row(*stmt, [&](sqlite::Statement& s) { n = s.integer(0); }); !done) return Error(done.error());
    return n;
}

}  // namespace tolvix::store
