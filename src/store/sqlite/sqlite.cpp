/*
 * Opens SQLite databases, runs SQL on them and turns SQLite's return codes into results that carry
 * its message. A connection prepares statements or lends them from a small cache; the caller binds
 * values, steps through the rows and reads columns. Cache and borrower share a statement's handle,
 * and its reference count tells whether it is lent out. A statement must be reset before it is
 * bound again, which running it to its end or giving it back to the cache does. The connection
 * also keeps apart the changes made by its own bookkeeping, so that its change count leaves them
 * out.
 */
#include "store/sqlite/sqlite.h"

#include <sqlite3.h>

#include <atomic>

namespace tolvix::sqlite {

namespace {

void finalize(sqlite3_stmt* stmt) { sqlite3_finalize(stmt); }

}  // namespace

Connection::~Connection() { close(); }

// The cache's keys are views of the SQL held in the list's nodes, and its values are iterators to
// them. Moving the list hands over the nodes themselves, so both stay good in the new connection.
Connection::Connection(Connection&& other) noexcept
    : db_(other.db_),
      serial_(other.serial_),
      unseen_changes_(other.unseen_changes_),
      lru_(std::move(other.lru_)),
      cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
    other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // This connection's own statements and handle go first, else the assignments below would
        // lose the handle without closing it.
        close();
        db_ = other.db_;
        serial_ = other.serial_;
        unseen_changes_ = other.unseen_changes_;
        lru_ = std::move(other.lru_);
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
        other.cache_.clear();
    }
    return *this;
}

void Connection::close() {
    // The map goes before the list, since its keys point into the list's strings. Dropping both
    // finalises every cached statement that nobody has borrowed.
    cache_.clear();
    lru_.clear();
    if (db_) {
        // A statement still borrowed from the cache keeps its handle; close_v2 waits for it to be finalised.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Result<Connection> Connection::open(const std::string& path, int flags) {
    // SQLite's memory statistics take a global mutex on every allocation, and a trigger that builds its log
    // text allocates many times per row; nothing here reads them. Only possible before SQLite is initialised.
    static const int no_statistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)no_statistics;
    Connection conn;
    int rc = sqlite3_open_v2(path.c_str(), &conn.db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and is closed when
        // conn goes; it is null only when SQLite could not allocate one.
        std::string message = conn.db_ ? sqlite3_errmsg(conn.db_) : sqlite3_errstr(rc);
        return fail(std::move(message));
    }
    static std::atomic<std::uint64_t> serials{0};
    // Serials start at 1, so 0 remains that of a connection never opened.
    conn.serial_ = ++serials;
    sqlite3_extended_result_codes(conn.db_, 1);
    sqlite3_busy_timeout(conn.db_, 5000);
    return conn;
}

std::string Connection::last_error() const { return db_ ? sqlite3_errmsg(db_) : "base de données fermée"; }

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(last_error());
    }
    // A text that is blank or only a comment compiles without error to no statement at all.
    if (!raw) return fail("requête vide");
    return Statement(db_, std::shared_ptr<sqlite3_stmt>(raw, finalize), false);
}

Result<Statement> Connection::cached(std::string_view sql) {
    if (auto hit = cache_.find(sql); hit != cache_.end()) {
        // Splicing moves the node to the front without invalidating the iterator kept in the map.
        lru_.splice(lru_.begin(), lru_, hit->second);
        // Already lent out (a nested use of the same text): the second user gets a statement of its own.
        if (hit->second->stmt.use_count() > 1) return prepare(sql);
        return Statement(db_, hit->second->stmt, true);
    }
    auto fresh = prepare(sql);
    if (!fresh) return fresh;
    // With 16 texts cached, a 17th evicts the one unused for longest. The map entry goes first, as
    // its key is a view of the string that the list node owns. If that statement is lent out, the
    // borrower's reference keeps it alive until it is released.
    if (cache_.size() >= kCacheCapacity) {
        cache_.erase(lru_.back().sql);
        lru_.pop_back();
    }
    lru_.push_front(Cached{std::string(sql), fresh->stmt_});
    // The key must view the list's own copy of the text: the caller's may be gone by the next
    // lookup.
    cache_.emplace(lru_.front().sql, lru_.begin());
    fresh->cached_ = true;
    return fresh;
}

Result<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating null, which a view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string out = message ? message : last_error();
        sqlite3_free(message);
        return fail(std::move(out));
    }
    return {};
}

Result<void> Connection::exec_unseen(std::string_view sql) {
    const std::int64_t before = db_ ? sqlite3_total_changes64(db_) : 0;
    auto done = exec(sql);
    // Counted even after a failure, since statements of the batch before the failing one may have
    // changed rows. If SQLite's total goes from 120 to 125, the unseen count grows by 5 and
    // total_changes() stays where it was.
    if (db_) unseen_changes_ += sqlite3_total_changes64(db_) - before;
    return done;
}

Result<void> Connection::run_unseen(Statement& stmt) {
    const std::int64_t before = db_ ? sqlite3_total_changes64(db_) : 0;
    auto done = stmt.run();
    if (db_) unseen_changes_ += sqlite3_total_changes64(db_) - before;
    return done;
}

std::int64_t Connection::total_changes() const { return db_ ? sqlite3_total_changes64(db_) - unseen_changes_ : 0; }

// SQLite turns autocommit back on when it ends a transaction by itself after an error, so this
// tells whether a rollback is still needed.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Statement::~Statement() { release(); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::move(other.stmt_)), cached_(other.cached_) {
    other.db_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = std::move(other.stmt_);
        cached_ = other.cached_;
        other.db_ = nullptr;
    }
    return *this;
}

void Statement::release() {
    // Done before the reference is dropped, so the next borrower finds neither a half-read result
    // nor old values, and no binding still points at text that bind_text did not copy.
    if (stmt_ && cached_) {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
    }
    stmt_.reset();
}

std::string Statement::error() const { return db_ ? sqlite3_errmsg(db_) : "requête fermée"; }

Result<void> Statement::bind(int index, const Value& value) {
    sqlite3_stmt* s = stmt_.get();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(s, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(s, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(s, index, *d);
    } else {
        const auto& t = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the value may go before the statement
        // runs.
        rc = sqlite3_bind_text64(s, index, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
    // SQLite reads a null pointer as NULL, not as the empty text the view stands for.
    const char* data = text.data() ? text.data() : "";
    if (sqlite3_bind_text64(stmt_.get(), index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void> Statement::bind_int(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_.get(), index, value) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_.get(), index) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind_all(std::span<const Value> values) {
    // SQLite would read a parameter left unbound as NULL without complaint, so the numbers must
    // match. The count is the highest index used: a text with only ?1 and ?3 needs three values.
    if (static_cast<int>(values.size()) != parameter_count())
        return fail("nombre de paramètres incorrect (" + std::to_string(values.size()) + " pour " +
                    std::to_string(parameter_count()) + ")");
    for (std::size_t i = 0; i < values.size(); ++i)
        if (auto bound = bind(static_cast<int>(i + 1), values[i]); !bound) return bound;
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied before the reset, which leaves the statement ready to be bound again.
    std::string message = error();
    sqlite3_reset(stmt_.get());
    return fail(std::move(message));
}

Result<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return Error(row.error());
        if (!*row) {
            // Without this reset the next bind would be refused; on an error, step() has already
            // done it.
            sqlite3_reset(stmt_.get());
            return {};
        }
    }
}

void Statement::reset() { sqlite3_reset(stmt_.get()); }

int Statement::column_count() const { return sqlite3_column_count(stmt_.get()); }
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_.get()); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL; }
bool Statement::is_text(int column) const { return sqlite3_column_type(stmt_.get(), column) == SQLITE_TEXT; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::string Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    if (!data) return {};
    // The length is asked for after the text, since reading the text may convert the value and
    // change its size. Taking the length from SQLite also keeps any null character inside the
    // text.
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::string_view Statement::text_view(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    // A NULL column gives an empty view, and bind_text would write that back as empty text;
    // optional_text keeps the two apart.
    if (!data) return {};
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optional_integer(int column) const {
    // SQLite reads NULL as 0 in an integer column, so only this test tells a missing value from a
    // stored zero.
    if (is_null(column)) return std::nullopt;
    return integer(column);
}

}  // namespace tolvix::sqlite
