// A fresh campaign database in a temporary folder, with the connection the store uses and helpers that write
// rows, columns and sendings the way the store's own writers do.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/campaign_doc.h"
#include "store/connection.h"
#include "store/schema/schema.h"
#include "store/sqlite/sqlite.h"
#include "store/token.h"
#include "temp_dir.h"
#include "text/phone_numbers/phone.h"

namespace tolvix::test {

// GoogleTest builds a new instance for each test, so no rows, columns or sendings pass from one
// test to the next.
class CampaignFixture : public ::testing::Test {
protected:
    // The connection is prepared completely before it moves into doc. A failed ASSERT leaves SetUp
    // early, and GoogleTest then skips the test body, so no test runs on a half-made database.
    void SetUp() override {
        auto conn = store::open_campaign_connection(dir.path() / "work.db");
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(conn->exec(schema::kConnectionPragmas));
        auto created = schema::create(*conn);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(store::register_fold(*conn));
        doc.conn = std::move(*conn);
        doc.work_path = dir.path() / "work.db";
    }

    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on with its
    // next line.
    void sql(const std::string& text) {
        auto done = doc.conn.exec(text);
        ASSERT_TRUE(done) << done.error() << "\n" << text;
    }

    // Reads the first column of the first row as an integer. A statement that cannot be prepared
    // gives -1, which add_row and add_sending would pass on as an id.
    std::int64_t scalar(const std::string& text) {
        auto stmt = doc.conn.prepare(text);
        EXPECT_TRUE(stmt) << stmt.error();
        if (!stmt) return -1;
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << text;
        return stmt->integer(0);
    }

    // The column's name in recipients is made from its id, so id 3 is stored in c3. The
    // description row must therefore be inserted, and its id read, before the table is altered.
    std::int64_t add_column(const std::string& label, const std::string& key, std::int64_t position) {
        auto stmt = doc.conn.prepare("INSERT INTO columns (label, merge_key, position) VALUES (?1, ?2, ?3)");
        EXPECT_TRUE(stmt && stmt->bind_values(label, key, position) && stmt->run());
        std::int64_t id = scalar("SELECT max(id) FROM columns");
        sql("ALTER TABLE recipients ADD COLUMN c" + std::to_string(id) + " TEXT");
        return id;
    }

    // Inserts a recipient with its number normalised as the row writers do; returns its id.
    std::int64_t add_row(const std::string& phone, std::vector<std::pair<std::int64_t, std::string>> cells = {},
                         std::optional<std::string> token = std::nullopt) {
        // The outcome of the normalisation is stored even when the number is invalid, so number_ok
        // comes out as 0 without further help from the test.
        auto info = phone::normalize(phone);
        auto stmt = doc.conn.prepare(
            "INSERT INTO recipients (token, phone, msisdn, country, number_ok, mobile, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'x', 'x')");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->bind_values(token.value_or(store::new_token()), phone, info.msisdn, info.country,
                                      std::int64_t{info.valid}, std::int64_t{info.mobile}));
        auto ran = stmt->run();
        EXPECT_TRUE(ran) << ran.error();
        // This takes the highest id for the new one, which holds as long as the table has no row
        // with a higher id.
        std::int64_t id = scalar("SELECT max(id) FROM recipients");
        // Cells are keyed by column id, so the column must exist before a row can fill it. Cells
        // not given stay NULL.
        for (auto& [column, value] : cells) {
            auto set = doc.conn.prepare("UPDATE recipients SET c" + std::to_string(column) + " = ?1 WHERE id = ?2");
            EXPECT_TRUE(set && set->bind_values(value, id) && set->run());
        }
        return id;
    }

    std::string token_of(std::int64_t id) {
        auto stmt = doc.conn.prepare("SELECT token FROM recipients WHERE id = ?1");
        EXPECT_TRUE(stmt && stmt->bind(1, id));
        auto row = stmt->step();
        EXPECT_TRUE(row && *row);
        return stmt->text(0);
    }

    // One sending row with the given kind and status; returns its id.
    std::int64_t add_sending(const std::string& kind, const std::string& status,
                             const std::string& requested_at = "2025-01-01T10:00:00.000Z",
                             std::optional<std::int64_t> group = std::nullopt) {
        auto stmt = doc.conn.prepare(
            "INSERT INTO sendings (group_id, kind, campaign_name, status, requested_at, nb_requested) "
            "VALUES (?1, ?2, 'c', ?3, ?4, 1)");
        EXPECT_TRUE(stmt);
        // SQLite reads an unbound parameter as NULL, so a sending without a group leaves ?1 alone.
        if (group) {
            EXPECT_TRUE(stmt->bind(1, *group));
        }
        EXPECT_TRUE(stmt->bind(2, kind) && stmt->bind(3, status) && stmt->bind(4, requested_at));
        EXPECT_TRUE(stmt->run());
        return scalar("SELECT max(id) FROM sendings");
    }

    // Results refer to a recipient by its token, not its id, so the token is looked up first and
    // the row must exist.
    void add_result(std::int64_t sending, std::int64_t row, const std::string& result) {
        auto stmt = doc.conn.prepare(
            "INSERT INTO sending_recipients (sending_id, token, phone, result) VALUES (?1, ?2, 'p', ?3)");
        EXPECT_TRUE(stmt && stmt->bind_values(sending, token_of(row), result) && stmt->run());
    }

    // Declared before doc on purpose: members are destroyed in reverse order, so the connection
    // closes before its folder goes.
    TempDir dir;
    store::CampaignDoc doc;
};

}  // namespace tolvix::test
