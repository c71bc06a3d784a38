// A MySQL or MariaDB database read directly through Connector/C: its tables and views, and one table or one
// read-only query staged as rows. Each call opens its own connection, reads in a read-only transaction that is
// always rolled back, and streams the result so that the row cap holds without buffering it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "records/connectors.h"
#include "store/import_staged/staged_rows.h"

namespace tolvix::connectors {

struct MysqlLimits {
    std::size_t maxRows = 1'000'000;
    unsigned connectTimeoutSeconds = 15;
    unsigned readTimeoutSeconds = 300;
};

struct MysqlTable {
    std::string name;
    std::string kind;  // "table" or "vue"
};

Result<std::vector<MysqlTable>> mysql_tables(const Connection& connection, const MysqlLimits& limits = {});
Result<import::StagedRows> mysql_query_import(const Connection& connection, std::optional<std::string_view> table,
                                              std::optional<std::string_view> query, const MysqlLimits& limits = {});

// What will be sent, or the refusal of a query that is not one read-only statement. Needs no server.
struct MysqlStatement {
    std::string sql;
    std::string label;
};
Result<MysqlStatement> mysql_statement(std::optional<std::string_view> table, std::optional<std::string_view> query);

// A column name without "!", "$", ".", "[" and "]".
std::string mysql_column_name(std::string_view name);
// The headers of a result: cleaned, "Colonne {n}" for an empty one, "_2", "_3"… for a repeat (ASCII case ignored).
std::vector<std::string> mysql_headers(const std::vector<std::string>& raw_names);

// The object `mysql_tables` stores with `save`: the texts trimmed but the password, the port or null.
nlohmann::json mysql_saved_json(const Connection& connection);

namespace testing {
// An authority trusted instead of the system's for the TLS tests; the application never sets it.
void set_mysql_ca_file(std::optional<std::string> path);
}  // namespace testing

}  // namespace tolvix::connectors
