// The one way recipient rows get into a campaign in numbers: the recipient INSERT, the numbers read by the phone
// library on every usable core while the chunk before is written, the foreseen rows' tokens drawn up front and
// handed out in order, past a size the secondary indexes built once after the rows, one time stamp for the whole
// insertion, the undo entries (one per row up to kRowLoggedInsertLimit rows, one ranged deletion per run of
// ids past it), and the counts' part of the write through its BulkCounts. Rows arrive one at a time; memory holds
// about three chunks of them and the foreseen rows' tokens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "store/campaign_doc.h"
#include "store/states.h"
#include "store/undo/undo.h"

namespace tolvix::store {

// Above this many rows the insertion logs one ranged deletion per run of new ids instead of one entry per row.
inline constexpr std::size_t kRowLoggedInsertLimit = 1000;

// For a large insertion into the work copy, taken outside any transaction: until it goes, the work copy keeps a
// rollback journal instead of its write-ahead log, so that pages new to the file go to disk once instead of twice
// and only the few that held data before are journalled; and a smaller page cache, since the writer's rows land
// at the end of the table and of the token index, and a large cache would only hold pages on top of the rows the
// caller holds. When the mode cannot change (another connection, an open transaction) the log stays, which is
// only slower.
class LargeInsertion {
public:
    explicit LargeInsertion(CampaignDoc& doc);
    ~LargeInsertion();
    LargeInsertion(const LargeInsertion&) = delete;
    LargeInsertion& operator=(const LargeInsertion&) = delete;

private:
    static constexpr std::int64_t kCacheKib = 16384;
    CampaignDoc& doc_;
    bool journal_switched_ = false;
    std::optional<std::int64_t> old_cache_;
};

// From this many rows on, an insertion is worth a LargeInsertion.
inline constexpr std::size_t kLargeInsertionRows = 20000;

class RowWriter {
public:
    // In a transaction of its own (a savepoint inside the caller's), the rows marked as coming from `source`.
    // `expected` is the number of rows the caller foresees, 0 when unknown: the tokens drawn up front, and past
    // a size, the secondary indexes built after the rows rather than row by row.
    static Result<RowWriter> open(CampaignDoc& doc, std::optional<std::string> source, std::size_t expected = 0);
    // The same, the counts' part of the write kept by `counts`, which outlives the writer: the rows gathered for
    // its after() when it was opened by BulkCounts::counted on an empty list.
    static Result<RowWriter> open(CampaignDoc& doc, BulkCounts& counts, std::optional<std::string> source,
                                  std::size_t expected = 0);
    RowWriter(RowWriter&& other) noexcept;
    RowWriter& operator=(RowWriter&&) = delete;
    // Aborts when not closed.
    ~RowWriter();

    // The user columns that the cells of a row fill, in this order.
    const std::vector<ColumnRec>& columns() const;
    // The number as typed (the white space around it goes) and one cell per column, none for NULL. The error
    // of a chunk written meanwhile comes back here, and the writer is aborted.
    Result<void> add(std::string_view phone, std::span<const std::optional<std::string_view>> cells);
    // Writes the rest, logs the undo entries and commits: the new ids, as runs in the order of the rows.
    Result<undo::IdRuns> close();
    // Leaves the campaign as it was before open: no row, no undo entry, the insert trigger in place.
    void abort();

private:
    struct State;
    explicit RowWriter(std::unique_ptr<State> state);
    static Result<RowWriter> open_with(CampaignDoc& doc, BulkCounts* counts, std::optional<std::string> source,
                                       std::size_t expected);
    std::unique_ptr<State> state_;
};

}  // namespace tolvix::store
