// Recipient states, computed by SQL each time and never stored: the SQL texts other queries embed, the counts
// per state, and the counts' part in a write of many rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "results/conditions.h"
#include "store/campaign_doc.h"

namespace tolvix::store {

// The state of one row r. The aliases sf, s3, so, s4, d, sr and s2 are taken inside these texts.
extern const std::string_view kRowStateExpr;
// (id, state) for every row, duplicates numbered in one pass; rows aliased rr.
extern const std::string_view kStateQuery;
// True for a row r that counts as already sent.
extern const std::string_view kAlreadySent;
// The date of row r's last sending, or NULL.
extern const std::string_view kLastSent;

// Exactly what grouping the state query by state gives. After the first count, temporary triggers note the rows
// whose counted values change and the sendings that may change the filtered results; the next count looks up
// only those rows and their numbers' other rows. Writes that change no row leave the counts as they are.
Result<RecipientCounts> count_states(CampaignDoc& doc);

// What the counts need of the rows written into a list that was empty, gathered as they are written, in id
// order (store::RowWriter), and the blocks set on them since: no row's state then depends on a row written
// before, nor on any other mark.
class AppendedNumbers {
public:
    void add(bool valid, std::string_view msisdn);
    // The row added `row`-th (from 0) has since been given a block reason.
    void block(std::size_t row, std::string_view reason);

private:
    friend class BulkCounts;
    std::vector<std::uint64_t> valid_;
    std::vector<bool> is_valid_;  // per row added
    std::int64_t invalid_ = 0;
    bool keyed_ = true;  // every valid number has its key
    std::vector<std::pair<std::size_t, std::string>> blocks_;
};

// For a write of many rows, called before it or inside its transaction: the noting stops, so no row of it pays
// for a trigger, and the next count reads the whole list once and starts noting again. Writes reach it through
// BulkCounts, which knows when.
void recount_later(CampaignDoc& doc);
// Past this many rows a write is a bulk write for BulkCounts.
inline constexpr std::size_t kBulkRows = 4096;

class RowWriter;
class Transaction;

// The counts' part in one write of many rows (a bulk insertion, an undo replay, a sending's results, a deletion
// of most rows), held by one object from before the write to after its transaction, so that no write deals with
// the cache by hand. Opened before the first row and told the write's rows, at once or as they come: past
// kBulkRows in all, the noting stops before the rows that make it a bulk write.
// A write that reports its counts (an import, a conversion) opens it with counted(), outside any transaction:
// the counts before it, and into a list that was empty the row writer given the scope gathers what the counts
// need of its rows, so that after() reads no row. Inside the write's transaction after() holds its counts:
// commit() commits that transaction and makes them the cached counts, so that the summary after the write reads
// no row again; a scope that goes without commit() (a rollback) keeps nothing, and the next count reads every
// row. Outside any transaction, after()'s counts are the cached counts at once.
class BulkCounts {
public:
    // Told for a write that needs the recipients without the counts' triggers whatever its size: one statement
    // over every row or over a kept table's rows, which SQLite runs page by page only on a table without triggers.
    static constexpr std::uint64_t kAnySize = static_cast<std::uint64_t>(-1);

    explicit BulkCounts(CampaignDoc& doc, std::uint64_t rows = 0);
    static Result<BulkCounts> counted(CampaignDoc& doc);
    BulkCounts(BulkCounts&& other) noexcept;
    BulkCounts& operator=(BulkCounts&&) = delete;
    ~BulkCounts();

    // The write comes to `rows` more rows.
    void add_rows(std::uint64_t rows);

    // The counts before the write, of a scope opened by counted().
    const RecipientCounts& before() const { return *before_; }
    // The row written `row`-th (from 0) by the scope's row writer has since been given a block reason.
    void block(std::size_t row, std::string_view reason);
    // The counts after the write, from the rows gathered when there are, else from the cache and what it noted.
    Result<RecipientCounts> after();
    Result<void> commit(Transaction& transaction);

private:
    friend class RowWriter;
    // Where the row writer gathers its rows, or none.
    AppendedNumbers* gathering() { return appended_ ? &*appended_ : nullptr; }
    // The counts of a list that was empty before the rows gathered in `appended`, and holds nothing else: inside
    // the transaction that wrote them, held as count_states_held holds its counts; outside any, the cached
    // counts at once, as count_states would leave them; either way without reading a row. None when they need
    // the rows read (filtered tokens recorded, a number without its key): count_states_held then.
    static Result<std::optional<RecipientCounts>> hold_appended_counts(CampaignDoc& doc, AppendedNumbers appended);

    CampaignDoc* doc_;
    std::uint64_t rows_ = 0;
    std::optional<RecipientCounts> before_;
    std::optional<AppendedNumbers> appended_;
    bool held_ = false;  // after() held counts that commit() has not kept
};

// The recipients table as the search conditions need to know it.
results::RecipientSql recipient_sql();

}  // namespace tolvix::store
