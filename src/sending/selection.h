// Which recipients a sending would reach under the campaign's sending filters, and why each other row is left
// out: one pass over the recipients table, read only. Callers hold the document lock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "base/result.h"
#include "records/message.h"
#include "records/sending.h"
#include "store/campaign_doc.h"
#include "store/selection.h"

namespace tolvix::sending {

struct SelectedRecipient {
    std::int64_t id = 0;
    std::string token;
    std::string msisdn;   // international, without "+"
    std::string country;  // as stored
    std::vector<std::string> cells;  // one per user column, in column order; an empty cell is ""
    bool operator==(const SelectedRecipient&) const = default;
};

struct Selection {
    std::vector<SelectedRecipient> selected;  // ascending id
    // The page's summary: every row counted in exactly one class; counts.selected is selected.size().
    tolvix::Selection counts;
};

// The selected recipients of a send, packed so that a million of them cost little more than their texts: the
// token, msisdn, country and chosen cells of each lie back to back in blocks that never move once written.
class PackedRecipients {
public:
    explicit PackedRecipients(std::size_t cells = 0) : cells_(cells) {}
    // A recipient given fewer cells than cell_count() has only those: its pairing with the columns stops there.
    void add(std::int64_t id, std::string_view token, std::string_view msisdn, std::string_view country,
             std::span<const std::string_view> cells);
    void add(const SelectedRecipient& recipient);

    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    std::size_t cell_count() const { return cells_; }
    std::int64_t id(std::size_t i) const { return ids_[i]; }
    std::string_view token(std::size_t i) const { return field(i, 0); }
    std::string_view msisdn(std::size_t i) const { return field(i, 1); }
    std::string_view country(std::size_t i) const { return field(i, 2); }
    std::string_view cell(std::size_t i, std::size_t c) const { return field(i, 3 + c); }
    // How many cells the recipient was given, at most cell_count().
    std::size_t cells_of(std::size_t i) const;
    SelectedRecipient at(std::size_t i) const;

private:
    std::string_view field(std::size_t i, std::size_t f) const;

    static constexpr std::size_t kBlock = std::size_t{1} << 22;
    static constexpr std::uint32_t kAbsent = UINT32_MAX;
    std::size_t cells_;
    std::vector<std::int64_t> ids_;
    std::vector<const char*> starts_;     // of each recipient's first text
    std::vector<std::uint32_t> lengths_;  // 3 + cells_ per recipient
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = kBlock;  // in the last block
};

// Tokens in the order they were added, back to back.
class TokenList {
public:
    void add(std::string_view token);
    std::size_t size() const { return ends_.size(); }
    // Those of [from, to) as a JSON array.
    std::string json(std::size_t from, std::size_t to) const;

private:
    std::string bytes_;
    std::vector<std::uint32_t> ends_;
};

// The selected recipients of a send, handed over a run at a time in id order.
class RecipientSource {
public:
    virtual ~RecipientSource() = default;
    // How many it holds in all.
    virtual std::size_t size() const = 0;
    // The cells each recipient carries.
    virtual std::size_t cell_count() const = 0;
    // The next `n` (fewer only after the last), with their cells.
    virtual Result<PackedRecipients> next(std::size_t n) = 0;
    // The tokens of the recipients [from, to) of the whole list, as a JSON array, whatever has been handed over:
    // what a request is about to post. None from a source made without them.
    virtual std::optional<std::string> intent(std::size_t from, std::size_t to) const = 0;
};

// Recipients already in memory, handed over in their order.
std::unique_ptr<RecipientSource> held_recipients(PackedRecipients recipients);

// Each row goes to the first class that holds, in this order: invalid, duplicate (of an earlier valid number,
// selected or not), blocked, filtered, already sent, by colour, by rules, by limit; the rest is selected.
Result<Selection> select_recipients(store::CampaignDoc& doc, const Filters& filters);
// The send's selection with the cells of `columns` (in that order), the caller holding the document lock: counted
// at once, while a thread writes the rows from a read snapshot taken under the same lock into a file of the work
// folder that goes with the source. The rows handed over are the campaign's as it stood then, whatever is
// written to it after; only the run asked for is in memory, and the snapshot ends once the list is read. With
// `tokens` the source also keeps every selected token (a few bytes each) for its intents.
Result<std::unique_ptr<RecipientSource>> select_spilled(store::CampaignDoc& doc, const Filters& filters,
                                                        const std::vector<ColumnRec>& columns, bool tokens = false);
// The same classes counted, without the selected rows themselves: what the send page shows.
Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters);
// The same counts, each selected row shown to `each` as the scan passes it, its cells being those of `columns`:
// a reader of a few cells of every selected row that keeps none of them.
Result<tolvix::Selection> count_recipients(store::CampaignDoc& doc, const Filters& filters,
                                           const std::vector<ColumnRec>& columns,
                                           const std::function<void(const store::SelectionRow&)>& each);

}  // namespace tolvix::sending
