// The undo log, temp.undolog, holds one inverse statement per changed row, seq ascending; the triggers append
// them and nothing else writes there but the bulk insertion's ranged deletions.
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

#include <algorithm>
#include <array>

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
    std::vector<std::string> values, changed, restore;
    std::string list;
    for (const auto& name : columns) {
        if (!list.empty()) list += ", ";
        list += name;
        values.push_back("quote(old." + name + ")");
        if (name == "id" || name == "block_reason" || name == "block_seen_at") continue;
        changed.push_back("old." + name + " IS NOT new." + name);
        restore.push_back("CASE WHEN old." + name + " IS NOT new." + name + " THEN '," + name + "=' || quote(old." +
                          name + ") ELSE '' END");
    }
    std::string sql = std::string(kDropTriggers);
    sql += "\nCREATE TEMP TABLE IF NOT EXISTS undolog (seq INTEGER PRIMARY KEY AUTOINCREMENT, sql TEXT NOT NULL);\n";
    sql += "DELETE FROM undolog;\n";
    sql += kCreateInsertTrigger;
    sql += "\nCREATE TEMP TRIGGER undo_del BEFORE DELETE ON main.recipients BEGIN\n"
           "   INSERT INTO undolog (sql) VALUES ('INSERT INTO recipients (";
    sql += list;
    sql += ") VALUES (' || ";
    sql += balanced(values, " || ',' || ");
    sql += " || ')');\n END;\n";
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

// Every statement compiles the triggers it fires, which costs more than the row change itself: runs of
// single-row deletions and of insertions into the same columns are replayed as one statement per batch. Each
// row still fires its trigger, and rows of one run are distinct, so the rows and the log end up the same.
std::vector<std::string> merge_statements(const std::vector<std::string>& statements) {
    constexpr std::string_view kDelete = "DELETE FROM recipients WHERE id=";
    constexpr std::string_view kValues = ") VALUES (";
    constexpr std::size_t kBatch = 500;
    std::vector<std::string> out;
    std::string current, prefix;
    std::size_t in_batch = 0;
    enum class Kind { none, del, ins } kind = Kind::none;
    auto flush = [&] {
        if (kind == Kind::del) current += ')';
        if (kind != Kind::none) out.push_back(std::move(current));
        current.clear();
        kind = Kind::none;
        in_batch = 0;
    };
    for (const auto& sql : statements) {
        std::string_view text(sql);
        if (text.starts_with(kDelete) && text.size() > kDelete.size() &&
            std::all_of(text.begin() + kDelete.size(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            if (kind != Kind::del || in_batch == kBatch) {
                flush();
                current = "DELETE FROM recipients WHERE id IN (";
                kind = Kind::del;
            } else {
                current += ',';
            }
            current.append(text.substr(kDelete.size()));
            ++in_batch;
            continue;
        }
        const auto values = text.find(kValues);
        if (text.starts_with("INSERT INTO recipients (") && values != std::string_view::npos) {
            std::string_view head = text.substr(0, values + 9);  // up to ") VALUES "
            if (kind != Kind::ins || in_batch == kBatch || head != prefix) {
                flush();
                prefix = std::string(head);
                current = sql;
                kind = Kind::ins;
            } else {
                current += ", ";
                current.append(text.substr(head.size()));
            }
            ++in_batch;
            continue;
        }
        flush();
        out.push_back(sql);
    }
    flush();
    return out;
}

// The step's statements, newest first, replayed in one transaction; the triggers log their reversal.
Result<void> replay(store::CampaignDoc& doc, const store::UndoStep& step) {
    std::vector<std::string> statements;
    {
        auto stmt = doc.conn.cached("SELECT sql FROM temp.undolog WHERE seq > ?1 AND seq <= ?2 ORDER BY seq DESC");
        if (!stmt) return fail(store::file_error(stmt.error()));
        if (auto bound = stmt->bind_values(step.from_seq, step.to_seq); !bound)
            return fail(store::file_error(bound.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(store::file_error(row.error()));
            if (!*row) break;
            statements.push_back(stmt->text(0));
        }
    }
    return store::in_transaction(doc.conn, [&]() -> Result<void> {
        if (auto dropped = run_range(doc, kDeleteRange, step); !dropped) return dropped;
        for (const auto& sql : merge_statements(statements))
            if (auto ran = doc.conn.exec(sql); !ran) return fail(store::file_error(ran.error()));
        return {};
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
        if (auto dropped = run_range(doc, kDeleteRange, step); !dropped) return dropped;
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
        if (auto cleared = doc.conn.exec("DELETE FROM temp.undolog"); !cleared)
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
