#include "checklist/context.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <span>
#include <string_view>
#include <unordered_set>

#include "base/parallel.h"
#include "base/runtime.h"
#include "i18n/i18n.h"
#include "i18n/white_space.h"
#include "message/sending_message/checks.h"
#include "message/functions_merge/fields.h"
#include "message/functions_merge/functions.h"
#include "message/sending_message/render.h"
#include "sending/plan.h"
#include "sending/requests.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/selection.h"
#include "store/list_source_stored/list_source.h"
#include "store/message.h"
#include "store/sendings.h"
#include "store/states.h"
#include "text/smstext_fold/fold.h"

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

// Which functions a recipient satisfies, one '1' or '0' each: those whose rules can be tested on its cells are
// tested there, the others were queried beforehand. Not for two threads at once, as its tests are not.
class FunctionTests {
public:
    // `at[f]`: where the cells of tests[f]'s columns are among the cells a reader hands over (none for a
    // function that was queried).
    FunctionTests(std::vector<std::optional<results::RowRules>> tests, std::vector<std::vector<std::size_t>> at,
                  const std::vector<const std::unordered_set<std::int64_t>*>& queried)
        : tests_(std::move(tests)), at_(std::move(at)), queried_(queried) {}

    std::size_t size() const { return tests_.size(); }

    void holds(const store::SelectionRow& row, std::span<const std::string_view> cells, std::string& out) {
        for (std::size_t f = 0; f < tests_.size(); ++f) {
            bool satisfied = false;
            if (tests_[f]) {
                rule_cells_.clear();
                for (std::size_t c : at_[f]) {
                    if (row.cell_is_text(static_cast<int>(c))) rule_cells_.emplace_back(cells[c]);
                    else rule_cells_.emplace_back();
                }
                satisfied = tests_[f]->test(row.country, rule_cells_);
            } else {
                satisfied = queried_[f]->contains(row.id);
            }
            out += satisfied ? '1' : '0';
        }
    }

private:
    std::vector<std::optional<results::RowRules>> tests_;
    std::vector<std::vector<std::size_t>> at_;
    const std::vector<const std::unordered_set<std::int64_t>*>& queried_;
    std::vector<std::optional<std::string_view>> rule_cells_;
};

// Where each tested function's columns are among `columns`, given as a reader's places of its columns.
std::vector<std::vector<std::size_t>> test_places(const std::vector<std::optional<results::RowRules>>& tests,
                                                  const std::vector<ColumnRec>& columns) {
    std::vector<std::vector<std::size_t>> at(tests.size());
    for (std::size_t f = 0; f < tests.size(); ++f)
        if (tests[f])
            for (const auto& c : tests[f]->columns())
                at[f].push_back(static_cast<std::size_t>(std::ranges::find(columns, c.id, &ColumnRec::id) - columns.begin()));
    return at;
}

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
    FactsReader(const ScanColumns& scan, sending::PartCounter counter, FunctionTests tests)
        : scan_(scan), counter_(std::move(counter)), tests_(std::move(tests)) {}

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
        tests_.holds(row, cells_, out.holds);
        part_cells_.clear();
        for (std::size_t c : scan_.at[1]) part_cells_.push_back(cells_[c]);
        out.ids.push_back(row.id);
        out.parts.push_back(counter_.count(row.id, row.msisdn, row.country, part_cells_,
                                           std::string_view(out.holds).substr(first)));
    }

    const ScanColumns& scan_;
    sending::PartCounter counter_;
    FunctionTests tests_;
    std::vector<std::string_view> cells_, part_cells_;
};

// The cost request's body. The count hands over the first selected rows as it finds them; once it has them all
// (or has ended), they are read whole, every column in column order as a real sending carries them, and the
// body is written, while the count and the readers go on.
class CostWriter {
public:
    CostWriter(const std::vector<ColumnRec>& columns, sending::BodyParts parts, FunctionTests tests,
               const functions::FunctionValues& values, std::optional<std::string> scheduled)
        : columns_(columns), parts_(std::move(parts)), tests_(std::move(tests)), values_(values),
          scheduled_(std::move(scheduled)) {
        ids_.reserve(kCostRecipients);
        tokens_.reserve(kCostRecipients);
    }

    // From the count, in selection order.
    void take(const store::SelectionRow& row) {
        if (ids_.size() == kCostRecipients) return;
        ids_.push_back(row.id);
        tokens_.emplace_back(row.token);
        if (ids_.size() == kCostRecipients) finish(true);
    }
    // The count has ended (or failed: then nothing is written). Once only counts; the rows are no longer
    // touched by the count once this is called.
    void finish(bool counted) {
        int waiting = kWaiting;
        if (state_.compare_exchange_strong(waiting, counted ? kReady : kDropped)) state_.notify_one();
    }

    // On the writer's own thread, or after the count on the count's connection.
    void write(sqlite::Connection& conn) {
        try {
            state_.wait(kWaiting);
            if (state_.load() == kDropped || ids_.empty()) return;
            write_rows(conn);
        } catch (...) {
            error = std::current_exception();
        }
    }

    Result<void> read;
    std::exception_ptr error;
    std::optional<std::string> text;

private:
    static constexpr int kWaiting = 0, kReady = 1, kDropped = 2;

    void write_rows(sqlite::Connection& conn) {
        sending::PackedRecipients recipients(columns_.size());
        std::vector<std::vector<std::int64_t>> matching(values_.functions.size());
        std::vector<std::string_view> cells;
        std::string holds;
        std::size_t at = 0;
        // The selection is in id order: its first rows are the selected ones of one range of ids.
        read = store::scan_cells(conn, columns_, ids_.front(), ids_.back() + 1, [&](const store::SelectionRow& row) {
            while (at < ids_.size() && ids_[at] < row.id) ++at;
            if (at == ids_.size() || row.id != ids_[at]) return;
            cells.clear();
            for (std::size_t c = 0; c < columns_.size(); ++c) cells.push_back(row.cell(static_cast<int>(c)));
            holds.clear();
            tests_.holds(row, cells, holds);
            for (std::size_t f = 0; f < holds.size(); ++f)
                if (holds[f] == '1') matching[f].push_back(row.id);
            recipients.add(row.id, tokens_[at], row.msisdn, row.country, cells);
            ++at;
        });
        if (!read) return;
        if (recipients.size() != ids_.size()) {
            read = fail(i18n::say("Erreur interne : {e}", {{"e", "destinataire absent de la lecture à part"}}));
            return;
        }
        functions::FunctionValues values{values_.names, {}};
        for (std::size_t f = 0; f < matching.size(); ++f) {
            const auto& all = values_.functions[f];
            values.functions.push_back({all.key, all.function, {matching[f].begin(), matching[f].end()}});
        }
        try {
            text = sending::body_text(parts_, recipients, 0, recipients.size(), scheduled_, values);
        } catch (const nlohmann::json::exception&) {
            // A text that is not UTF-8 cannot be sent: there is no body, and the cost is not asked.
        }
    }

    const std::vector<ColumnRec>& columns_;
    sending::BodyParts parts_;
    FunctionTests tests_;
    const functions::FunctionValues& values_;
    std::optional<std::string> scheduled_;
    std::vector<std::int64_t> ids_;
    std::vector<std::string> tokens_;
    std::atomic<int> state_{kWaiting};
};

// The readers beside the selection's own scan, and the ranges of ids they share: each takes the next range left
// as it finishes one, so that a reader kept off its core holds no one up. A small list has fewer of both.
constexpr std::size_t kReaders = 6, kRangesPerReader = 8, kRowsPerRange = 4096;

}  // namespace

// The selection is counted on the document's connection with no cell read, as the send page counts it, while
// readers of their own, each on a snapshot of the same campaign taken under the same lock, work out the facts of
// every recipient of a range of ids from its cells; the selected rows' facts are then taken in selection order.
Result<CheckContext> load_context(store::CampaignDoc& doc, CostBody* cost) {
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
    std::vector<std::vector<std::size_t>> scan_places(tests.size());
    for (std::size_t f = 0, tested = 2; f < tests.size(); ++f)
        if (tests[f]) scan_places[f] = scan.at[tested++];

    // A message with a blocker is not priced.
    std::optional<CostWriter> writer;
    if (cost) {
        cost->text.reset();
        auto blockers = sending::check_message(doc);
        if (!blockers) return fail(blockers.error());
        if (blockers->empty()) {
            auto parts = sending::body_parts(doc, *columns, "Checklist", false);
            if (!parts) return fail(parts.error());
            writer.emplace(*columns, std::move(*parts), FunctionTests(tests, test_places(tests, *columns), queried),
                           *values, cost->scheduled);
        }
    }

    auto bounds = store::id_bounds(doc.conn);
    if (!bounds) return fail(bounds.error());
    const std::size_t total = static_cast<std::size_t>(std::max<std::int64_t>(ctx.state_counts.total, 0));
    // The count keeps a core and the cost body's writer another.
    const std::size_t reader_count = std::clamp<std::size_t>(base::usable_cores(), 3, kReaders + 2) - 2;
    const std::size_t range_count =
        std::clamp<std::size_t>((total + kRowsPerRange - 1) / kRowsPerRange, 1, reader_count * kRangesPerReader);
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (*bounds) {
        const auto [low, high] = **bounds;
        const std::int64_t span = high - low + 1, n = static_cast<std::int64_t>(range_count);
        for (std::int64_t k = 0; k < n; ++k) ranges.emplace_back(low + span / n * k, k + 1 == n ? high + 1 : low + span / n * (k + 1));
    }
    std::vector<RowFacts> facts(ranges.size());
    const std::size_t per_range = total / range_count + 1;
    std::vector<FactsReader> workers;
    workers.reserve(reader_count);
    for (std::size_t k = 0; k < std::min(reader_count, ranges.size()); ++k)
        workers.emplace_back(scan, counter, FunctionTests(tests, scan_places, queried));
    std::atomic<std::size_t> next_range{0};
    const auto read_ranges = [&](FactsReader& worker, sqlite::Connection& conn) {
        for (std::size_t k; (k = next_range.fetch_add(1)) < ranges.size();)
            worker.read(conn, ranges[k].first, ranges[k].second, per_range, facts[k]);
    };
    // Outside a transaction each reader opens its snapshot on its own thread while the count begins: the lock,
    // held until they are joined, keeps the campaign as the count reads it. Within one, the ranges and the cost
    // body's rows are read on this connection after the count.
    const bool apart = !doc.conn.in_transaction();
    std::vector<std::int64_t> selected;
    selected.reserve(total);
    Result<tolvix::Selection> selection = tolvix::Selection{};
    {
        base::JobGroup threads(base::helper_pool());
        // Whatever ends the count, the writer stops waiting before the threads are joined.
        struct Release {
            std::optional<CostWriter>& writer;
            bool counted = false;
            ~Release() {
                if (writer) writer->finish(counted);
            }
        } release{writer};
        if (apart) {
            for (auto& each : workers)
                threads.run([&, &worker = each] {
                    auto snapshot = store::open_reader(doc.work_path);
                    if (snapshot) return read_ranges(worker, *snapshot);
                    // The ranges it would have read fail with it.
                    for (std::size_t k; (k = next_range.fetch_add(1)) < ranges.size();) facts[k].read = fail(snapshot.error());
                });
            if (writer)
                threads.run([&] {
                    auto snapshot = store::open_reader(doc.work_path);
                    if (!snapshot) writer->read = fail(snapshot.error());
                    else writer->write(*snapshot);
                });
        }
        selection = sending::count_recipients(doc, ctx.filters, {}, [&](const store::SelectionRow& row) {
            selected.push_back(row.id);
            if (writer) writer->take(row);
        });
        release.counted = selection.has_value();
    }
    if (!apart) {
        if (!workers.empty()) read_ranges(workers.front(), doc.conn);
        if (writer && selection) writer->write(doc.conn);
    }
    for (auto& f : facts) {
        if (f.error) std::rethrow_exception(f.error);
        if (!f.read) return fail(f.read.error());
    }
    if (writer && writer->error) std::rethrow_exception(writer->error);
    if (!selection) return fail(selection.error());
    if (writer && !writer->read) return fail(writer->read.error());

    // The selection is in id order: each range's selected rows are one slice of it. The ranges' facts are taken
    // into their places at once, each range let go once taken (a million counts need not be held twice).
    const std::size_t named = blanks.named().size();
    ctx.parts.resize(selected.size());
    std::vector<std::vector<std::int64_t>> range_blanks(facts.size(), std::vector<std::int64_t>(named, 0));
    std::vector<std::size_t> slice(facts.size() + 1, selected.size());
    for (std::size_t k = 0; k < facts.size(); ++k)
        slice[k] = static_cast<std::size_t>(std::ranges::lower_bound(selected, ranges[k].first) - selected.begin());
    std::atomic<bool> missing = !selected.empty() && (facts.empty() || slice[0] != 0);
    const auto take = [&](std::size_t k) {
        RowFacts& f = facts[k];
        auto& blank = range_blanks[k];
        for (std::size_t n = slice[k], i = 0; n < slice[k + 1]; ++n, ++i) {
            while (i < f.ids.size() && f.ids[i] < selected[n]) ++i;
            if (i == f.ids.size() || f.ids[i] != selected[n]) {
                missing = true;
                break;
            }
            for (std::size_t c = 0; c < named; ++c) blank[c] += f.blank[i * named + c] == '1';
            ctx.parts[n] = std::move(f.parts[i]);
        }
        f = RowFacts{};
    };
    {
        std::atomic<std::size_t> next{0};
        const auto take_next = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < facts.size();) take(k);
        };
        base::JobGroup takers(base::helper_pool());
        for (std::size_t w = 1; w < workers.size(); ++w) takers.run(take_next);
        take_next();
    }
    if (missing) return fail(i18n::say("Erreur interne : {e}", {{"e", "destinataire absent de la lecture à part"}}));
    std::vector<std::int64_t> blank_counts(named, 0);
    for (const auto& counts : range_blanks)
        for (std::size_t c = 0; c < named; ++c) blank_counts[c] += counts[c];
    ctx.selection = std::move(*selection);
    blanks.set(blank_counts);
    ctx.empty_fields = blanks.fields();
    if (auto read = load_rest(doc, ctx); !read) return fail(read.error());
    if (writer) cost->text = std::move(writer->text);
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
