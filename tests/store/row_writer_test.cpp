#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "session_fixture.h"
#include "store/row_writer.h"
#include "store/rows.h"
#include "store/token.h"
#include "store/undo/undo.h"

namespace tolvix {
namespace {

using RowWriter = test::SessionFixture;

std::vector<RowIn> numbered(int count) {
    std::vector<RowIn> rows;
    for (int i = 0; i < count; ++i) rows.push_back({"06" + std::to_string(10000000 + i), {}});
    return rows;
}

// Everything the undo protocol keeps, in the file and in memory.
struct UndoState {
    std::int64_t rows, log, newest, triggers, last_seq;
    std::size_t undo_steps, redo_steps;
    std::optional<std::string> pending;
    std::optional<std::size_t> saved_depth;
    std::vector<std::int64_t> view;
    bool operator==(const UndoState&) const = default;
};

class Writer : public RowWriter {
protected:
    UndoState state() {
        return {scalar("SELECT COUNT(*) FROM recipients"),
                scalar("SELECT COUNT(*) FROM temp.undolog"),
                scalar("SELECT COALESCE(MAX(seq), 0) FROM temp.undolog"),
                scalar("SELECT COUNT(*) FROM sqlite_temp_schema WHERE type = 'trigger' AND name LIKE 'undo_%'"),
                doc.last_seq,
                doc.undo_steps.size(),
                doc.redo_steps.size(),
                doc.pending_label,
                doc.saved_depth,
                doc.view_row_ids};
    }
};

TEST_F(Writer, AWriterDroppedMidWayLeavesTheCampaignAsItWas) {
    add({{"0612345678", {}}, {"0612345679", {}}});
    undo();
    save();
    ASSERT_TRUE(undo::begin_step(doc, "Importer"));
    const UndoState before = state();
    const std::string kSchema = "SELECT group_concat(name || ' ' || ifnull(sql, '-'), '/') FROM main.sqlite_schema";
    const std::string schema = text(kSchema);
    // Past a chunk, so that rows are in the table and the insert trigger is frozen when the exception leaves;
    // foreseen large enough for the secondary indexes to wait until the end.
    auto interrupted = [&] {
        auto writer = store::RowWriter::open(doc, "liste", 40'000);
        if (!writer) throw std::logic_error(writer.error());
        const std::optional<std::string_view> cells[] = {"a", std::nullopt};
        for (int i = 0; i < 40'000; ++i)
            if (!writer->add("06" + std::to_string(20'000'000 + i), cells)) throw std::logic_error("add");
        EXPECT_GT(scalar("SELECT COUNT(*) FROM recipients"), before.rows);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_temp_schema WHERE name = 'undo_ins'"), 0);
        throw std::runtime_error("source illisible");
    };
    EXPECT_THROW(interrupted(), std::runtime_error);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(text(kSchema), schema);
    ASSERT_TRUE(undo::commit_step(doc));
    EXPECT_EQ(redo(), "Ajouter");
    // The insert trigger is the one that logs: a row added now undoes alone.
    add({{"0700000000", {}}});
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 2);
}

TEST_F(Writer, AnAbortedOrFailedBulkScopeLogsNothingAndPutsTheTriggerBack) {
    const UndoState before = state();
    {
        auto scope = undo::BulkInsert::open(doc);
        ASSERT_TRUE(scope);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_temp_schema WHERE name = 'undo_ins'"), 0);
        sql("INSERT INTO recipients (token, phone, msisdn, country, number_ok, created_at, updated_at) "
            "VALUES ('t', '', '', '', 0, '', '')");
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM temp.undolog"), 0);
    sql("DELETE FROM recipients; DELETE FROM temp.undolog");
    EXPECT_EQ(state(), before);

    auto writer = store::RowWriter::open(doc, std::nullopt, 0);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 1500; ++i) ASSERT_TRUE(writer->add("06" + std::to_string(30'000'000 + i), {}));
    writer->abort();
    EXPECT_EQ(state(), before);
}

// Ids past the largest one SQLite can give come at random, so the runs of one insertion are split by the rows
// already there; its undo still takes exactly its own rows.
TEST_F(Writer, UndoOfALargeInsertionAmongOlderRowsTakesExactlyItsRows) {
    const auto top = std::to_string(std::numeric_limits<std::int64_t>::max());
    plain([&] {
        sql("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
            "(" + top + ", 'haut', '', '', '', 0, '', '')");
        return 0;
    });
    auto older = add(numbered(500));
    auto ids = add(numbered(3000));
    ASSERT_EQ(ids.size(), 3000u);
    EXPECT_GT(scalar("SELECT COUNT(*) FROM temp.undolog WHERE seq > " + std::to_string(doc.undo_steps[0].to_seq)),
              1);
    EXPECT_EQ(undo(), "Ajouter");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 501);
    std::string kept = "0";
    for (auto id : older) kept += "," + std::to_string(id);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE id NOT IN (" + kept + "," + top + ")"), 0);
    redo();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), 3501);
}

// The texts are bound without a copy: every row of every chunk must hold its own cells, not a later row's or
// a freed buffer's, and an empty cell stays an empty text.
TEST_F(Writer, EachRowOfSeveralChunksKeepsItsOwnTexts) {
    // Five chunks: the later ones are filled in the buffers of chunks already written.
    const int count = 70'000;
    auto writer = store::RowWriter::open(doc, "liste", count);
    ASSERT_TRUE(writer);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(10'000'000 + i), city = "Ville " + n;
        const std::optional<std::string_view> cells[] = {i % 2 ? std::optional<std::string_view>("")
                                                               : std::optional<std::string_view>(n),
                                                         i % 3 ? std::optional<std::string_view>(city) : std::nullopt};
        ASSERT_TRUE(writer->add(" 06" + n + " ", cells));
    }
    ASSERT_TRUE(writer->close());
    const std::string name = "c" + std::to_string(column_ids[0]), city = "c" + std::to_string(column_ids[1]);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients"), count);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE msisdn = '336' || substr(phone, 3) AND source = 'liste' "
                     "AND number_ok = 1 AND length(token) = 21 AND created_at = updated_at AND (" + name +
                     " = substr(phone, 3) OR " + name + " = '') AND (" + city + " IS NULL OR " + city +
                     " = 'Ville ' || substr(phone, 3))"),
              count);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE " + name + " = ''"), count / 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM recipients WHERE " + city + " IS NULL"), (count + 2) / 3);
    EXPECT_EQ(scalar("SELECT COUNT(DISTINCT token) FROM recipients"), count);
}

TEST_F(Writer, AViewWithoutCharactersBindsAsAnEmptyTextNotNull) {
    auto stmt = doc.conn.prepare("SELECT ?1 IS NULL, length(?1)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, std::string_view()));
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(stmt->integer(0), 0);
    EXPECT_EQ(stmt->integer(1), 0);
}

// Tokens come from a buffer of random bytes per thread: a forked child must not hand out the bytes its parent
// has drawn already, or both would make the same tokens.
TEST(Tokens, AForkedChildDrawsOtherTokensThanItsParent) {
    (void)store::new_token();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string out;
        for (int i = 0; i < 50; ++i) out += store::new_token();
        const bool written = write(pipe_ends[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        _exit(written ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string got;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got.size(), 50 * store::kTokenSize);
    std::set<std::string> parent;
    for (int i = 0; i < 50; ++i) parent.insert(store::new_token());
    for (std::size_t at = 0; at < got.size(); at += store::kTokenSize)
        EXPECT_FALSE(parent.contains(got.substr(at, store::kTokenSize))) << got.substr(at, store::kTokenSize);
}

}  // namespace
}  // namespace tolvix
