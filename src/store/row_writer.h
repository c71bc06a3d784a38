// The one way recipient rows get into a campaign in numbers: the recipient INSERT, the numbers read by the phone
// library on every usable core while the chunk before is written, one time stamp for the whole insertion, and
// the undo entries (one per row up to kRowLoggedInsertLimit rows, one ranged deletion per run of ids past it).
// Rows arrive one at a time; memory holds about three chunks of them, whatever the size of the input.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "store/campaign_doc.h"
#include "store/undo.h"

namespace tolvix::store {

// Above this many rows the insertion logs one ranged deletion per run of new ids instead of one entry per row.
inline constexpr std::size_t kRowLoggedInsertLimit = 1000;

// For a large insertion into the work copy, taken outside any transaction: until it goes, the work copy keeps a
// rollback journal instead of its write-ahead log. Pages new to the file then go to disk once instead of twice,
// and only the few pages that held data before are journalled. When the mode cannot change (another connection,
// an open transaction) the log stays, which is only slower.
class RollbackJournal {
public:
    explicit RollbackJournal(CampaignDoc& doc);
    ~RollbackJournal();
    RollbackJournal(const RollbackJournal&) = delete;
    RollbackJournal& operator=(const RollbackJournal&) = delete;

private:
    CampaignDoc& doc_;
    bool switched_ = false;
};

// From this many rows on, an insertion is worth a RollbackJournal.
inline constexpr std::size_t kRollbackJournalRows = 20000;

class RowWriter {
public:
    // In a transaction of its own (a savepoint inside the caller's), the rows marked as coming from `source`.
    // `expected` is the number of rows the caller foresees, 0 when unknown; it only sizes the page cache.
    static Result<RowWriter> open(CampaignDoc& doc, std::optional<std::string> source, std::size_t expected = 0);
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
    std::unique_ptr<State> state_;
};

}  // namespace tolvix::store
