// One store transaction: "BEGIN DEFERRED" ... "COMMIT", the body's error as it is, SQLite's own errors worded
// as campaign-file errors, and "ROLLBACK" on every failure while the connection is still inside it. Inside a
// caller's transaction (the import's savepoint) it is a savepoint of its own, so that the caller can hold
// several store changes together and undo them all.
#pragma once
#include <utility>

#include "store/connection.h"
#include "store/sqlite/sqlite.h"

namespace tolvix::store {

template <class F>
auto in_transaction(sqlite::Connection& conn, F&& body) -> decltype(body()) {
    const bool nested = conn.in_transaction();
    if (auto begun = conn.exec(nested ? "SAVEPOINT store_change" : "BEGIN DEFERRED"); !begun)
        return Error(file_error(begun.error()));
    auto out = body();
    if (!out) {
        if (conn.in_transaction())
            (void)conn.exec(nested ? "ROLLBACK TO store_change; RELEASE store_change" : "ROLLBACK");
        return out;
    }
    if (auto done = conn.exec(nested ? "RELEASE store_change" : "COMMIT"); !done) {
        if (conn.in_transaction()) (void)conn.exec(nested ? "ROLLBACK TO store_change; RELEASE store_change" : "ROLLBACK");
        return Error(file_error(done.error()));
    }
    return out;
}

// The same rule held open across calls, for a change whose parts arrive one by one: commit() ends it, and it
// rolls back when it goes without one.
class Transaction {
public:
    static Result<Transaction> begin(sqlite::Connection& conn) {
        const bool nested = conn.in_transaction();
        if (auto begun = conn.exec(nested ? "SAVEPOINT store_change" : "BEGIN DEFERRED"); !begun)
            return Error(file_error(begun.error()));
        return Transaction(conn, nested);
    }
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction() { rollback(); }

    Result<void> commit() {
        if (!conn_) return {};
        if (auto done = conn_->exec(nested_ ? "RELEASE store_change" : "COMMIT"); !done) {
            rollback();
            return Error(file_error(done.error()));
        }
        conn_ = nullptr;
        return {};
    }
    void rollback() {
        if (conn_ && conn_->in_transaction())
            (void)conn_->exec(nested_ ? "ROLLBACK TO store_change; RELEASE store_change" : "ROLLBACK");
        conn_ = nullptr;
    }

private:
    Transaction(sqlite::Connection& conn, bool nested) : conn_(&conn), nested_(nested) {}
    sqlite::Connection* conn_;
    bool nested_;
};

}  // namespace tolvix::store
