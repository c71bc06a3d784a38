#include "checklist/context.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "i18n/white_space.h"
#include "message/fields.h"
#include "message/functions.h"
#include "message/render.h"
#include "sending/plan.h"
#include "store/columns.h"
#include "store/list_source.h"
#include "store/message.h"
#include "store/sendings.h"
#include "store/states.h"
#include "text/fold.h"

namespace tolvix::checklist {

namespace {

// The blank cells of the columns a text names as merge fields, counted one selected row at a time.
class BlankCount {
public:
    BlankCount(std::string_view text, const std::vector<ColumnRec>& columns) {
        for (const auto& field : functions::find_fields(text)) {
            const std::string key = smstext::fold(field.text);
            auto column = std::ranges::find(columns, key, &ColumnRec::mergeKey);
            if (column == columns.end()) continue;
            // A column named twice is counted once, and one with no blank cell is still named.
            if (std::ranges::find(named_, column->label, &ColumnRec::label) != named_.end()) continue;
            named_.push_back(*column);
        }
        blank_.assign(named_.size(), 0);
    }

    // The columns named, each once, in the order the text first names them.
    const std::vector<ColumnRec>& named() const { return named_; }

    // `cells` are a row's cells of named(), in that order.
    void add(std::span<const std::string_view> cells) {
        for (std::size_t i = 0; i < named_.size(); ++i)
            if (i >= cells.size() || i18n::trim_white_space(cells[i]).empty()) ++blank_[i];
    }

    std::vector<EmptyField> fields() const {
        std::vector<EmptyField> out;
        for (std::size_t i = 0; i < named_.size(); ++i)
            if (blank_[i] > 0) out.push_back({named_[i].label, blank_[i]});
        return out;
    }

private:
    std::vector<ColumnRec> named_;
    std::vector<std::int64_t> blank_;
};

// Everything but the states, the selection, the empty fields and the parts, once the filters and the message are
// read.
Result<void> load_rest(store::CampaignDoc& doc, CheckContext& ctx) {
    // A snapshot that is not JSON, like any other failure here, only means there is no test to compare with.
    if (auto test = store::last_test_text(doc)) ctx.last_test_text = std::move(*test);
    auto batches = sending::read_batches(doc);
    if (!batches) return fail(batches.error());
    ctx.batches = *batches;
    auto unknown = sending::read_message(doc);
    if (!unknown) return fail(unknown.error());
    ctx.unknown_fields = std::move(*unknown);
    auto problems = functions::check_all(doc, ctx.message.text);
    if (!problems) return fail(problems.error());
    ctx.function_problems = std::move(*problems);
    auto source = list_source::get(doc);
    if (!source) return fail(source.error());
    if (*source) ctx.list_source = LinkedSource{(*source)->label, (*source)->lastSync.value_or((*source)->linkedAt)};
    return {};
}

// The states come before the scan: their total sizes what the scan keeps.
Result<void> load_first(store::CampaignDoc& doc, CheckContext& ctx) {
    auto filters = store::get_filters(doc);
    if (!filters) return fail(filters.error());
    ctx.filters = std::move(*filters);
    auto message = store::get_message(doc);
    if (!message) return fail(message.error());
    ctx.message = std::move(*message);
    auto counts = store::count_states(doc);
    if (!counts) return fail(counts.error());
    ctx.state_counts = *counts;
    return {};
}

// The columns that any reader needs, each once and in column order, and where each reader's columns are among
// them, in that reader's order.
struct ScanColumns {
    std::vector<ColumnRec> columns;
    std::vector<std::vector<std::size_t>> at;

    ScanColumns(const std::vector<ColumnRec>& all, const std::vector<const std::vector<ColumnRec>*>& readers) {
        const auto read = [&](const ColumnRec& column) {
            return std::ranges::any_of(readers, [&](const std::vector<ColumnRec>* r) {
                return std::ranges::find(*r, column.id, &ColumnRec::id) != r->end();
            });
        };
        for (const auto& column : all)
            if (read(column)) columns.push_back(column);
        for (const auto* reader : readers) {
            auto& places = at.emplace_back();
            for (const auto& c : *reader)
                places.push_back(
                    static_cast<std::size_t>(std::ranges::find(columns, c.id, &ColumnRec::id) - columns.begin()));
        }
    }
};

// Counts the selected recipients' messages on a thread of its own while the scan reads on: the scan hands over
// batches of the cells the count reads, and one thread counts them in turn, so the counts keep the selection's
// order. The counter is the thread's alone until finish().
class PartsWorker {
public:
    PartsWorker(sending::PartCounter& counter, std::vector<sending::RecipientCount>& out)
        : counter_(counter), out_(out), thread_([this] { work(); }) {}
    ~PartsWorker() { stop(); }

    void add(std::int64_t id, std::string_view msisdn, std::string_view country, std::string_view holds,
             std::span<const std::string_view> cells) {
        filling_.ids.push_back(id);
        filling_.put(msisdn);
        filling_.put(country);
        filling_.put(holds);
        for (auto cell : cells) filling_.put(cell);
        if (filling_.ids.size() == kBatch) hand();
    }
    // Every count made; what the thread met is thrown here.
    void finish() {
        hand();
        stop();
        if (error_) std::rethrow_exception(error_);
    }

private:
    static constexpr std::size_t kBatch = 4096, kQueued = 8;
    struct Batch {
        std::vector<std::int64_t> ids;
        std::string text;
        std::vector<std::size_t> ends;  // of each text put, in order: number, country, holds, then the cells
        void put(std::string_view part) {
            text.append(part);
            ends.push_back(text.size());
        }
    };

    void hand() {
        if (filling_.ids.empty()) return;
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < kQueued; });
        queue_.push_back(std::move(filling_));
        filling_ = Batch{};
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
        ready_.notify_one();
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }
    void work() {
        std::vector<std::string_view> cells;
        for (;;) {
            Batch batch;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                batch = std::move(queue_.front());
                queue_.pop_front();
                room_.notify_one();
            }
            if (error_) continue;  // drain, so that the scan never waits on a stopped thread
            try {
                const std::size_t per_row = batch.ends.size() / batch.ids.size();
                std::size_t from = 0, at = 0;
                const auto next = [&] {
                    const std::string_view part(batch.text.data() + from, batch.ends[at] - from);
                    from = batch.ends[at++];
                    return part;
                };
                for (const std::int64_t id : batch.ids) {
                    const auto msisdn = next(), country = next(), holds = next();
                    cells.clear();
                    for (std::size_t c = 3; c < per_row; ++c) cells.push_back(next());
                    out_.push_back(counter_.count(id, msisdn, country, cells, holds));
                }
            } catch (...) {
                error_ = std::current_exception();
            }
            // Batches go round again: fresh ones would be grown and their pages touched anew every time.
            batch.ids.clear();
            batch.text.clear();
            batch.ends.clear();
            std::lock_guard lock(mutex_);
            if (spare_.size() < kQueued) spare_.push_back(std::move(batch));
        }
    }

    sending::PartCounter& counter_;
    std::vector<sending::RecipientCount>& out_;
    Batch filling_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Batch> queue_;
    std::vector<Batch> spare_;
    bool closed_ = false;
    std::exception_ptr error_;
    std::thread thread_;  // last: it starts once everything it reads is made
};

}  // namespace

Result<CheckContext> load_context(store::CampaignDoc& doc, CostRows* cost) {
    CheckContext ctx;
    if (auto read = load_first(doc, ctx); !read) return fail(read.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    // The functions whose rules the scan can test are tested on the cells it reads anyway, rather than by a
    // query of their own over every row.
    std::vector<std::optional<results::RowRules>> tests;
    auto values = functions::compute_for_scan(doc, ctx.message.text, tests);
    if (!values) return fail(values.error());
    auto counter = sending::part_counter(doc, std::move(*values));
    if (!counter) return fail(counter.error());
    BlankCount blanks(ctx.message.text, *columns);
    std::vector<const std::vector<ColumnRec>*> readers{&blanks.named(), &counter->columns()};
    for (const auto& test : tests)
        if (test) readers.push_back(&test->columns());
    const ScanColumns scan(*columns, readers);
    // Per function, the rows that satisfy it among those the cost request carries.
    std::vector<std::vector<std::int64_t>> first_matches(tests.size());
    std::vector<const std::unordered_set<std::int64_t>*> queried;
    for (const auto& f : counter->values().functions) queried.push_back(&f.matching);

    std::vector<std::string_view> cells, blank_cells, part_cells;
    std::vector<std::optional<std::string_view>> rule_cells;
    std::string holds;
    std::vector<std::int64_t> first_ids;
    std::vector<std::string> first_tokens;
    ctx.parts.reserve(static_cast<std::size_t>(ctx.state_counts.total));
    // The workers only read the values while they count, as the scan does.
    const auto cost_rows = [&] {
        CostRows out{first_ids, first_tokens, {counter->values().names, {}}};
        for (std::size_t f = 0; f < first_matches.size(); ++f) {
            const auto& all = counter->values().functions[f];
            out.values.functions.push_back(
                {all.key, all.function, {first_matches[f].begin(), first_matches[f].end()}});
        }
        return out;
    };
    PartsWorker parts(*counter, ctx.parts);
    const auto gather = [&](std::vector<std::string_view>& out, const std::vector<std::size_t>& at) {
        out.clear();
        for (std::size_t c : at) out.push_back(cells[c]);
    };
    auto selection = sending::count_recipients(doc, ctx.filters, scan.columns, [&](const store::SelectionRow& row) {
        cells.clear();
        for (std::size_t c = 0; c < scan.columns.size(); ++c) cells.push_back(row.cell(static_cast<int>(c)));
        gather(blank_cells, scan.at[0]);
        blanks.add(blank_cells);
        holds.clear();
        for (std::size_t f = 0, tested = 2; f < tests.size(); ++f) {
            bool satisfied = false;
            if (tests[f]) {
                rule_cells.clear();
                for (std::size_t c : scan.at[tested]) {
                    if (row.cell_is_text(static_cast<int>(c))) rule_cells.emplace_back(cells[c]);
                    else rule_cells.emplace_back();
                }
                ++tested;
                satisfied = tests[f]->test(row.country, rule_cells);
            } else {
                satisfied = queried[f]->contains(row.id);
            }
            if (satisfied && first_ids.size() < kCostRecipients) first_matches[f].push_back(row.id);
            holds += satisfied ? '1' : '0';
        }
        gather(part_cells, scan.at[1]);
        parts.add(row.id, row.msisdn, row.country, holds, part_cells);
        if (first_ids.size() < kCostRecipients) {
            first_ids.push_back(row.id);
            first_tokens.emplace_back(row.token);
        }
    });
    parts.finish();
    if (!selection) return fail(selection.error());
    ctx.selection = std::move(*selection);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    if (cost) *cost = cost_rows();
    return ctx;
}

Result<CheckContext> load_step_context(store::CampaignDoc& doc) {
    CheckContext ctx;
    if (auto read = load_first(doc, ctx); !read) return fail(read.error());
    auto columns = store::list_columns(doc);
    if (!columns) return fail(columns.error());
    BlankCount blanks(ctx.message.text, *columns);
    std::vector<std::string_view> cells;
    auto selection = sending::count_recipients(doc, ctx.filters, blanks.named(),
                                               [&](const store::SelectionRow& row) {
                                                   cells.clear();
                                                   for (std::size_t c = 0; c < blanks.named().size(); ++c)
                                                       cells.push_back(row.cell(static_cast<int>(c)));
                                                   blanks.add(cells);
                                               });
    if (!selection) return fail(selection.error());
    ctx.selection = std::move(*selection);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    return ctx;
}

}  // namespace tolvix::checklist
