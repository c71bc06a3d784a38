// The one read of the recipients table behind a sending's selection: per row the facts the selection's tests
// decide on (the past sendings read beforehand), with the user cells read only for the rows the caller keeps.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "records/document.h"
#include "store/campaign_doc.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::store {

// One recipient as the scan sees it. The texts and the cells stay readable only during the callback.
class SelectionRow {
public:
    std::int64_t id = 0;
    std::string_view token;
    std::string_view msisdn;
    std::string_view country;
    bool number_ok = false;
    bool blocked = false;
    bool repeats_valid = false;  // an earlier row has the same msisdn and a valid number
    bool already_sent = false;
    bool filtered = false;       // filtered at a real sending, never accepted since
    bool mobile = false;
    std::optional<std::int64_t> highlight;

    // One text per column given to the scan, in that order; an empty cell is "".
    std::vector<std::string> cells() const;
    // The cell of the i-th column given to the scan, without a copy.
    std::string_view cell(int i) const;
    // Whether that cell is a text, as every cell but one a foreign program stored as a blob is.
    bool cell_is_text(int i) const;

private:
    friend class SelectionScan;
    friend Result<void> scan_cells(sqlite::Connection&, const std::vector<ColumnRec>&, std::int64_t, std::int64_t,
                                   const std::function<void(const SelectionRow&)>&);
    const sqlite::Statement* stmt_ = nullptr;
    int first_cell_ = 0;
    int cell_count_ = 0;
};

// The same reading a row at a time, on any connection to a campaign: a reader that keeps a read transaction
// open on a connection of its own steps through the table as it stood when the transaction began.
// Up to this many rows, the earlier valid numbers are kept in a table as the scan goes: a table that stays in
// the caches costs less than a pass along the number index beforehand, which holds no number and costs no more
// than the misses of a larger table.
inline constexpr std::size_t kNumbersHeldUpTo = std::size_t{1} << 18;

class SelectionScan {
public:
    static Result<SelectionScan> open(sqlite::Connection& conn, const std::vector<ColumnRec>& columns,
                                      std::size_t numbers_held_up_to = kNumbersHeldUpTo);
    SelectionScan(SelectionScan&&) noexcept;
    SelectionScan& operator=(SelectionScan&&) noexcept;
    ~SelectionScan();
    // The next recipient in id order, or none after the last; it stays readable until the next call.
    Result<const SelectionRow*> next();

private:
    struct State;
    explicit SelectionScan(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Every recipient in ascending id order, through one statement whose text depends only on the columns.
// A repeated number is one that an earlier row holds with a valid number; already sent means accepted at a
// real or converted sending, not cancelled, since the row's reset (or marked sent by hand); filtered means
// filtered at a real sending neither cancelled nor failed, and never accepted since.
Result<void> scan_selection(CampaignDoc& doc, const std::vector<ColumnRec>& columns,
                            const std::function<void(const SelectionRow&)>& each,
                            std::size_t numbers_held_up_to = kNumbersHeldUpTo);

// The recipients whose id is in [from, to), in id order, each with its id, number, country and the cells of
// `columns` as the scan above reads them (nothing else of the row is set): a reader of part of the table, on any
// connection.
Result<void> scan_cells(sqlite::Connection& conn, const std::vector<ColumnRec>& columns, std::int64_t from,
                        std::int64_t to, const std::function<void(const SelectionRow&)>& each);
// The lowest and the highest id of the recipients; none without any.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> id_bounds(sqlite::Connection& conn);

}  // namespace tolvix::store
