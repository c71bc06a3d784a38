#include "checklist/context.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "message/fields.h"
#include "message/functions.h"
#include "message/render.h"
#include "sending/plan.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/selection.h"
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

    // Counts made elsewhere, one per named() column.
    void set(const std::vector<std::int64_t>& counts) { blank_ = counts; }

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

// What the check list reads of each recipient, worked out from its own cells alone: which named cells are
// blank, which functions it satisfies and its message's count. Whether it is selected is not known here.
struct RowFacts {
    std::vector<std::int64_t> ids;  // ascending
    std::vector<sending::RecipientCount> parts;
    std::string blank;  // per row, one '1' or '0' per named column
    std::string holds;  // per row, one per function, as eval_functions takes it
    std::exception_ptr error;
    Result<void> read;
};

// The facts of the recipients of a range of ids, from the cells of `scan`; each reader has its own counter and
// tests, neither being for two threads at once.
class FactsReader {
public:
    FactsReader(const ScanColumns& scan, sending::PartCounter counter,
                std::vector<std::optional<results::RowRules>> tests,
                const std::vector<const std::unordered_set<std::int64_t>*>& queried)
        : scan_(scan), counter_(std::move(counter)), tests_(std::move(tests)), queried_(queried) {}

    // `expected`: about how many rows the range holds, so that its lists seldom grow while they fill.
    void read(sqlite::Connection& conn, std::int64_t from, std::int64_t to, std::size_t expected, RowFacts& out) {
        try {
            out.ids.reserve(expected);
            out.parts.reserve(expected);
            out.blank.reserve(expected * scan_.at[0].size());
            out.holds.reserve(expected * tests_.size());
            out.read = store::scan_cells(conn, scan_.columns, from, to, [&](const store::SelectionRow& row) { add(row, out); });
        } catch (...) {
            out.error = std::current_exception();
        }
    }

private:
    void add(const store::SelectionRow& row, RowFacts& out) {
        cells_.clear();
        for (std::size_t c = 0; c < scan_.columns.size(); ++c) cells_.push_back(row.cell(static_cast<int>(c)));
        for (std::size_t c : scan_.at[0]) out.blank += i18n::trim_white_space(cells_[c]).empty() ? '1' : '0';
        const std::size_t first = out.holds.size();
        for (std::size_t f = 0, tested = 2; f < tests_.size(); ++f) {
            bool satisfied = false;
            if (tests_[f]) {
                rule_cells_.clear();
                for (std::size_t c : scan_.at[tested]) {
                    if (row.cell_is_text(static_cast<int>(c))) rule_cells_.emplace_back(cells_[c]);
                    else rule_cells_.emplace_back();
                }
                ++tested;
                satisfied = tests_[f]->test(row.country, rule_cells_);
            } else {
                satisfied = queried_[f]->contains(row.id);
            }
            out.holds += satisfied ? '1' : '0';
        }
        part_cells_.clear();
        for (std::size_t c : scan_.at[1]) part_cells_.push_back(cells_[c]);
        out.ids.push_back(row.id);
        out.parts.push_back(counter_.count(row.id, row.msisdn, row.country, part_cells_,
                                           std::string_view(out.holds).substr(first)));
    }

    const ScanColumns& scan_;
    sending::PartCounter counter_;
    std::vector<std::optional<results::RowRules>> tests_;
    const std::vector<const std::unordered_set<std::int64_t>*>& queried_;
    std::vector<std::string_view> cells_, part_cells_;
    std::vector<std::optional<std::string_view>> rule_cells_;
};

// Ranges of ids read at once beside the selection's own scan; fewer for a small list.
constexpr std::size_t kReaders = 3, kRowsPerReader = 2048;

}  // namespace

// The selection is counted on the document's connection with no cell read, as the send page counts it, while
// readers of their own, each on a snapshot of the same campaign taken under the same lock, work out the facts of
// every recipient of a range of ids from its cells; the selected rows' facts are then taken in selection order.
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
    // Every count is told which functions its recipient satisfies: the readers' counters need no matching rows,
    // which for a function tested by its query may be every row.
    functions::FunctionValues bare = *values;
    for (auto& f : bare.functions) f.matching.clear();
    const auto at = sending::local_send_time(std::chrono::system_clock::now());
    const sending::PartCounter counter(ctx.message, *columns, bare, at);
    BlankCount blanks(ctx.message.text, *columns);
    std::vector<const std::vector<ColumnRec>*> readers{&blanks.named(), &counter.columns()};
    for (const auto& test : tests)
        if (test) readers.push_back(&test->columns());
    const ScanColumns scan(*columns, readers);
    std::vector<const std::unordered_set<std::int64_t>*> queried;
    for (const auto& f : values->functions) queried.push_back(&f.matching);

    auto bounds = store::id_bounds(doc.conn);
    if (!bounds) return fail(bounds.error());
    const std::size_t total = static_cast<std::size_t>(std::max<std::int64_t>(ctx.state_counts.total, 0));
    const std::size_t parts_of = std::clamp<std::size_t>((total + kRowsPerReader - 1) / kRowsPerReader, 1, kReaders);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (*bounds) {
        const auto [low, high] = **bounds;
        const std::int64_t span = high - low + 1, n = static_cast<std::int64_t>(parts_of);
        for (std::int64_t k = 0; k < n; ++k) ranges.emplace_back(low + span / n * k, k + 1 == n ? high + 1 : low + span / n * (k + 1));
    }
    std::vector<RowFacts> facts(ranges.size());
    const std::size_t per_range = total / parts_of + 1;
    std::vector<FactsReader> workers;
    workers.reserve(ranges.size());
    for (std::size_t k = 0; k < ranges.size(); ++k) workers.emplace_back(scan, counter, tests, queried);
    // A snapshot is taken only outside a transaction; within one, the ranges are read on this connection after
    // the count.
    std::vector<sqlite::Connection> snapshots;
    if (!doc.conn.in_transaction()) {
        for (std::size_t k = 0; k < ranges.size(); ++k) {
            auto reader = store::open_reader(doc);
            if (!reader) return fail(reader.error());
            snapshots.push_back(std::move(*reader));
        }
    }
    std::vector<std::int64_t> selected;
    std::vector<std::string> first_tokens;
    selected.reserve(total);
    Result<tolvix::Selection> selection = tolvix::Selection{};
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < snapshots.size(); ++k)
            threads.emplace_back([&, k] { workers[k].read(snapshots[k], ranges[k].first, ranges[k].second, per_range, facts[k]); });
        selection = sending::count_recipients(doc, ctx.filters, {}, [&](const store::SelectionRow& row) {
            selected.push_back(row.id);
            if (first_tokens.size() < kCostRecipients) first_tokens.emplace_back(row.token);
        });
    }
    if (snapshots.empty())
        for (std::size_t k = 0; k < ranges.size(); ++k) workers[k].read(doc.conn, ranges[k].first, ranges[k].second, per_range, facts[k]);
    for (auto& f : facts) {
        if (f.error) std::rethrow_exception(f.error);
        if (!f.read) return fail(f.read.error());
    }
    if (!selection) return fail(selection.error());

    // Per function, the rows that satisfy it among those the cost request carries.
    std::vector<std::vector<std::int64_t>> first_matches(tests.size());
    const std::size_t named = blanks.named().size(), functions_n = tests.size();
    std::vector<std::int64_t> blank_counts(named, 0);
    ctx.parts.reserve(selected.size());
    std::size_t range = 0, i = 0;
    for (std::size_t n = 0; n < selected.size(); ++n) {
        const std::int64_t id = selected[n];
        while (range < facts.size() && (i == facts[range].ids.size() || facts[range].ids[i] < id)) {
            if (i == facts[range].ids.size()) {
                facts[range++] = RowFacts{};  // its counts are moved out: a million of them need not be held twice
                i = 0;
            } else {
                ++i;
            }
        }
        if (range == facts.size() || facts[range].ids[i] != id)
            return fail(i18n::say("Erreur interne : {e}", {{"e", "destinataire absent de la lecture à part"}}));
        RowFacts& f = facts[range];
        for (std::size_t c = 0; c < named; ++c) blank_counts[c] += f.blank[i * named + c] == '1';
        if (n < kCostRecipients)
            for (std::size_t k = 0; k < functions_n; ++k)
                if (f.holds[i * functions_n + k] == '1') first_matches[k].push_back(id);
        ctx.parts.push_back(std::move(f.parts[i]));
    }
    ctx.selection = std::move(*selection);
    blanks.set(blank_counts);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    if (cost) {
        const std::size_t first = std::min(selected.size(), kCostRecipients);
        *cost = CostRows{{selected.begin(), selected.begin() + static_cast<std::ptrdiff_t>(first)},
                         std::move(first_tokens),
                         {values->names, {}}};
        for (std::size_t f = 0; f < first_matches.size(); ++f) {
            const auto& all = values->functions[f];
            cost->values.functions.push_back({all.key, all.function, {first_matches[f].begin(), first_matches[f].end()}});
        }
    }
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
