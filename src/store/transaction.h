// One store transaction: "BEGIN DEFERRED" ... "COMMIT", the body's error as it is, SQLite's own errors worded
// as campaign-file errors, and "ROLLBACK" on every failure while the connection is still inside it.
#pragma once
#include "store/connection.h"
#include "store/sqlite.h"

namespace tolvix::store {

template <class F>
auto in_transaction(sqlite::Connection& conn, F&& body) -> decltype(body()) {
    if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) return Error(file_error(begun.error()));
    auto out = body();
    if (!out) {
        if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
        return out;
    }
    if (auto done = conn.exec("COMMIT"); !done) {
        if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
        return Error(file_error(done.error()));
    }
    return out;
}

}  // namespace tolvix::store
