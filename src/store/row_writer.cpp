#include "store/row_writer.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/parallel.h"
#include "i18n/white_space.h"
#include "store/columns.h"
#include "store/connection.h"
#include "store/states.h"
#include "store/token.h"
#include "store/transaction.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::store {

namespace {

constexpr std::size_t kChunkRows = 16384;
// Below this many rows a thread costs more than it saves.
constexpr std::size_t kInlineRows = 2048;
constexpr std::size_t kNull = static_cast<std::size_t>(-1);
// From this many rows on, when they are at least as many as the rows already there, the secondary indexes of
// the recipients are dropped at open and built again at close: one sort beats a random index page per row.
constexpr std::size_t kIndexLaterRows = 20000;

struct Field {
    std::size_t at = 0;
    std::size_t size = kNull;
};

// Rows copied out of the caller's hands: one text for all their cells, the phone first in each row.
struct Chunk {
    std::string text;
    std::vector<Field> fields;
    std::vector<phone::PhoneInfo> numbers;
    std::size_t rows = 0;

    std::string_view get(const Field& f) const { return std::string_view(text).substr(f.at, f.size); }
    // Empty again, its buffers kept.
    void clear() {
        text.clear();
        fields.clear();
        rows = 0;
    }
};

void read_numbers(Chunk& chunk, std::size_t width) {
    chunk.numbers.resize(chunk.rows);
    auto work = [&chunk, width](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) chunk.numbers[i] = phone::normalize(chunk.get(chunk.fields[i * width]));
    };
    base::on_every_core(chunk.rows, kInlineRows, work);
}

std::string sql_name(std::string_view name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The CREATE INDEX texts of the recipients' own indexes, as the schema keeps them (SQLite's UNIQUE index has none).
Result<std::vector<std::pair<std::string, std::string>>> recipient_indexes(CampaignDoc& doc) {
    auto stmt = doc.conn.prepare(
        "SELECT name, sql FROM main.sqlite_schema WHERE type = 'index' AND tbl_name = 'recipients' AND sql IS NOT "
        "NULL ORDER BY rowid");
    if (!stmt) return Error(stmt.error());
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return Error(row.error());
        if (!*row) return out;
        out.emplace_back(stmt->text(0), stmt->text(1));
    }
}

Result<std::int64_t> recipient_count(CampaignDoc& doc) {
    auto stmt = doc.conn.prepare("SELECT count(*) FROM recipients");
    if (!stmt) return Error(stmt.error());
    auto row = stmt->step();
    if (!row) return Error(row.error());
    return *row ? stmt->integer(0) : 0;
}

}  // namespace

struct RowWriter::State {
    CampaignDoc& doc;
    std::vector<ColumnRec> columns;
    sqlite::Statement insert;
    sqlite::Value origin;
    sqlite::Value stamp;
    std::optional<Transaction> transaction;
    std::optional<undo::BulkInsert> bulk;
    bool started = false;
    bool finished = false;
    Chunk filling;
    std::future<Chunk> reading;
    // The last chunk written, whose buffers the next filling takes over: a fresh chunk costs its pages again,
    // which a large insertion pays as much for as for copying its rows in.
    Chunk spare;
    undo::IdRuns ids;
    // Tokens for the rows foreseen, drawn while the first chunk is read; rows past them draw their own.
    std::future<std::vector<TokenChars>> drawing;
    std::vector<TokenChars> tokens;
    std::size_t next_token = 0;
    std::string spare_token;
    // The indexes dropped at open, to be made again from their own text at close.
    std::vector<std::string> later_indexes;
    // The caller's, or the writer's own when it gave none.
    std::optional<BulkCounts> own_counts;
    BulkCounts* counts = nullptr;
    AppendedNumbers* numbers = nullptr;

    explicit State(CampaignDoc& d) : doc(d) {}
    std::size_t width() const { return columns.size() + 1; }

    std::string_view token() {
        if (drawing.valid()) tokens = drawing.get();
        if (next_token < tokens.size()) {
            const TokenChars& t = tokens[next_token++];
            return {t.data(), t.size()};
        }
        spare_token = new_token();
        return spare_token;
    }

    // The chunk's text and numbers outlive every step of theirs, so they are bound without a copy; the source
    // and the time stamp were bound once at open.
    Result<void> write(const Chunk& chunk) {
        const std::size_t w = width();
        for (std::size_t r = 0; r < chunk.rows; ++r) {
            const phone::PhoneInfo& number = chunk.numbers[r];
            auto bound = insert.bind_text(1, token());
            if (bound) bound = insert.bind_text(2, chunk.get(chunk.fields[r * w]));
            if (bound) bound = insert.bind_text(3, number.msisdn);
            if (bound) bound = insert.bind_text(4, number.country);
            if (bound) bound = insert.bind_int(5, number.valid);
            if (bound) bound = insert.bind_int(6, number.mobile);
            for (std::size_t k = 1; bound && k < w; ++k) {
                const Field& f = chunk.fields[r * w + k];
                bound = f.size == kNull ? insert.bind_null(static_cast<int>(k + 8))
                                        : insert.bind_text(static_cast<int>(k + 8), chunk.get(f));
            }
            if (!bound) return fail(file_error(bound.error()));
            if (auto ran = insert.run(); !ran) return fail(file_error(ran.error()));
            undo::add_id(ids, sqlite3_last_insert_rowid(doc.conn.raw()));
            if (numbers) numbers->add(number.valid, number.msisdn);
        }
        return {};
    }

    std::future<Chunk> start(Chunk chunk) {
        const std::size_t w = width();
        return std::async(
            chunk.rows > kInlineRows ? std::launch::async : std::launch::deferred,
            [w](Chunk c) {
                read_numbers(c, w);
                return c;
            },
            std::move(chunk));
    }

    // Hands the filled chunk to the readers and writes the one they finished before; the last call writes both.
    Result<void> flush(bool last) {
        if (!started) {
            started = true;
            // Past one chunk the count is over the limit anyway.
            if (!last || filling.rows > kRowLoggedInsertLimit) {
                auto opened = undo::BulkInsert::open(doc);
                if (!opened) return Error(opened.error());
                bulk.emplace(std::move(*opened));
                counts->add_rows(BulkCounts::kAnySize);
            }
        }
        std::optional<Chunk> ready;
        if (reading.valid()) ready = reading.get();
        if (filling.rows > 0) {
            reading = start(std::move(filling));
            filling = std::move(spare);
            filling.clear();
        }
        if (ready) {
            if (auto written = write(*ready); !written) return written;
            spare = std::move(*ready);
        }
        if (last && reading.valid()) return write(reading.get());
        return {};
    }

    // Dropping and creating inside the writer's savepoint: a rollback puts the indexes back as they were.
    Result<void> drop_indexes() {
        auto indexes = recipient_indexes(doc);
        if (!indexes) return fail(file_error(indexes.error()));
        for (auto& [name, sql] : *indexes) {
            if (auto dropped = doc.conn.exec("DROP INDEX main." + sql_name(name)); !dropped)
                return fail(file_error(dropped.error()));
            later_indexes.push_back(std::move(sql));
        }
        return {};
    }

    Result<void> create_indexes() {
        for (const auto& sql : later_indexes)
            if (auto made = doc.conn.exec(sql); !made) return fail(file_error(made.error()));
        later_indexes.clear();
        return {};
    }

    void abort() {
        if (reading.valid()) reading.wait();
        reading = {};
        if (drawing.valid()) drawing.wait();
        drawing = {};
        bulk.reset();
        transaction.reset();
        finished = true;
    }
};

namespace {

std::optional<std::int64_t> read_cache_size(CampaignDoc& doc) {
    auto stmt = doc.conn.prepare("PRAGMA main.cache_size");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->integer(0);
}

}  // namespace

LargeInsertion::LargeInsertion(CampaignDoc& doc) : doc_(doc) {
    if (doc.conn.in_transaction()) return;
    if (auto stmt = doc.conn.prepare("PRAGMA main.journal_mode = DELETE")) {
        auto row = stmt->step();
        journal_switched_ = row && *row && stmt->text(0) == "delete";
    }
    // Negative sizes are KiB, positive ones pages.
    if (auto old = read_cache_size(doc); old && (*old < 0 ? -*old : *old * 4) > kCacheKib)
        if (doc.conn.exec("PRAGMA main.cache_size = -" + std::to_string(kCacheKib))) old_cache_ = old;
}

LargeInsertion::~LargeInsertion() {
    // The work copy goes back to the mode and cache the connection pragmas give it, whatever the insertion did.
    if (journal_switched_) (void)doc_.conn.exec("PRAGMA main.journal_mode = WAL");
    if (old_cache_) (void)doc_.conn.exec("PRAGMA main.cache_size = " + std::to_string(*old_cache_));
}

RowWriter::RowWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
RowWriter::RowWriter(RowWriter&& other) noexcept = default;
RowWriter::~RowWriter() { abort(); }

Result<RowWriter> RowWriter::open(CampaignDoc& doc, std::optional<std::string> source, std::size_t expected) {
    return open_with(doc, nullptr, std::move(source), expected);
}

Result<RowWriter> RowWriter::open(CampaignDoc& doc, BulkCounts& counts, std::optional<std::string> source,
                                  std::size_t expected) {
    return open_with(doc, &counts, std::move(source), expected);
}

Result<RowWriter> RowWriter::open_with(CampaignDoc& doc, BulkCounts* counts, std::optional<std::string> source,
                                       std::size_t expected) {
    auto state = std::make_unique<State>(doc);
    if (!counts) counts = &state->own_counts.emplace(doc);
    state->counts = counts;
    state->numbers = counts->gathering();
    auto columns = list_columns(doc);
    if (!columns) return Error(std::move(columns.error()));
    state->columns = std::move(*columns);
    std::string sql =
        "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, source, created_at, updated_at";
    for (const auto& column : state->columns) sql += ", " + cell_name(column);
    sql += ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8";
    for (std::size_t k = 0; k < state->columns.size(); ++k) sql += ", ?" + std::to_string(k + 9);
    sql += ")";
    auto stmt = doc.conn.prepare(sql);
    if (!stmt) return fail(file_error(stmt.error()));
    state->insert = std::move(*stmt);
    if (source) state->origin = std::move(*source);
    {
        // One moment for the whole insertion, in the store's time form: formatting it per row costs more than
        // the row.
        auto clock = doc.conn.prepare("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')");
        if (!clock) return fail(file_error(clock.error()));
        auto row = clock->step();
        if (!row) return fail(file_error(row.error()));
        state->stamp = clock->text(0);
    }
    if (auto bound = state->insert.bind(7, state->origin); !bound) return fail(file_error(bound.error()));
    if (auto bound = state->insert.bind(8, state->stamp); !bound) return fail(file_error(bound.error()));
    auto begun = Transaction::begin(doc.conn);
    if (!begun) return Error(std::move(begun.error()));
    state->transaction.emplace(std::move(*begun));
    if (expected >= kIndexLaterRows) {
        auto present = recipient_count(doc);
        if (!present) return fail(file_error(present.error()));
        if (static_cast<std::size_t>(*present) <= expected)
            if (auto dropped = state->drop_indexes(); !dropped) return Error(std::move(dropped.error()));
    }
    state->drawing = std::async(expected > kInlineRows ? std::launch::async : std::launch::deferred,
                                [expected] { return sorted_tokens(expected); });
    return RowWriter(std::move(state));
}

const std::vector<ColumnRec>& RowWriter::columns() const { return state_->columns; }

Result<void> RowWriter::add(std::string_view phone, std::span<const std::optional<std::string_view>> cells) {
    State& s = *state_;
    if (s.finished) throw std::logic_error("row writer used after close or abort");
    Chunk& chunk = s.filling;
    auto put = [&chunk](std::optional<std::string_view> text) {
        if (!text) return chunk.fields.push_back({});
        chunk.fields.push_back({chunk.text.size(), text->size()});
        chunk.text.append(*text);
    };
    put(i18n::trim_white_space(phone));
    for (std::size_t k = 0; k < s.columns.size(); ++k) put(k < cells.size() ? cells[k] : std::nullopt);
    if (++chunk.rows < kChunkRows) return {};
    if (auto flushed = s.flush(false); !flushed) {
        s.abort();
        return flushed;
    }
    return {};
}

Result<undo::IdRuns> RowWriter::close() {
    State& s = *state_;
    if (s.finished) throw std::logic_error("row writer used after close or abort");
    auto done = s.flush(true);
    s.tokens = {};
    if (done) done = s.create_indexes();
    if (done && s.bulk) done = s.bulk->close(s.ids);
    if (done) done = s.transaction->commit();
    if (!done) {
        s.abort();
        return Error(std::move(done.error()));
    }
    s.bulk.reset();
    s.transaction.reset();
    s.finished = true;
    return std::move(s.ids);
}

void RowWriter::abort() {
    if (state_ && !state_->finished) state_->abort();
}

}  // namespace tolvix::store
