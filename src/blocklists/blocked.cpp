/*
 * Reads the numbers of both lists from an account's database into one set, once at least one list
 * has a synchronisation date.
 */
#include "blocklists/blocked.h"

#include <system_error>

#include "blocklists/database.h"

namespace tolvix::blocklists {

Result<std::optional<store::BlockedNumbers>> load_blocked_numbers(const std::filesystem::path& path) {
    std::error_code ec;
    // Tested first because open_db would create the file.
    if (!std::filesystem::exists(path, ec)) return std::optional<store::BlockedNumbers>{};
    auto conn = open_db(path);
    // open_db has already put its error through db_error; the errors below are raw and are wrapped
    // here.
    if (!conn) return fail(conn.error());
    auto synced = conn->cached("SELECT COUNT(*) FROM state WHERE synced_at IS NOT NULL");
    if (!synced) return fail(db_error(synced.error()));
    auto row = synced->step();
    if (!row) return fail(db_error(row.error()));
    // A synchronised list without entries passes this test and gives an empty set, which differs
    // from none.
    if (!*row || synced->integer(0) == 0) return std::optional<store::BlockedNumbers>{};
    store::BlockedNumbers numbers;
    auto rows = conn->cached("SELECT kind, msisdn FROM entries");
    if (!rows) return fail(db_error(rows.error()));
    for (;;) {
        auto next = rows->step();
        if (!next) return fail(db_error(next.error()));
        if (!*next) break;
        // A number on both lists stays STOP whatever the order: the set keeps the stronger flag.
        numbers.add(rows->text_view(1), rows->text_view(0) == "bouncelist");
    }
    return std::optional<store::BlockedNumbers>(std::move(numbers));
}

}  // namespace tolvix::blocklists
