// A new campaign made the way the application makes one, and the operation front's undo protocol around each
// change, so that a test reads like the user's session: act("Modifier", ...), undo(), redo(), save().
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/campaign_doc.h"
#include "store/connection.h"
#include "store/loading.h"
#include "store/rows.h"
#include "store/undo/undo.h"
#include "temp_dir.h"

namespace tolvix::test {

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = store::create_document(dir / "work.db", {"Nom", "Ville"});
        ASSERT_TRUE(made) << made.error();
        doc = std::move(*made);
        auto columns = doc.conn.prepare("SELECT id FROM columns ORDER BY position");
        ASSERT_TRUE(columns);
        while (*columns->step()) column_ids.push_back(columns->integer(0));
    }

    // An undoable operation: begin the step, run, commit whatever the outcome.
    template <class F>
    auto act(const std::string& label, F&& operation) {
        auto begun = undo::begin_step(doc, label);
        EXPECT_TRUE(begun) << begun.error();
        auto out = operation();
        (void)undo::commit_step(doc);
        return out;
    }

    // An operation that opens no step: a change it makes puts the saved point out of reach.
    template <class F>
    auto plain(F&& operation) {
        const auto before = doc.conn.total_changes();
        auto out = operation();
        if (doc.conn.total_changes() != before) doc.saved_depth.reset();
        (void)undo::commit_step(doc);
        return out;
    }

    std::optional<std::string> undo() { return replay(false); }
    std::optional<std::string> redo() { return replay(true); }
    std::optional<std::string> replay(bool again) {
        auto label = undo::undo_redo(doc, again);
        EXPECT_TRUE(label) << label.error();
        return label ? *label : std::nullopt;
    }
    // What a successful save does to the record.
    void save() {
        store::mark_saved(doc);
        doc.modified_mark = false;
    }

    std::vector<std::int64_t> add(std::vector<RowIn> rows) {
        auto ids = act("Ajouter", [&] { return store::insert_recipients(doc, rows, std::nullopt); });
        EXPECT_TRUE(ids) << ids.error();
        return ids ? *ids : std::vector<std::int64_t>{};
    }

    std::int64_t scalar(const std::string& sql) {
        auto stmt = doc.conn.prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error();
        if (!stmt) return -1;
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return row && *row ? stmt->integer(0) : -1;
    }
    std::string text(const std::string& sql) {
        auto stmt = doc.conn.prepare(sql);
        EXPECT_TRUE(stmt) << stmt.error();
        if (!stmt) return "?";
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return row && *row ? stmt->optional_text(0).value_or("<null>") : "?";
    }
    // The whole table as text, to compare states before and after.
    std::string dump() {
        std::string out;
        auto stmt = doc.conn.prepare("SELECT * FROM recipients ORDER BY id");
        EXPECT_TRUE(stmt);
        while (stmt && *stmt->step()) {
            for (int i = 0; i < stmt->column_count(); ++i) out += stmt->optional_text(i).value_or("<null>") + "|";
            out += "\n";
        }
        return out;
    }
    void sql(const std::string& text) {
        auto done = doc.conn.exec(text);
        ASSERT_TRUE(done) << done.error();
    }

    TempDir dir;
    store::CampaignDoc doc;
    std::vector<std::int64_t> column_ids;
};

}  // namespace tolvix::test
