// A thin RAII layer over SQLite's C API: connections, statements, bound values, the per-connection cache of
// prepared statements and the transaction helper. Errors are SQLite's own message texts; the store words them.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvix::sqlite {

// An owned SQL value as a statement binds it. Text never becomes part of the SQL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

class Statement;

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Exactly the given SQLite open flags, with extended result codes and a 5,000 ms busy time-out.
    static Result<Connection> open(const std::string& path, int flags);

    bool is_open() const { return db_ != nullptr; }
    sqlite3* raw() const { return db_; }

    // A statement of its own, finalised when it goes.
    Result<Statement> prepare(std::string_view sql);
    // A statement from the cache, keyed by the exact SQL text; reset and unbound when it goes back.
    Result<Statement> cached(std::string_view sql);
    // A batch of statements without parameters.
    Result<void> exec(std::string_view sql);
    // The same, for the connection's own bookkeeping in its temp tables: what it changes stays out of
    // total_changes(), which tells whether the campaign changed.
    Result<void> exec_unseen(std::string_view sql);
    // A prepared statement of that bookkeeping, run to its end.
    Result<void> run_unseen(Statement& stmt);

    std::int64_t total_changes() const;
    bool in_transaction() const;
    std::string last_error() const;
    std::size_t cache_size() const { return cache_.size(); }
    // Distinct for every connection opened in this process, so caches keyed by change counts never mix two.
    std::uint64_t serial() const { return serial_; }

    static constexpr std::size_t kCacheCapacity = 16;

private:
    struct Cached {
        std::string sql;
        std::shared_ptr<sqlite3_stmt> stmt;
    };
    sqlite3* db_ = nullptr;
    std::uint64_t serial_ = 0;
    std::int64_t unseen_changes_ = 0;
    // Most recently used first.
    std::list<Cached> lru_;
    std::unordered_map<std::string_view, std::list<Cached>::iterator> cache_;
    void close();
};

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // 1-based, as "?1" numbers it.
    Result<void> bind(int index, const Value& value);
    Result<void> bind_all(std::span<const Value> values);
    // The text as it stands, not copied: it must stay unchanged until the statement is reset or bound again.
    Result<void> bind_text(int index, std::string_view text);
    Result<void> bind_int(int index, std::int64_t value);
    Result<void> bind_null(int index);
    template <class... V>
    Result<void> bind_values(const V&... values) {
        const Value all[] = {Value(values)...};
        return bind_all(all);
    }

    // true: a row is ready; false: the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows, and resets the statement for the next binding.
    Result<void> run();
    void reset();

    int column_count() const;
    bool is_null(int column) const;
    bool is_text(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    // The column's text without a copy, valid until the next step or reset.
    std::string_view text_view(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<std::int64_t> optional_integer(int column) const;
    int parameter_count() const;

private:
    friend class Connection;
    Statement(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt, bool cached) : db_(db), stmt_(std::move(stmt)), cached_(cached) {}
    sqlite3* db_ = nullptr;
    std::shared_ptr<sqlite3_stmt> stmt_;
    bool cached_ = false;
    void release();
    std::string error() const;
};

// Runs body inside "BEGIN DEFERRED" ... "COMMIT". On any failure, "ROLLBACK" goes out only while the connection
// is still inside the transaction (SQLite may already have ended it), and the body's error is returned.
template <class F>
auto transaction(Connection& conn, F&& body) -> decltype(body()) {
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) return Error(begun.error());
    auto out = body();
    if (out) {
        if (auto done = conn.exec("COMMIT"); !done) {
            if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
            return Error(done.error());
        }
        return out;
    }
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return out;
}

}  // namespace tolvix::sqlite
