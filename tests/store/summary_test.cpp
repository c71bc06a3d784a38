/*
 * Checks the summary of a campaign file read from disk, and the time format it relies on. Times
 * are parsed with their offset and written back in one form. The summary must then pick the next
 * scheduled sending and the last one made by comparing instants, not texts. Files that cannot be
 * read as a campaign must give an error.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/connection.h"
#include "store/files/files.h"
#include "store/files/summary.h"
#include "temp_dir.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

// The offset is kept rather than converted to UTC: Z becomes +00:00 while +02:00 stays. Fractions
// keep the digits given, except that a fraction of zero is dropped.
TEST(CampaignSummary, TimeForms) {
    const std::pair<std::string, std::string> cases[] = {
        {"2026-03-04T09:05:07Z", "2026-03-04T09:05:07+00:00"},
        {"2026-03-04T09:05:07.500+02:00", "2026-03-04T09:05:07.500+02:00"},
        {"2026-03-04t09:05:07.000001-05:30", "2026-03-04T09:05:07.000001-05:30"},
        {"2026-03-04T09:05:07.123456789Z", "2026-03-04T09:05:07.123456789+00:00"},
        {"2026-03-04T09:05:07.000Z", "2026-03-04T09:05:07+00:00"},
    };
    for (const auto& [in, out] : cases) {
        auto parsed = files::parse_rfc3339(in);
        ASSERT_TRUE(parsed) << in;
        EXPECT_EQ(files::format_offset_time(*parsed), out);
    }
    // In turn: a day that does not exist, a time without an offset, a date alone, and a character
    // left over after a complete time.
    for (std::string bad : {"2026-02-30T00:00:00Z", "2026-03-04T09:05:07", "2026-03-04", "2026-03-04T09:05:07Zx"})
        EXPECT_FALSE(files::parse_rfc3339(bad)) << bad;
}

TEST(CampaignSummary, FromTheFileOnDisk) {
    test::TempDir dir;
    auto file = dir / "c.tolvix";
    {
        auto doc = files::new_document(dir / "work");
        ASSERT_TRUE(doc);
        // The document is saved and closed before the file is opened directly below, so the rows
        // are added to the finished file.
        ASSERT_TRUE(files::save_document(*doc, file));
        files::close_document(std::move(*doc));
    }
    {
        auto conn = files::open_connection(file, SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(conn);
        // The message is a lone line break, which must still count as a message.
        ASSERT_TRUE(conn->exec("UPDATE message SET text = char(10) WHERE id = 1"));
        auto add = [&](std::string kind, std::string status, std::string requested, std::string scheduled) {
            ASSERT_TRUE(conn->exec("INSERT INTO sendings (kind, campaign_name, status, requested_at, scheduled_for, "
                                   "nb_requested) VALUES ('" + kind + "', 'c', '" + status + "', '" + requested +
                                   "', " + (scheduled.empty() ? "NULL" : "'" + scheduled + "'") + ", 1)"));
        };
        // Inserted first but due in June, so the next sending has to be found by its time and not
        // by its order.
        add("real", "scheduled", "2026-01-01T00:00:00Z", "2026-06-01T10:00:00+02:00");
        add("real", "scheduled", "2026-01-01T00:00:00Z", "2026-05-01T10:00:00.250Z");
        // 08:00 at +01:00 is 07:00 UTC, the same instant as the row after it.
        add("legacy", "done", "2026-02-01T08:00:00+01:00", "");
        add("real", "done", "2026-02-01T07:00:00Z", "");          // the same instant: the later row wins
        add("real", "done", "2026-01-15T00:00:00Z", "not a time");
        add("test", "done", "2026-03-30T00:00:00Z", "");         // tests count nowhere
        add("real", "cancelled", "2026-03-30T00:00:00Z", "");
        add("real", "error", "2026-03-30T00:00:00Z", "");
        // It must count neither as upcoming, being already under way, nor as the last sent, since
        // it lies after now.
        add("real", "sending", "2026-12-30T00:00:00Z", "");       // not scheduled and in the future
        add("real", "done", "garbage", "");
    }
    // A fixed date keeps the result independent of the clock. Both scheduled sendings lie after
    // it.
    auto now = std::chrono::sys_days(std::chrono::year(2026) / 4 / 1);
    auto summary = files::work_summary(file, now);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->path, file.string());
    EXPECT_EQ(summary->recipients, 0);
    EXPECT_TRUE(summary->hasMessage);
    EXPECT_EQ(summary->upcoming, 2);
    EXPECT_EQ(summary->nextScheduled, "2026-05-01T10:00:00.250+00:00");
    // The offset tells which of the two equal instants was taken: the earlier row would have given
    // +01:00.
    EXPECT_EQ(summary->lastSent, "2026-02-01T07:00:00+00:00");
    ASSERT_TRUE(summary->modifiedAt);
    EXPECT_EQ(summary->modifiedAt->back(), 'Z');

    std::ofstream(dir / "texte.tolvix") << "rien";
    EXPECT_FALSE(files::work_summary(dir / "texte.tolvix"));
    EXPECT_FALSE(files::work_summary(dir / "absent.tolvix"));
}

}  // namespace
}  // namespace tolvix
