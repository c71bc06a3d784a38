// The undo log, temp.undolog, holds one inverse statement per changed row, seq ascending; the triggers append
// them and nothing else writes there but the bulk insertion's ranged deletions. A deleted row is logged as
// "RESTORE <id>" and its values are kept in temp.undorows under the entry's seq as rowid, with the columns of
// recipients in their order: copying the values costs far less than quoting them into an INSERT text. Every
// statement that drops log entries drops their kept rows too.
//
// last_seq: every log entry at or below it belongs to a step or has been dropped; the entries above it are the
//   changes made since, not yet given to any step.
//
// pending_label: set from begin_step to the next commit_step. While it is set the entries above last_seq are
//   that step's; commit_step pushes them as (last_seq, newest] under the label, and the redo stack goes. When
//   it is not set, entries above last_seq are a change outside any step: the next commit ends the history.
//
// saved_depth: the depth of the undo stack at which the rows are as last saved, or none when no depth is (the
//   saved point was dropped with the oldest step, or a new step came after undoing past it). Undo or redo back
//   to that depth marks the campaign saved again.
//
// The history (both stacks, saved_depth and the log) ends when the triggers are installed (opening, a column
// added or deleted), and when a change outside any step is committed. The stacks keep at most kMaxSteps steps.
#include "store/undo.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "i18n/i18n.h"
#include "store/connection.h"
#include "store/transaction.h"
#include "store/view.h"

namespace tolvix::undo {

namespace {

constexpr std::size_t kMaxSteps = 100;

constexpr std::string_view kCreateInsertTrigger =
    "CREATE TEMP TRIGGER IF NOT EXISTS undo_ins AFTER INSERT ON main.recipients BEGIN\n"
    "   INSERT INTO undolog (sql) VALUES ('DELETE FROM recipients WHERE id=' || new.id);\n"
    " END;";
constexpr std::string_view kDropInsertTrigger = "DROP TRIGGER IF EXISTS temp.undo_ins";
constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS temp.undo_ins; DROP TRIGGER IF EXISTS temp.undo_del; DROP TRIGGER IF EXISTS "
    "temp.undo_upd;";

constexpr std::array<std::string_view, 15> kFixedColumns = {
    "id",     "token",         "phone",  "msisdn",     "country",    "number_ok",      "mobile",    "highlight",
    "block_reason", "block_seen_at", "source", "created_at", "updated_at", "sent_marked_at", "sent_reset"};

// SQLite refuses expressions nested deeper than 1,000, and a left-deep chain of 2,000 columns is that deep:
// the pieces are joined as a balanced tree instead. The operators are associative, so the result is the same.
std::string balanced(const std::vector<std::string>& items, std::size_t from, std::size_t to, std::string_view op) {
    if (to - from == 1) return items[from];
    std::size_t mid = from + (to - from) / 2;
    std::string out = "(";
    out += balanced(items, from, mid, op);
    out += op;
    out += balanced(items, mid, to, op);
    out += ')';
    return out;
}

std::string balanced(const std::vector<std::string>& items, std::string_view op) {
    return items.empty() ? std::string() : balanced(items, 0, items.size(), op);
}

Result<std::vector<std::string>> recipient_columns(store::CampaignDoc& doc) {
    auto stmt = doc.conn.prepare("SELECT name FROM pragma_table_info('recipients') ORDER BY cid");
    if (!stmt) return fail(store::file_error(stmt.error()));
    std::vector<std::string> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(store::file_error(row.error()));
        if (!*row) return names;
        names.push_back(stmt->text(0));
    }
}

std::string trigger_batch(const std::vector<std::string>& columns) {
    std::vector<std::string> changed, restore;
    std::string list, olds;
    for (const auto& name : columns) {
        if (!list.empty()) list += ", ";
        list += name;
        if (!olds.empty()) olds += ", ";
        olds += "old." + name;
        if (name == "id" || name == "block_reason" || name == "block_seen_at") continue;
        changed.push_back("old." + name + " IS NOT new." + name);
        restore.push_back("CASE WHEN old." + name + " IS NOT new." + name + " THEN '," + name + "=' || quote(old." +
                          name + ") ELSE '' END");
    }
    std::string sql = std::string(kDropTriggers);
    sql += "\nCREATE TEMP TABLE IF NOT EXISTS undolog (seq INTEGER PRIMARY KEY AUTOINCREMENT, sql TEXT NOT NULL);\n";
    sql += "DELETE FROM undolog;\n";
    // Untyped columns keep every value as it was stored; the table follows the columns of the moment.
    sql += "DROP TABLE IF EXISTS temp.undorows;\nCREATE TEMP TABLE undorows (" + list + ");\n";
    sql += kCreateInsertTrigger;
    sql += "\nCREATE TEMP TRIGGER undo_del BEFORE DELETE ON main.recipients BEGIN\n"
           "   INSERT INTO undolog (sql) VALUES ('RESTORE ' || old.id);\n"
           "   INSERT INTO undorows (rowid, ";
    sql += list;
    sql += ") VALUES (last_insert_rowid(), ";
    sql += olds;
    sql += ");\n END;\n";
    sql += "CREATE TEMP TRIGGER undo_upd AFTER UPDATE ON main.recipients WHEN ";
    sql += balanced(changed, " OR ");
    sql += " BEGIN\n   INSERT INTO undolog (sql) VALUES ('UPDATE recipients SET ' || substr(";
    sql += balanced(restore, " || ");
    sql += ", 2) || ' WHERE id=' || old.id);\n END;";
    return sql;
}

Result<void> run_range(store::CampaignDoc& doc, std::string_view sql, const store::UndoStep& step) {
    auto stmt = doc.conn.cached(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    if (auto bound = stmt->bind_values(step.from_seq, step.to_seq); !bound) return fail(store::file_error(bound.error()));
    if (auto ran = stmt->run(); !ran) return fail(store::file_error(ran.error()));
    return {};
}

constexpr std::string_view kDeleteRange = "DELETE FROM temp.undolog WHERE seq > ?1 AND seq <= ?2";
constexpr std::string_view kDeleteKeptRange = "DELETE FROM temp.undorows WHERE rowid > ?1 AND rowid <= ?2";

Result<void> drop_entries(store::CampaignDoc& doc, const store::UndoStep& step) {
    if (auto dropped = run_range(doc, kDeleteRange, step); !dropped) return dropped;
    return run_range(doc, kDeleteKeptRange, step);
}

// A logged statement taken apart into its kind, the columns it names, the id of its row and its values. The
// triggers write quote() of STRICT INTEGER and TEXT columns, so a value is NULL, an integer or a quoted text; an
// entry of any other form runs as it was logged.
struct Entry {
    enum class Kind { delete_one, delete_range, insert, update, restore } kind = Kind::delete_one;
    std::string columns;
    std::int64_t id = 0;
    std::int64_t seq = 0;
    std::vector<sqlite::Value> values;
};

class EntryReader {
public:
    explicit EntryReader(std::string_view text) : text_(text) {}

    bool take(std::string_view word) {
        if (!text_.substr(at_).starts_with(word)) return false;
        at_ += word.size();
        return true;
    }
    bool done() const { return at_ == text_.size(); }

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

bool parse_entry(std::string_view sql, Entry& out) {
    using Kind = Entry::Kind;
    out.columns.clear();
    out.values.clear();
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
        auto first = in.take(" BETWEEN ") ? in.integer() : std::nullopt;
        auto last = first && in.take(" AND ") ? in.integer() : std::nullopt;
        if (!last) return false;
        out.values = {*first, *last};
        return in.done();
    }
    if (in.take("INSERT INTO recipients (")) {
        out.kind = Kind::insert;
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
    if (in.take("UPDATE recipients SET ")) {
        out.kind = Kind::update;
        do {
            if (!out.values.empty()) out.columns += ',';
            if (!in.name(out.columns) || !in.take("=") || !in.literal(out.values)) return false;
        } while (in.take(","));
        auto id = in.take(" WHERE id=") ? in.integer() : std::nullopt;
        if (!id) return false;
        out.id = *id;
        return in.done();
    }
    return false;
}

// Consecutive entries of the same kind and columns, each on a different row, replayed as one statement with
// their values bound: a statement that fires the undo triggers costs many times its row change to start, so
// one per row would cost many times the change it reverses. The rows of one batch are distinct, so their
// order within it changes neither the rows nor what the triggers log.
class Batch {
public:
    explicit Batch(sqlite::Connection& conn) : conn_(conn) {
        const int limit = sqlite3_limit(conn.raw(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        max_values_ = static_cast<std::size_t>(std::clamp(limit, 1, 32766));
    }

    Result<void> add(Entry& entry) {
        if (entry.kind == Entry::Kind::restore) return add_restore(entry);
        const std::size_t width = entry.values.size() + (entry.kind == Entry::Kind::update ? 1 : 0) +
                                  (entry.kind == Entry::Kind::delete_one ? 1 : 0);
        const bool fits = rows_ > 0 && entry.kind == kind_ && entry.columns == columns_ && rows_ < kMaxRows &&
                          values_.size() + width <= max_values_ && !ids_.contains(entry.id);
        if (!fits) {
            if (auto flushed = flush(); !flushed) return flushed;
            kind_ = entry.kind;
            columns_ = entry.columns;
            width_ = width;
        }
        if (entry.kind == Entry::Kind::update || entry.kind == Entry::Kind::delete_one) values_.emplace_back(entry.id);
        for (auto& value : entry.values) values_.push_back(std::move(value));
        ids_.insert(entry.id);
        order_.push_back(entry.id);
        ++rows_;
        return {};
    }

    Result<void> flush() {
        if (rows_ == 0) return {};
        if (kind_ == Entry::Kind::restore) values_ = {first_seq_, last_seq_};
        auto stmt = statement();
        if (!stmt) return Error(stmt.error());
        if (auto bound = (*stmt)->bind_all(values_); !bound) return fail(store::file_error(bound.error()));
        if (auto ran = (*stmt)->run(); !ran) return fail(store::file_error(ran.error()));
        // A kept row missing would leave its row out without a word.
        if (kind_ == Entry::Kind::restore && static_cast<std::size_t>(sqlite3_changes(conn_.raw())) != rows_)
            return fail(store::file_error("journal d'annulation incomplet"));
        if (kind_ == Entry::Kind::insert || kind_ == Entry::Kind::restore)
            for (std::int64_t id : order_) inserted_.add(id);
        values_.clear();
        ids_.clear();
        order_.clear();
        rows_ = 0;
        return {};
    }

    // A row an entry of its own form inserted.
    void inserted(std::int64_t id) { inserted_.add(id); }

    // The rows inserted since the last call, logged as their ranged deletions: the insert trigger is silent
    // during the replay, as it is for a bulk insertion. Deletions of distinct rows commute, so logging them
    // where a run of insertions ends puts the same rows back as logging each after its insertion.
    Result<void> log_insertions() {
        if (kind_ == Entry::Kind::insert || kind_ == Entry::Kind::restore)
            if (auto flushed = flush(); !flushed) return flushed;
        for (auto [first, last] : inserted_.take()) {
            auto log = conn_.cached("INSERT INTO temp.undolog (sql) VALUES (?1)");
            if (!log) return fail(store::file_error(log.error()));
            const std::string sql =
                "DELETE FROM recipients WHERE id BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
            if (auto bound = log->bind(1, sql); !bound) return fail(store::file_error(bound.error()));
            if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
        }
        return {};
    }

private:
    static constexpr std::size_t kMaxRows = 256;
    // A restoring statement binds two values whatever its size; the bound only keeps the set of ids small.
    static constexpr std::size_t kMaxRestoredRows = 16384;

    // Deleted rows whose entries are consecutive come back in one INSERT ... SELECT of their kept values; the
    // log is read newest first, so a run grows downwards.
    Result<void> add_restore(const Entry& entry) {
        const bool fits = rows_ > 0 && kind_ == Entry::Kind::restore && entry.columns == columns_ &&
                          entry.seq + 1 == first_seq_ && rows_ < kMaxRestoredRows && !ids_.contains(entry.id);
        if (!fits) {
            if (auto flushed = flush(); !flushed) return flushed;
            kind_ = Entry::Kind::restore;
            columns_ = entry.columns;
            last_seq_ = entry.seq;
        }
        first_seq_ = entry.seq;
        ids_.insert(entry.id);
        order_.push_back(entry.id);
        ++rows_;
        return {};
    }

    // An edit that changed many different sets of columns has as many shapes: the statements go rather than
    // grow without bound.
    static constexpr std::size_t kMaxStatements = 64;

    std::string sql() const {
        std::string tuple = "(?";
        for (std::size_t k = 1; k < width_; ++k) tuple += ",?";
        tuple += ')';
        std::string tuples = tuple;
        for (std::size_t r = 1; r < rows_; ++r) (tuples += ',') += tuple;
        switch (kind_) {
        case Entry::Kind::delete_one: {
            std::string list = "?";
            for (std::size_t r = 1; r < rows_; ++r) list += ",?";
            return "DELETE FROM recipients WHERE id IN (" + list + ")";
        }
        case Entry::Kind::delete_range: return "DELETE FROM recipients WHERE id BETWEEN ? AND ?";
        case Entry::Kind::restore:
            return "INSERT INTO recipients (" + columns_ + ") SELECT " + columns_ +
                   " FROM temp.undorows WHERE rowid BETWEEN ? AND ? ORDER BY rowid";
        case Entry::Kind::insert: return "INSERT INTO recipients (" + columns_ + ") VALUES " + tuples;
        case Entry::Kind::update: {
            std::string set;
            std::size_t k = 2, from = 0;
            while (from <= columns_.size()) {
                std::size_t comma = columns_.find(',', from);
                if (comma == std::string::npos) comma = columns_.size();
                if (!set.empty()) set += ',';
                set += columns_.substr(from, comma - from) + "=v.column" + std::to_string(k++);
                from = comma + 1;
            }
            return "UPDATE recipients SET " + set + " FROM (VALUES " + tuples + ") AS v WHERE recipients.id = v.column1";
        }
        }
        return {};
    }

    Result<sqlite::Statement*> statement() {
        std::string key = sql();
        auto at = statements_.find(key);
        if (at == statements_.end()) {
            if (statements_.size() == kMaxStatements) statements_.clear();
            auto stmt = conn_.prepare(key);
            if (!stmt) return fail(store::file_error(stmt.error()));
            at = statements_.emplace(std::move(key), std::move(*stmt)).first;
        }
        return &at->second;
    }

    // Runs of consecutive ids, grown at either end, since a replay reads the log newest first.
    class Runs {
    public:
        void add(std::int64_t id) {
            if (!runs_.empty() && runs_.back().second + 1 == id)
                runs_.back().second = id;
            else if (!runs_.empty() && runs_.back().first - 1 == id)
                runs_.back().first = id;
            else
                runs_.emplace_back(id, id);
        }
        IdRuns take() { return std::exchange(runs_, {}); }

    private:
        IdRuns runs_;
    };

    sqlite::Connection& conn_;
    Runs inserted_;
    std::size_t max_values_;
    Entry::Kind kind_ = Entry::Kind::delete_one;
    std::string columns_;
    std::size_t width_ = 0, rows_ = 0;
    std::int64_t first_seq_ = 0, last_seq_ = 0;
    std::vector<sqlite::Value> values_;
    std::unordered_set<std::int64_t> ids_;
    std::vector<std::int64_t> order_;
    std::unordered_map<std::string, sqlite::Statement> statements_;
};

// The step's statements, newest first, replayed in one transaction as they are read, so that memory does not
// grow with the step; the triggers log their reversal above the range being read, which the reading never
// reaches, and the range goes once it is replayed.
Result<void> replay(store::CampaignDoc& doc, const store::UndoStep& step) {
    return store::in_transaction(doc.conn, [&]() -> Result<void> {
        // Within the transaction, so that a failure brings the trigger back with the rollback.
        if (auto dropped = doc.conn.exec(kDropInsertTrigger); !dropped) return fail(store::file_error(dropped.error()));
        auto columns = recipient_columns(doc);
        if (!columns) return Error(columns.error());
        std::string list;
        for (const auto& name : *columns) {
            if (!list.empty()) list += ", ";
            list += name;
        }
        auto stmt =
            doc.conn.prepare("SELECT sql, seq FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 ORDER BY seq DESC");
        if (!stmt) return fail(store::file_error(stmt.error()));
        if (auto bound = stmt->bind_values(step.from_seq, step.to_seq); !bound)
            return fail(store::file_error(bound.error()));
        Batch batch(doc.conn);
        Entry entry;
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(store::file_error(row.error()));
            if (!*row) break;
            const std::string_view sql = stmt->text_view(0);
            const bool parsed = parse_entry(sql, entry) && entry.kind != Entry::Kind::delete_range;
            if (parsed && entry.kind == Entry::Kind::restore) {
                entry.seq = stmt->integer(1);
                entry.columns = list;
            }
            const bool insertion = parsed ? entry.kind == Entry::Kind::insert || entry.kind == Entry::Kind::restore
                                          : sql.starts_with("INSERT INTO recipients ");
            if (!insertion)
                if (auto logged = batch.log_insertions(); !logged) return logged;
            if (parsed) {
                if (auto added = batch.add(entry); !added) return added;
                continue;
            }
            if (auto flushed = batch.flush(); !flushed) return flushed;
            if (auto ran = doc.conn.exec(std::string(sql)); !ran) return fail(store::file_error(ran.error()));
            if (insertion) batch.inserted(sqlite3_last_insert_rowid(doc.conn.raw()));
        }
        if (auto flushed = batch.flush(); !flushed) return flushed;
        if (auto logged = batch.log_insertions(); !logged) return logged;
        if (auto recreated = doc.conn.exec(kCreateInsertTrigger); !recreated)
            return fail(store::file_error(recreated.error()));
        return drop_entries(doc, step);
    });
}

}  // namespace

Result<void> drop_triggers(store::CampaignDoc& doc) {
    if (auto dropped = doc.conn.exec(kDropTriggers); !dropped) return fail(store::file_error(dropped.error()));
    return {};
}

void add_id(IdRuns& runs, std::int64_t id) {
    if (!runs.empty() && runs.back().second + 1 == id)
        runs.back().second = id;
    else
        runs.emplace_back(id, id);
}

Result<BulkInsert> BulkInsert::open(store::CampaignDoc& doc) {
    if (auto dropped = doc.conn.exec(kDropInsertTrigger); !dropped) return fail(store::file_error(dropped.error()));
    return BulkInsert(doc);
}

BulkInsert::~BulkInsert() {
    // Inside the caller's transaction the rollback would bring the trigger back too; this also covers a caller
    // that commits after a failed close.
    if (doc_) (void)doc_->conn.exec(kCreateInsertTrigger);
}

Result<void> BulkInsert::close(const IdRuns& runs) {
    if (!doc_) return {};
    auto log = doc_->conn.cached("INSERT INTO temp.undolog (sql) VALUES (?1)");
    if (!log) return fail(store::file_error(log.error()));
    for (auto [first, last] : runs) {
        const std::string sql =
            "DELETE FROM recipients WHERE id BETWEEN " + std::to_string(first) + " AND " + std::to_string(last);
        if (auto bound = log->bind(1, sql); !bound) return fail(store::file_error(bound.error()));
        if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
    }
    if (auto recreated = doc_->conn.exec(kCreateInsertTrigger); !recreated)
        return fail(store::file_error(recreated.error()));
    doc_ = nullptr;
    return {};
}

Snapshot::Snapshot(const store::CampaignDoc& doc)
    : undo_steps_(doc.undo_steps),
      redo_steps_(doc.redo_steps),
      pending_label_(doc.pending_label),
      last_seq_(doc.last_seq),
      saved_depth_(doc.saved_depth),
      view_row_ids_(doc.view_row_ids),
      modified_(store::is_modified(doc)) {}

void Snapshot::restore(store::CampaignDoc& doc) {
    doc.undo_steps = std::move(undo_steps_);
    doc.redo_steps = std::move(redo_steps_);
    doc.pending_label = std::move(pending_label_);
    doc.last_seq = last_seq_;
    doc.saved_depth = saved_depth_;
    doc.view_row_ids = std::move(view_row_ids_);
    // The rolled-back statements still moved the change count; the file is as it was saved.
    if (!modified_) doc.saved_changes = doc.conn.total_changes();
}

bool known_column(std::string_view name) {
    if (std::find(kFixedColumns.begin(), kFixedColumns.end(), name) != kFixedColumns.end()) return true;
    if (name.size() < 2 || name[0] != 'c') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t max_seq(store::CampaignDoc& doc) {
    auto stmt = doc.conn.cached("SELECT COALESCE(MAX(seq), 0) FROM temp.undolog");
    if (!stmt) return 0;
    auto row = stmt->step();
    if (!row || !*row) return 0;
    return stmt->integer(0);
}

Result<void> drop_range(store::CampaignDoc& doc, const std::vector<store::UndoStep>& steps) {
    for (const auto& step : steps)
        if (auto dropped = drop_entries(doc, step); !dropped) return dropped;
    return {};
}

Result<void> install_triggers(store::CampaignDoc& doc) {
    auto columns = recipient_columns(doc);
    if (!columns) return Error(columns.error());
    for (const auto& name : *columns)
        if (!known_column(name))
            return fail(i18n::say("Colonne inattendue dans la liste : « {bad} ».", {{"bad", name}}));
    // In a savepoint, so that a failure keeps the triggers that were there.
    if (auto opened = doc.conn.exec("SAVEPOINT undo_install"); !opened) return fail(store::file_error(opened.error()));
    if (auto built = doc.conn.exec(trigger_batch(*columns)); !built) {
        (void)doc.conn.exec("ROLLBACK TO undo_install; RELEASE undo_install");
        return fail(store::file_error(built.error()));
    }
    if (auto released = doc.conn.exec("RELEASE undo_install"); !released) {
        (void)doc.conn.exec("ROLLBACK TO undo_install; RELEASE undo_install");
        return fail(store::file_error(released.error()));
    }
    doc.last_seq = max_seq(doc);
    doc.undo_steps.clear();
    doc.redo_steps.clear();
    doc.pending_label.reset();
    doc.saved_depth.reset();
    return {};
}

Result<void> begin_step(store::CampaignDoc& doc, std::string_view label) {
    if (auto committed = commit_step(doc); !committed) return committed;
    doc.pending_label = std::string(label);
    return {};
}

Result<void> commit_step(store::CampaignDoc& doc) {
    const std::int64_t w = max_seq(doc);
    std::optional<std::string> label = std::exchange(doc.pending_label, std::nullopt);
    if (w <= doc.last_seq) return {};
    if (!label) {
        if (auto cleared = doc.conn.exec("DELETE FROM temp.undolog; DELETE FROM temp.undorows"); !cleared)
            return fail(store::file_error(cleared.error()));
        doc.undo_steps.clear();
        doc.redo_steps.clear();
        doc.saved_depth.reset();
    } else {
        auto redo = std::exchange(doc.redo_steps, {});
        if (auto dropped = drop_range(doc, redo); !dropped) return dropped;
        if (doc.saved_depth && *doc.saved_depth > doc.undo_steps.size()) doc.saved_depth.reset();
        doc.undo_steps.push_back(store::UndoStep{std::move(*label), doc.last_seq, w});
        if (doc.undo_steps.size() > kMaxSteps) {
            store::UndoStep oldest = doc.undo_steps.front();
            doc.undo_steps.erase(doc.undo_steps.begin());
            if (doc.saved_depth) {
                if (*doc.saved_depth == 0)
                    doc.saved_depth.reset();
                else
                    --*doc.saved_depth;
            }
            if (auto dropped = drop_range(doc, {oldest}); !dropped) return dropped;
        }
    }
    doc.last_seq = std::max(w, max_seq(doc));
    return {};
}

Result<void> commit_outside_step(store::CampaignDoc& doc) {
    if (doc.pending_label) return {};
    return commit_step(doc);
}

Result<std::optional<std::string>> undo_redo(store::CampaignDoc& doc, bool redo) {
    if (auto committed = commit_step(doc); !committed) return Error(committed.error());
    auto& from = redo ? doc.redo_steps : doc.undo_steps;
    auto& to = redo ? doc.undo_steps : doc.redo_steps;
    if (from.empty()) return std::optional<std::string>{};
    store::UndoStep step = std::move(from.back());
    from.pop_back();
    const std::int64_t g = max_seq(doc);
    if (auto replayed = replay(doc, step); !replayed) {
        // The rows and the log are as before the call: so is the history.
        from.push_back(std::move(step));
        return Error(replayed.error());
    }
    const std::int64_t l = max_seq(doc);
    to.push_back(store::UndoStep{step.label, g, l});
    doc.last_seq = l;
    if (doc.saved_depth && *doc.saved_depth == doc.undo_steps.size()) store::mark_saved(doc);
    if (auto refreshed = store::refresh_view(doc); !refreshed) return Error(refreshed.error());
    return std::optional<std::string>{std::move(step.label)};
}

std::pair<std::optional<std::string>, std::optional<std::string>> current_labels(store::CampaignDoc& doc) {
    std::pair<std::optional<std::string>, std::optional<std::string>> out;
    // As the step's commit will leave the history: its label on top, nothing to redo.
    if (doc.pending_label && max_seq(doc) > doc.last_seq) {
        out.first = doc.pending_label;
        return out;
    }
    if (!doc.undo_steps.empty()) out.first = doc.undo_steps.back().label;
    if (!doc.redo_steps.empty()) out.second = doc.redo_steps.back().label;
    return out;
}

}  // namespace tolvix::undo
