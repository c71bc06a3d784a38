// Consecutive entries of the same kind and columns, each on a different row, replayed as one statement with
// their values bound: a statement that fires the undo triggers costs many times its row change to start, so
// one per row would cost many times the change it reverses. The rows of one batch are distinct, so their
// order within it changes neither the rows nor what the triggers log.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/sqlite/sqlite.h"
#include "store/undo/entries.h"
#include "store/undo/undo.h"

namespace tolvix::undo::detail {

class Batch {
public:
    explicit Batch(sqlite::Connection& conn);

    // Takes the entry's values; only the kinds delete_one, insert, restore and revert are batched.
    Result<void> add(Entry& entry);
    Result<void> flush();

    // A row an entry of its own form inserted.
    void inserted(std::int64_t id) { inserted_.add(id); }

    // The rows inserted since the last call, logged as their ranged deletions: the insert trigger is silent
    // during the replay, as it is for a bulk insertion. Deletions of distinct rows commute, so logging them
    // where a run of insertions ends puts the same rows back as logging each after its insertion.
    Result<void> log_insertions();

private:
    Result<bool> holds_only(const IdRuns& runs);
    Result<void> add_kept(const Entry& entry);
    std::string sql() const;
    Result<sqlite::Statement*> statement();

    static constexpr std::size_t kMaxRows = 256;
    // A statement over kept values binds two values whatever its size; the bound only keeps the set of ids small.
    static constexpr std::size_t kMaxRestoredRows = 16384;
    // An edit that changed many different sets of columns has as many shapes: the statements go rather than
    // grow without bound.
    static constexpr std::size_t kMaxStatements = 64;

    static bool kept(Entry::Kind kind) { return kind == Entry::Kind::restore || kind == Entry::Kind::revert; }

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

}  // namespace tolvix::undo::detail
