#include "import/commit.h"

#include <sched.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <thread>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "import/preview.h"
#include "store/column_changes.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/rows.h"
#include "store/states.h"
#include "store/token.h"
#include "store/undo.h"
#include "store/view.h"
#include "text/phone.h"

namespace tolvix::import {

namespace {

Result<void> run(store::CampaignDoc& doc, std::string_view sql) {
    if (auto done = doc.conn.exec(sql); !done) return fail(store::file_error(done.error()));
    return {};
}

struct NewColumn {
    std::size_t index = 0;
    std::string label;  // trimmed
    std::string key;
};

// The labels of the new columns, refused before anything is written; two of them may not fold alike.
Result<std::vector<NewColumn>> check_new_columns(store::CampaignDoc& doc, const std::vector<Target>& mapping) {
    std::vector<NewColumn> out;
    for (std::size_t i = 0; i < mapping.size(); ++i) {
        const auto* wanted = std::get_if<NewColumnTarget>(&mapping[i]);
        if (!wanted) continue;
        auto checked = store::check_column_label(doc, wanted->label, std::nullopt);
        if (!checked) return Error(std::move(checked.error()));
        for (const auto& earlier : out)
            if (earlier.key == checked->second)
                return fail(i18n::say("Deux colonnes à créer portent le même nom : « {first} » et « {second} ». "
                                      "Renommez l'une ou associez-la à une colonne existante.",
                                      {{"first", earlier.label}, {"second", checked->first}}));
        out.push_back({i, std::move(checked->first), std::move(checked->second)});
    }
    return out;
}

// The ALTER TABLE would refuse past SQLite's column limit with a message that says nothing to the user.
Result<void> check_column_room(store::CampaignDoc& doc, std::size_t wanted) {
    if (wanted == 0) return {};
    auto stmt = doc.conn.prepare("SELECT COUNT(*) FROM pragma_table_info('recipients')");
    if (!stmt) return fail(store::file_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return fail(store::file_error(row.error()));
    const std::int64_t count = *row ? stmt->integer(0) : 0;
    const int limit = sqlite3_limit(doc.conn.raw(), SQLITE_LIMIT_COLUMN, -1);
    if (count + static_cast<std::int64_t>(wanted) > limit)
        return fail(i18n::say("Impossible d'ajouter une colonne : la liste en compte déjà le nombre maximal ({max}).",
                              {{"max", std::to_string(limit - 15)}}));  // the fixed columns take 15
    return {};
}

// What an imported row needs that costs time: its number read by the phone library and a new token.
struct Number {
    std::string phone;
    std::string token;
    phone::PhoneInfo info;
};

struct Chunk {
    std::vector<std::size_t> rows;  // source rows, blank ones left out
    std::vector<Number> numbers;
};

constexpr std::size_t kChunkRows = 16384;
constexpr std::size_t kInlineRows = 2048;

// The cores this process may run on (a container or taskset gives fewer than the machine has).
std::size_t usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void fill_numbers(Chunk& chunk, std::size_t workers) {
    auto work = [&chunk](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto& n = chunk.numbers[i];
            n.info = phone::normalize(n.phone);
            n.token = store::new_token();
        }
    };
    const std::size_t count = chunk.numbers.size();
    workers = std::min(workers, count / kInlineRows + 1);
    if (workers <= 1) return work(0, count);
    std::vector<std::exception_ptr> faults(workers);
    {
        std::vector<std::jthread> threads;
        const std::size_t per = (count + workers - 1) / workers;
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                try {
                    work(std::min(count, w * per), std::min(count, (w + 1) * per));
                } catch (...) {
                    faults[w] = std::current_exception();
                }
            });
    }
    for (auto& fault : faults)
        if (fault) std::rethrow_exception(fault);
}

struct Plan {
    std::size_t phone = 0;
    std::vector<ColumnRec> columns;
    // Per campaign column, in the same order: the source columns that fill it, left to right.
    std::vector<std::vector<std::size_t>> sources;
};

// Runs of consecutive ids, each logged as one ranged deletion: one undo entry for a large insert, not one per row.
class RangeLog {
public:
    void add(std::int64_t id) {
        if (open_ && id == last_ + 1) {
            last_ = id;
            return;
        }
        if (open_) ranges_.emplace_back(first_, last_);
        first_ = last_ = id;
        open_ = true;
    }
    Result<void> write(store::CampaignDoc& doc) {
        if (open_) ranges_.emplace_back(first_, last_);
        open_ = false;
        auto log = doc.conn.prepare("INSERT INTO temp.undolog (sql) VALUES (?1)");
        if (!log) return fail(store::file_error(log.error()));
        for (auto [a, b] : ranges_) {
            const std::string sql =
                "DELETE FROM recipients WHERE id BETWEEN " + std::to_string(a) + " AND " + std::to_string(b);
            if (auto bound = log->bind(1, sql); !bound) return fail(store::file_error(bound.error()));
            if (auto ran = log->run(); !ran) return fail(store::file_error(ran.error()));
        }
        return {};
    }

private:
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;
    std::int64_t first_ = 0, last_ = 0;
    bool open_ = false;
};

// The store's insertion, on the table's cells in place and inside the caller's savepoint: a million rows copied
// into row records first would cost several times the file's size. The numbers of the next chunk are read by
// the phone library while this one is written.
Result<std::uint64_t> insert_rows(store::CampaignDoc& doc, const SourceTable& table, const Plan& plan,
                                  ImportResult& report) {
    std::string sql =
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, source, created_at, "
        "updated_at";
    for (const auto& column : plan.columns) sql += ", " + store::cell_name(column);
    sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8";
    for (std::size_t k = 0; k < plan.columns.size(); ++k) sql += ", ?" + std::to_string(k + 9);
    sql += ")";
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(store::file_error(stmt.error()));
    const sqlite::Value origin(table.label);
    // One moment for the whole import, in the store's time form: formatting it per row costs more than the row.
    sqlite::Value stamp;
    {
        auto clock = doc.conn.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
        if (!clock) return fail(store::file_error(clock.error()));
        auto row = clock->step();
        if (!row) return fail(store::file_error(row.error()));
        stamp = clock->text(0);
    }

    const std::size_t total = table.rows.size();
    std::size_t filled = 0;
    for (std::size_t r = 0; r < total; ++r) filled += !blank_row(table.rows, r);
    const bool bulk = filled > store::kRowLoggedInsertLimit;
    if (bulk)
        if (auto dropped = run(doc, "DROP TRIGGER IF EXISTS temp.undo_ins"); !dropped) return Error(dropped.error());
    RangeLog ranges;

    auto cell = [&table](std::size_t row, std::size_t column) {
        return column < table.rows.width(row) ? table.rows.cell(row, column) : std::string_view();
    };
    std::size_t next = 0;
    auto gather = [&]() {
        Chunk chunk;
        const std::size_t end = std::min(total, next + kChunkRows);
        for (; next < end; ++next) {
            if (blank_row(table.rows, next)) {
                ++report.skippedEmpty;
                continue;
            }
            std::string_view typed = i18n::trim_white_space(cell(next, plan.phone));
            Number number;
            if (lost_leading_zero(typed)) {
                number.phone = "0";
                ++report.zeroAdded;
            }
            number.phone.append(typed);
            chunk.rows.push_back(next);
            chunk.numbers.push_back(std::move(number));
        }
        return chunk;
    };
    // The phone library costs several times the insert per row: every core reads numbers, and the writer,
    // waiting on them most of the time, takes its turn when a chunk is ready.
    const std::size_t readers = usable_cores();
    auto start = [&](Chunk chunk) {
        return std::async(
            filled > kInlineRows ? std::launch::async : std::launch::deferred,
            [readers](Chunk c) {
                fill_numbers(c, readers);
                return c;
            },
            std::move(chunk));
    };

    std::uint64_t added = 0;
    auto pending = start(gather());
    for (;;) {
        Chunk chunk = pending.get();
        const bool last = next >= total;
        if (!last) pending = start(gather());
        for (std::size_t i = 0; i < chunk.rows.size(); ++i) {
            const std::size_t row = chunk.rows[i];
            const Number& number = chunk.numbers[i];
            auto bound = stmt->bind(1, number.token);
            if (bound) bound = stmt->bind(2, number.phone);
            if (bound) bound = stmt->bind(3, number.info.msisdn);
            if (bound) bound = stmt->bind(4, number.info.country);
            if (bound) bound = stmt->bind(5, std::int64_t{number.info.valid});
            if (bound) bound = stmt->bind(6, std::int64_t{number.info.mobile});
            if (bound) bound = stmt->bind(7, origin);
            if (bound) bound = stmt->bind(8, stamp);
            for (std::size_t k = 0; bound && k < plan.sources.size(); ++k) {
                // Two source columns into one campaign column: the rightmost cell that holds something.
                std::string_view value;
                for (std::size_t source : plan.sources[k]) {
                    std::string_view text = i18n::trim_white_space(cell(row, source));
                    if (!text.empty()) value = text;
                }
                bound = value.empty() ? stmt->bind(static_cast<int>(k + 9), sqlite::Value())
                                      : stmt->bind(static_cast<int>(k + 9), sqlite::Value(std::string(value)));
            }
            if (!bound) {
                if (!last) (void)pending.wait();
                return fail(store::file_error(bound.error()));
            }
            if (auto ran = stmt->run(); !ran) {
                if (!last) (void)pending.wait();
                return fail(store::file_error(ran.error()));
            }
            if (bulk) ranges.add(sqlite3_last_insert_rowid(doc.conn.raw()));
            ++added;
        }
        if (last) break;
    }
    if (bulk) {
        if (auto logged = ranges.write(doc); !logged) return Error(logged.error());
        if (auto recreated = run(doc, undo::kCreateInsertTrigger); !recreated) return Error(recreated.error());
    }
    return added;
}

// New rows land all over the token and number indexes: with SQLite's default 2 MB of cache, a large import
// sends their pages out to the journal and reads them back for nearly every row. The cache grows for the
// commit, about 32 bytes a row up to 32 MB (still less than the table read into memory), then shrinks back.
class LargerCache {
public:
    LargerCache(store::CampaignDoc& doc, std::size_t rows) : doc_(doc) {
        const std::int64_t kib = static_cast<std::int64_t>(std::min<std::size_t>(rows / 32, 32768));
        std::int64_t old = 0;
        {
            auto stmt = doc.conn.prepare("PRAGMA cache_size");
            if (!stmt) return;
            auto row = stmt->step();
            if (!row || !*row) return;
            old = stmt->integer(0);
        }
        // Negative sizes are KiB, positive ones pages.
        const std::int64_t old_kib = old < 0 ? -old : old * 4;
        if (kib <= old_kib) return;
        if (doc.conn.exec("PRAGMA cache_size = -" + std::to_string(kib))) old_ = old;
    }
    ~LargerCache() { restore(); }
    void restore() {
        if (old_) (void)doc_.conn.exec("PRAGMA cache_size = " + std::to_string(*old_));
        old_.reset();
    }
    LargerCache(const LargerCache&) = delete;
    LargerCache& operator=(const LargerCache&) = delete;

private:
    store::CampaignDoc& doc_;
    std::optional<std::int64_t> old_;
};

// What a failed commit must give back besides the database: the savepoint restores the rows, the columns, the
// undo log and its triggers, and these are their in-memory halves.
struct Kept {
    std::vector<store::UndoStep> undo_steps, redo_steps;
    std::optional<std::string> pending_label;
    std::int64_t last_seq = 0;
    std::optional<std::size_t> saved_depth;
    std::vector<std::int64_t> view_row_ids;
    bool modified = false;

    explicit Kept(const store::CampaignDoc& doc)
        : undo_steps(doc.undo_steps),
          redo_steps(doc.redo_steps),
          pending_label(doc.pending_label),
          last_seq(doc.last_seq),
          saved_depth(doc.saved_depth),
          view_row_ids(doc.view_row_ids),
          modified(store::is_modified(doc)) {}

    void restore(store::CampaignDoc& doc) {
        doc.undo_steps = std::move(undo_steps);
        doc.redo_steps = std::move(redo_steps);
        doc.pending_label = std::move(pending_label);
        doc.last_seq = last_seq;
        doc.saved_depth = saved_depth;
        doc.view_row_ids = std::move(view_row_ids);
        // The rolled-back statements still moved the change count; the file is as it was saved.
        if (!modified) doc.saved_changes = doc.conn.total_changes();
    }
};

}  // namespace

Result<Committed> commit_checks(store::CampaignDoc& doc, const Source& source, const StagedRows* staged,
                                const std::vector<Target>& mapping) {
    auto table = read_source_for_commit(source, staged);
    if (!table) return Error(std::move(table.error()));
    if (mapping.size() != table->headers.size())
        return fail(i18n::say("La source a changé depuis l'aperçu : relancez l'import."));
    const auto phones = std::count_if(mapping.begin(), mapping.end(),
                                      [](const Target& t) { return std::holds_alternative<PhoneTarget>(t); });
    if (phones == 0) return fail(i18n::say("Indiquez quelle colonne contient le numéro de téléphone."));
    if (phones > 1) return fail(i18n::say("Une seule colonne de la source peut donner le numéro de téléphone."));
    auto wanted = check_new_columns(doc, mapping);
    if (!wanted) return Error(std::move(wanted.error()));
    if (auto room = check_column_room(doc, wanted->size()); !room) return Error(room.error());

    auto before = store::count_states(doc);
    if (!before) return Error(std::move(before.error()));

    Kept kept(doc);
    LargerCache cache(doc, table->rows.size());
    if (auto opened = doc.conn.exec("SAVEPOINT import_commit"); !opened) return fail(store::file_error(opened.error()));

    auto body = [&]() -> Result<Committed> {
        Committed out;
        std::vector<std::optional<std::int64_t>> ids(mapping.size());
        Plan plan;
        for (std::size_t i = 0; i < mapping.size(); ++i) {
            if (std::holds_alternative<PhoneTarget>(mapping[i])) plan.phone = i;
            if (const auto* column = std::get_if<ColumnTarget>(&mapping[i])) ids[i] = column->id;
        }
        // The store's column changes nest in the commit's savepoint.
        std::vector<std::string> labels;
        for (const auto& column : *wanted) labels.push_back(column.label);
        auto made = store::add_columns(doc, labels);
        if (!made) return Error(std::move(made.error()));
        for (std::size_t k = 0; k < wanted->size(); ++k) ids[(*wanted)[k].index] = (*made)[k].id;
        out.report.newColumns = std::move(labels);

        // Ids that name no column any more (deleted since the preview) fill nothing.
        auto columns = store::list_columns(doc);
        if (!columns) return Error(std::move(columns.error()));
        plan.columns = std::move(*columns);
        plan.sources.resize(plan.columns.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!ids[i]) continue;
            for (std::size_t k = 0; k < plan.columns.size(); ++k)
                if (plan.columns[k].id == *ids[i]) plan.sources[k].push_back(i);
        }

        for (std::size_t i = 0; i < mapping.size(); ++i) {
            Target resolved = mapping[i];
            if (std::holds_alternative<NewColumnTarget>(resolved)) resolved = ColumnTarget{*ids[i]};
            out.mapping.emplace_back(table->headers[i], std::move(resolved));
        }

        auto added = insert_rows(doc, *table, plan, out.report);
        if (!added) return Error(std::move(added.error()));
        // The rows and the cache are done with: counting the states needs room of its own on a large list.
        table->rows = CellRows();
        cache.restore();
        out.report.added = *added;
        if (auto refreshed = store::refresh_view(doc); !refreshed) return Error(std::move(refreshed.error()));
        auto after = store::count_states(doc);
        if (!after) return Error(std::move(after.error()));
        out.report.invalid = after->invalid - before->invalid;
        out.report.duplicate = after->duplicate - before->duplicate;
        return out;
    };

    auto out = body();
    if (out) {
        if (auto released = doc.conn.exec("RELEASE import_commit"); !released)
            out = fail(store::file_error(released.error()));
    }
    if (!out) {
        // SQLite may have ended the transaction itself (a full disk, for one); there is nothing to roll back then.
        if (doc.conn.in_transaction()) (void)doc.conn.exec("ROLLBACK TO import_commit; RELEASE import_commit");
        kept.restore(doc);
    }
    return out;
}

}  // namespace tolvix::import
