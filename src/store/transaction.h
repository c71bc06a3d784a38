// One store transaction: "BEGIN DEFERRED" ... "COMMIT", the body's error as it is, SQLite's own errors worded
// as campaign-file errors, and "ROLLBACK" on every failure while the connection is still inside it. Inside a
// caller's transaction (the import's savepoint) it is a savepoint of its own, so that the caller can hold
// several store changes together and undo them all.
#pragma once
#include "store/connection.h"
#include "store/sqlite.h"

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

}  // namespace tolvix::store
