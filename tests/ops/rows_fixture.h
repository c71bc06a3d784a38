// A new campaign opened through the front, with helpers that add rows through the operations and read the
// campaign file back under the document lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "store/columns.h"

namespace tolvix::test {

class RowsFixture : public OpsFixture {
protected:
    void SetUp() override {
        OpsFixture::SetUp();
        ASSERT_TRUE(run("doc_new"));
        auto guard = call.doc.lock();
        ASSERT_TRUE(guard && **guard);
        auto columns = store::list_columns(***guard);
        ASSERT_TRUE(columns && columns->size() == 2);
        name = (*columns)[0].id;
        first = (*columns)[1].id;
    }

    // The new ids, in the order of the phones.
    std::vector<std::int64_t> insert(const std::vector<std::string>& phones) {
        api::Json rows = api::Json::array();
        for (const auto& phone : phones) rows.push_back(api::Json{{"phone", phone}});
        auto added = run_json("rows_insert", api::Json{{"rows", rows}});
        EXPECT_TRUE(added) << added.error();
        return added ? (*added)["ids"].get<std::vector<std::int64_t>>() : std::vector<std::int64_t>{};
    }

    // The first column of the first row of a query on the campaign file, as text; none for NULL or no row.
    std::optional<std::string> value(const std::string& sql) {
        auto guard = call.doc.lock();
        EXPECT_TRUE(guard && **guard);
        if (!guard || !**guard) return std::nullopt;
        auto stmt = (**guard)->conn.prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        if (!stmt) return std::nullopt;
        auto row = stmt->step();
        EXPECT_TRUE(row) << sql;
        if (!row || !*row) return std::nullopt;
        return stmt->optional_text(0);
    }

    std::int64_t changes() {
        auto guard = call.doc.lock();
        EXPECT_TRUE(guard && **guard);
        return guard && **guard ? (**guard)->conn.total_changes() : -1;
    }

    std::vector<std::int64_t> view() {
        auto guard = call.doc.lock();
        EXPECT_TRUE(guard && **guard);
        return guard && **guard ? (**guard)->view_row_ids : std::vector<std::int64_t>{};
    }

    api::Json window(const std::string& op, std::uint64_t offset, std::uint64_t limit) {
        return ok(op, R"({"offset": )" + std::to_string(offset) + R"(, "limit": )" + std::to_string(limit) + "}");
    }

    static std::string ids_target(const std::vector<std::int64_t>& ids) {
        return R"({"kind": "ids", "ids": )" + api::Json(ids).dump() + "}";
    }

    std::int64_t name = 0;   // the default column "Nom"
    std::int64_t first = 0;  // the default column "Prénom"
};

}  // namespace tolvix::test
