/*
 * Carries out changes to recipient rows as SQL on the campaign's SQLite connection and keeps
 * doc.view_row_ids, the ids in the current view, in step with them. Functions given a Target first
 * turn it into ids, then run a statement bound again for each id, or once with the ids as one JSON
 * array, and pass the first error back in a Result. Insertion goes through RowWriter instead,
 * which numbers the rows and commits them. The id list is touched only after the database work has
 * succeeded, so a failed insertion, copy or deletion leaves it as it was.
 */
#include "store/rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/row_writer.h"
#include "store/states.h"
#include "store/token.h"
#include "store/transaction.h"
#include "store/undo/undo.h"
#include "store/view.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::store {

namespace {

// SQL text to splice into a statement, not a value to bind: bound, it would be stored as these
// very characters. SQLite evaluates it to UTC time with milliseconds, in a fixed width, so that
// comparing the texts compares the times.
constexpr std::string_view kNow = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";

// An empty text is stored as NULL, so that an empty cell has one form in the table. The IS NOT
// test of set_cell counts on it to see that clearing an already empty cell changes nothing.
sqlite::Value cell_value(const std::string& value) {
    if (value.empty()) return std::monostate{};
    return value;
}

Result<sqlite::Statement> prepare(CampaignDoc& doc, const std::string& sql) {
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    return stmt;
}

// Chosen over the template for a value that is already a sqlite::Value, which is then passed on by
// reference rather than copied.
const sqlite::Value& as_value(const sqlite::Value& v) { return v; }
template <class T>
sqlite::Value as_value(const T& v) {
    return sqlite::Value(v);
}

// Binds, runs and returns the rows the statement changed.
template <class... V>
Result<std::uint64_t> run_counted(CampaignDoc& doc, sqlite::Statement& stmt, const V&... values) {
    // The fold binds from left to right, the first argument to ?1, the second to ?2 and so on.
    // After a failed bind the remaining ones are skipped and that first error is kept.
    int index = 0;
    Result<void> bound;
    ((bound = bound ? stmt.bind(++index, as_value(values)) : bound), ...);
    if (!bound) return fail(file_error(bound.error()));
    if (auto ran = stmt.run(); !ran) return fail(file_error(ran.error()));
    // SQLite keeps this count per connection and for the latest finished INSERT, UPDATE or DELETE,
    // so it has to be read before anything else runs there. Rows changed by triggers are not in
    // it.
    return static_cast<std::uint64_t>(sqlite3_changes64(doc.conn.raw()));
}

// One statement executed once per id, inside one transaction; the changed rows summed.
Result<std::uint64_t> for_each_id(CampaignDoc& doc, const std::string& sql, const std::vector<std::int64_t>& ids) {
    std::uint64_t total = 0;
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = prepare(doc, sql);
        if (!stmt) return Error(stmt.error());
        for (std::int64_t id : ids) {
            auto changed = run_counted(doc, *stmt, id);
            if (!changed) return Error(changed.error());
            total += *changed;
        }
        return {};
    });
    // The sum means something only once the transaction has gone through, so a failure drops it
    // and returns the error alone.
    if (!done) return Error(done.error());
    return total;
}

struct Normalised {
    std::string phone;
    phone::PhoneInfo info;
};

// The trimmed text is stored first and the number is read from it, so the phone kept in the row
// and the msisdn, country and flags derived from it come from the same characters.
Normalised normalise(std::string_view typed) {
    Normalised out{std::string(i18n::trim_white_space(typed)), {}};
    out.info = phone::normalize(out.phone);
    return out;
}

}  // namespace

// Rows name their cells by column id while the writer wants them by position, hence the map. With
// columns of ids 4 and 9, position is {4: 0, 9: 1}, and a row holding only a value for 9 is handed
// over as {none, value}. Any early return destroys the writer before close, which aborts the whole
// insertion.
Result<std::vector<std::int64_t>> insert_recipients(CampaignDoc& doc, const std::vector<RowIn>& rows,
                                                    const std::optional<std::string>& source) {
    auto writer = RowWriter::open(doc, source, rows.size());
    if (!writer) return Error(std::move(writer.error()));
    const auto& columns = writer->columns();
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t k = 0; k < columns.size(); ++k) position[columns[k].id] = k;
    // These are views into the strings of `rows`, which outlives the writer, so no cell text is
    // copied here.
    std::vector<std::optional<std::string_view>> cells(columns.size());
    for (const auto& row : rows) {
        // The buffer is shared by all the rows: without this, a column missing from a row would
        // take the text of the row before. Values for a column the writer does not list are left
        // out.
        std::fill(cells.begin(), cells.end(), std::nullopt);
        for (const auto& [column, text] : row.values)
            if (auto at = position.find(column); at != position.end()) cells[at->second] = text;
        if (auto added = writer->add(row.phone, cells); !added) return Error(std::move(added.error()));
    }
    auto runs = writer->close();
    if (!runs) return Error(std::move(runs.error()));
    std::vector<std::int64_t> ids;
    // Runs include both ends and follow the order of the rows: {5, 7} and {12, 12} unfold to 5, 6,
    // 7, 12, so the id at index k belongs to rows[k].
    ids.reserve(rows.size());
    for (auto [first, last] : *runs)
        for (std::int64_t id = first; id <= last; ++id) ids.push_back(id);
    doc.view_row_ids.insert(doc.view_row_ids.end(), ids.begin(), ids.end());
    return ids;
}

Result<void> update_row(CampaignDoc& doc, std::int64_t id, const Field& field, const std::string& value) {
    Result<std::uint64_t> changed = 0;
    if (std::holds_alternative<FieldPhone>(field)) {
        // The phone and the four columns derived from it are written by one statement, so a row
        // cannot show a new number beside the country or validity of the old one.
        auto stmt = doc.conn.cached(
            "UPDATE recipients SET phone = ?1, msisdn = ?2, country = ?3, number_ok = ?4, mobile = ?5, updated_at = "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?6");
        if (!stmt) return fail(file_error(stmt.error()));
        auto number = normalise(value);
        changed = run_counted(doc, *stmt, number.phone, number.info.msisdn, number.info.country,
                              std::int64_t{number.info.valid}, std::int64_t{number.info.mobile}, id);
    } else {
        // SQLite binds values, not column names, so the name has to become part of the SQL text.
        // It is taken from the column record that find_column returns, not from the caller.
        auto column = find_column(doc, std::get<FieldColumn>(field).id);
        if (!column) return Error(column.error());
        auto stmt = prepare(doc, "UPDATE recipients SET " + cell_name(*column) + " = ?1, updated_at = " +
                                     std::string(kNow) + " WHERE id = ?2");
        if (!stmt) return Error(stmt.error());
        changed = run_counted(doc, *stmt, cell_value(value), id);
    }
    if (!changed) return Error(changed.error());
    // The statements above filter on the id alone, and SQLite also counts a row rewritten with the
    // value it already had. Zero therefore means that the row is gone, not that the edit changed
    // nothing.
    if (*changed == 0) return fail(i18n::say("Ce destinataire n'existe plus."));
    return {};
}

Result<std::uint64_t> set_cell(CampaignDoc& doc, const Target& target, std::int64_t column_id, const std::string& value) {
    auto column = find_column(doc, column_id);
    if (!column) return Error(column.error());
    auto ids = resolve_target(doc, target);
    if (!ids) return Error(ids.error());
    const std::string c = cell_name(*column);
    std::uint64_t total = 0;
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        // IS NOT compares NULL like any other value, where <> would match no row as soon as one
        // side is NULL. Setting "A" on cells holding "A", NULL and "B" changes two rows and
        // returns 2; the first keeps its updated_at.
        auto stmt = prepare(doc, "UPDATE recipients SET " + c + " = ?1, updated_at = " + std::string(kNow) +
                                     " WHERE id = ?2 AND " + c + " IS NOT ?1");
        if (!stmt) return Error(stmt.error());
        for (std::int64_t id : *ids) {
            auto changed = run_counted(doc, *stmt, cell_value(value), id);
            if (!changed) return Error(changed.error());
            total += *changed;
        }
        return {};
    });
    if (!done) return Error(done.error());
    return total;
}

namespace {

// Whether these ids are every row of the list, each once: cheap to refuse for a selection that misses the
// first or the last row, a scan of the ids otherwise.
Result<bool> every_row(CampaignDoc& doc, std::vector<std::int64_t> ids) {
    // An empty selection is never the whole list, not even when the table is empty too.
    if (ids.empty()) return false;
    std::sort(ids.begin(), ids.end());
    // The walk below pairs one id with one row, so a repeated id would put it out of step.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto span = doc.conn.cached("SELECT min(id), max(id) FROM recipients");
    if (!span) return fail(file_error(span.error()));
    auto row = span->step();
    if (!row) return fail(file_error(row.error()));
    // On an empty table min and max still return one row, of NULLs, hence the test before the
    // integers are read.
    const bool same_span = *row && !span->is_null(0) && span->integer(0) == ids.front() && span->integer(1) == ids.back();
    span->reset();
    if (!same_span) return false;
    auto all = prepare(doc, "SELECT id FROM recipients ORDER BY id");
    if (!all) return Error(all.error());
    // Both sides are in ascending order, so the first difference settles it. With rows 1, 2, 4 and
    // ids 1, 3, 4 the ends agree, but the second step reads 2 against 3 and the answer is no.
    for (std::int64_t id : ids) {
        auto next = all->step();
        if (!next) return fail(file_error(next.error()));
        if (!*next || all->integer(0) != id) return false;
    }
    auto after = all->step();
    if (!after) return fail(file_error(after.error()));
    return !*after;
}

}  // namespace

Result<std::uint64_t> delete_rows(CampaignDoc& doc, const Target& target) {
    std::optional<std::vector<std::int64_t>> listed;
    if (!std::holds_alternative<TargetAll>(target)) {
        auto ids = resolve_target(doc, target);
        if (!ids) return Error(ids.error());
        listed = std::move(*ids);
    }
    // TargetAll is the whole list by definition, so its ids are not even read at this point.
    auto whole = listed ? every_row(doc, *listed) : Result<bool>(true);
    if (!whole) return Error(whole.error());
    if (*whole) {
        std::optional<std::uint64_t> gone;
        auto done = in_transaction(doc.conn, [&]() -> Result<void> {
            auto deleted = undo::delete_every_row(doc);
            if (!deleted) return Error(deleted.error());
            gone = *deleted;
            return {};
        });
        if (!done) return Error(done.error());
        // When delete_every_row gives no count, `gone` stays empty and control goes on to the
        // deletion by id below.
        if (gone) {
            doc.view_row_ids.clear();
            return *gone;
        }
    }
    // For a target of all rows, the ids are needed only now that the quick way has not been taken.
    auto ids = listed ? Result<std::vector<std::int64_t>>(std::move(*listed)) : resolve_target(doc, target);
    if (!ids) return Error(ids.error());
    // One statement for all the rows: a statement that fires the undo trigger costs many times its row's
    // deletion to start.
    std::string list = "[";
    for (std::int64_t id : *ids) {
        if (list.size() > 1) list += ',';
        list += std::to_string(id);
    }
    // The ids 3 and 7 give "[3,7]", bound as a single value whatever their number. No id gives
    // "[]", which json_each expands to no row, so nothing is deleted.
    list += ']';
    BulkCounts counts(doc, ids->size());
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = prepare(doc, "DELETE FROM recipients WHERE id IN (SELECT value FROM json_each(?1))");
        if (!stmt) return Error(stmt.error());
        if (auto ran = run_counted(doc, *stmt, list); !ran) return Error(ran.error());
        return {};
    });
    if (!done) return Error(done.error());
    // The set drops repeated ids and keeps the pass over the view linear. Its size is the result:
    // the distinct ids of the target, not the rows reported by the statement.
    std::unordered_set<std::int64_t> gone(ids->begin(), ids->end());
    std::erase_if(doc.view_row_ids, [&](std::int64_t id) { return gone.contains(id); });
    return gone.size();
}

Result<std::vector<std::int64_t>> duplicate_rows(CampaignDoc& doc, const Target& target) {
    auto ids = resolve_target(doc, target);
    if (!ids) return Error(ids.error());
    auto columns = list_columns(doc);
    if (!columns) return Error(columns.error());
    // The same text ends both the INSERT list and the SELECT list, so each user column is copied
    // into itself. Columns in neither list, the block and sent marks among them, start as NULL in
    // the copy.
    std::string suffix;
    for (const auto& column : *columns) suffix += ", " + cell_name(column);
    const std::string sql =
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, highlight, source, created_at, "
        "updated_at" + suffix + ") SELECT ?1, phone, msisdn, country, number_ok, mobile, highlight, source, " +
        std::string(kNow) + ", " + std::string(kNow) + suffix + " FROM recipients WHERE id = ?2";
    std::vector<std::int64_t> copies;
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = prepare(doc, sql);
        if (!stmt) return Error(stmt.error());
        for (std::int64_t id : *ids) {
            // The token column is UNIQUE, so each copy needs a new one.
            auto inserted = run_counted(doc, *stmt, new_token(), id);
            if (!inserted) return Error(inserted.error());
            // An id whose row is gone inserts nothing, and last_insert_rowid would then still give
            // the id of an earlier insertion, hence the test on the count.
            if (*inserted == 1) copies.push_back(sqlite3_last_insert_rowid(doc.conn.raw()));
        }
        return {};
    });
    if (!done) return Error(done.error());
    doc.view_row_ids.insert(doc.view_row_ids.end(), copies.begin(), copies.end());
    return copies;
}

Result<std::uint64_t> highlight_rows(CampaignDoc& doc, const Target& target, std::optional<std::int64_t> code) {
    // The same range as the CHECK on the highlight column, tested first so that a bad code gets a
    // clear message before anything is written. No code at all is valid and clears the highlight.
    if (code && (*code < 1 || *code > 10)) return fail(i18n::say("Couleur de surlignage inconnue."));
    auto ids = resolve_target(doc, target);
    if (!ids) return Error(ids.error());
    auto done = in_transaction(doc.conn, [&]() -> Result<void> {
        auto stmt = prepare(doc, "UPDATE recipients SET highlight = ?1 WHERE id = ?2");
        if (!stmt) return Error(stmt.error());
        const sqlite::Value colour = code ? sqlite::Value(*code) : sqlite::Value();
        for (std::int64_t id : *ids)
            if (auto ran = run_counted(doc, *stmt, colour, id); !ran) return Error(ran.error());
        return {};
    });
    if (!done) return Error(done.error());
    return ids->size();
}

Result<std::uint64_t> set_sent_marks(CampaignDoc& doc, const Target& target, bool sent) {
    auto ids = resolve_target(doc, target);
    if (!ids) return Error(ids.error());
    const std::string now(kNow);
    // Each way touches only the rows whose state differs, so the sum returned counts real changes.
    // Unmarking also stores the highest sending id of the moment in sent_reset: 7 when the latest
    // sending is 7, 0 when there is none.
    const std::string sql =
        sent ? "UPDATE recipients AS r SET sent_marked_at = " + now + ", updated_at = " + now +
                   " WHERE r.id = ?1 AND NOT " + std::string(kAlreadySent)
             : "UPDATE recipients AS r SET sent_marked_at = NULL, sent_reset = (SELECT COALESCE(MAX(id), 0) FROM "
               "sendings), updated_at = " + now + " WHERE r.id = ?1 AND " + std::string(kAlreadySent);
    return for_each_id(doc, sql, *ids);
}

// The tokens as one JSON array bound to one statement: a request's thousand recipients cost one search each
// through the token index, not one statement each.
static std::string token_array(const std::vector<std::string>& tokens) {
    // The replace handler puts U+FFFD in the place of invalid UTF-8, where the default one would
    // throw.
    return nlohmann::json(tokens).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The send's marks are no step of the history: written without an undo entry per row.
Result<std::uint64_t> mark_tokens_sent(CampaignDoc& doc, const std::vector<std::string>& tokens) {
    const std::string now(kNow);
    // IN matches a row once even if its token is listed twice, and a token without a row is passed
    // over.
    const std::string sql = "UPDATE recipients AS r SET sent_marked_at = " + now + ", updated_at = " + now +
                            " WHERE r.token IN (SELECT value FROM json_each(?1)) AND NOT " + std::string(kAlreadySent);
    return undo::unlogged_update(doc, [&]() -> Result<std::uint64_t> {
        auto stmt = prepare(doc, sql);
        if (!stmt) return Error(stmt.error());
        return run_counted(doc, *stmt, token_array(tokens));
    });
}

// A send's request (a thousand recipients) in one statement: a statement that fires a trigger inside a
// savepoint costs many times its row. Six values a row stay far below SQLite's limit of bound values.
constexpr std::size_t kResultsPerStatement = 1000;

Result<void> insert_sending_recipients(CampaignDoc& doc, std::int64_t sending, const std::vector<SendingResult>& results) {
    BulkCounts counts(doc, results.size());
    // ?1 is the sending, shared by all the rows, and each bare ? takes the next number: ?2 to ?6
    // for the first row, ?7 to ?11 for the second. OR IGNORE keeps the result already recorded for
    // a token of this sending, and also passes over a row that breaks a NOT NULL or CHECK rule.
    auto statement = [&](std::size_t rows) {
        std::string sql = "INSERT OR IGNORE INTO sending_recipients (sending_id, token, phone, result, reason, cost) VALUES ";
        for (std::size_t r = 0; r < rows; ++r) sql += r == 0 ? "(?1, ?, ?, ?, ?, ?)" : ", (?1, ?, ?, ?, ?, ?)";
        return sql;
    };
    return in_transaction(doc.conn, [&]() -> Result<void> {
        std::vector<sqlite::Value> values;
        // 2500 results go out as 1000, 1000 and 500 rows. Full chunks have the same SQL text, so
        // the statement cache can serve them again; an empty list runs nothing.
        for (std::size_t from = 0; from < results.size(); from += kResultsPerStatement) {
            const std::size_t to = std::min(results.size(), from + kResultsPerStatement);
            auto stmt = doc.conn.cached(statement(to - from));
            if (!stmt) return fail(file_error(stmt.error()));
            values.clear();
            // The order here must follow the placeholders: the sending once, then five values per
            // row in the order of the column list.
            values.emplace_back(sending);
            for (std::size_t i = from; i < to; ++i) {
                const auto& r = results[i];
                values.emplace_back(r.token);
                values.emplace_back(r.phone);
                values.emplace_back(r.result);
                values.push_back(r.reason ? sqlite::Value(*r.reason) : sqlite::Value());
                values.push_back(r.cost ? sqlite::Value(*r.cost) : sqlite::Value());
            }
            if (auto bound = stmt->bind_all(values); !bound) return fail(file_error(bound.error()));
            if (auto ran = stmt->run(); !ran) return fail(file_error(ran.error()));
        }
        return {};
    });
}

Result<std::vector<std::string>> token_of(CampaignDoc& doc, const std::vector<std::int64_t>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) {
        auto stmt = doc.conn.cached("SELECT token FROM recipients WHERE id = ?1");
        if (!stmt) return fail(file_error(stmt.error()));
        if (auto bound = stmt->bind(1, id); !bound) return fail(file_error(bound.error()));
        auto row = stmt->step();
        if (!row) return fail(file_error(row.error()));
        // A missing row gives an empty string rather than being skipped, so the result keeps one
        // entry per id, at the same index.
        out.push_back(*row ? stmt->text(0) : std::string());
    }
    return out;
}

Result<std::uint64_t> delete_rows_in_state(CampaignDoc& doc, const std::string& state) {
    auto stmt = prepare(doc, "DELETE FROM recipients WHERE id IN (SELECT id FROM (" + std::string(kStateQuery) +
                                 ") WHERE state = ?1)");
    if (!stmt) return Error(stmt.error());
    auto deleted = run_counted(doc, *stmt, state);
    if (!deleted) return Error(deleted.error());
    // The deletion reports how many rows went but not which ones, so the view is queried again
    // instead of being filtered as in delete_rows.
    auto ids = view_query(doc, doc.view);
    if (!ids) return Error(ids.error());
    doc.view_row_ids = std::move(*ids);
    return *deleted;
}

}  // namespace tolvix::store
