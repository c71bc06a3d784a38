// The sending history export through the router against the fake service: the periods and pages it asks
// for, the fall-back to one sending at a time, the rows and replies of each sending, and the file, read back
// as CSV and (in English) by openpyxl.
#include <gtest/gtest.h>

#include <cstdio>

#include "account/history_export.h"
#include "account_records.h"
#include "fake_service.h"
#include "french_locale.h"
#include "i18n/i18n.h"
#include "i18n/time_zone.h"
#include "ops_fixture.h"
#include "read_back.h"
#include "test_env.h"
#include "tolapi/api_errors.h"

namespace tolvix {
namespace {

using api::Json;
using Rows = std::vector<std::vector<std::string>>;

// The fields of a UTF-8 CSV with ";" and CR LF, quotes undone.
Rows read_csv(const std::filesystem::path& path) {
    // The parse starts with one open row and each CR LF outside quotes opens the next, so a file
    // that ends in CR LF leaves an empty last row, which the final pop_back removes. A text
    // without that last CR LF would lose its last row, and an empty file gives no rows. Nothing
    // strips a byte order mark: it would show in the first header cell.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    Rows rows(1);
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += text[++i];
            else if (c == '"') quoted = false;
            else cell += c;
        } else if (c == '"') {
            // A quote opens a quoted part wherever it stands in a cell. Inside it ";" and line
            // breaks are plain text, which the replies cell needs, as it puts one reply on each
            // line.
            quoted = true;
        } else if (c == ';') {
            // A moved-from string holds an unspecified value, so the cell is cleared before the
            // next field is gathered.
            rows.back().push_back(std::move(cell));
            cell.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The row ends on the pair CR LF alone; a lone CR or LF goes into the cell as text.
            // The last field has no ";" after it, so it is pushed here.
            rows.back().push_back(std::move(cell));
            cell.clear();
            rows.emplace_back();
            ++i;
        } else {
            cell += c;
        }
    }
    rows.pop_back();
    return rows;
}

// A missing file reads as an empty text, so comparing with "avant" fails both when the file was
// changed and when it was removed.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Builds one status record as the service would send it. The message is made from the recipient as
// given, so a row shows which record it came from, and the update time is fixed: 09:01Z reads
// 10:01 in Paris in winter.
Json status(long long sending, const std::string& recipient, const std::string& token, const std::string& sentOn,
            const std::string& fr = "Remis", const std::string& en = "Delivered") {
    return {{"SendingId", sending}, {"Recipient", recipient}, {"Token", token}, {"Message", "Bonjour " + recipient},
            {"StatusDesc", en}, {"StatusDescFr", fr}, {"StatusUpdatedOn", "2025-03-01T09:01:00Z"}, {"SentOn", sentOn}};
}

// Runs the export operation against a fake service whose answers come from the account records.
// The fixture is built anew for each test, so requests and records start empty, but the request
// log grows across several exports within one test: such tests compare counts taken before and
// after.
class HistoryExport : public test::OpsFixture {
protected:
    // The base set-up comes first, then the zone is pinned to Paris, because the expected dates
    // are written in Paris time. The token given to the service must be the one put in the call's
    // context, or the requests would not carry an accepted token.
    void SetUp() override {
        OpsFixture::SetUp();
        fakes::TestEnv::get().reset();
        i18n::set_time_zone("Europe/Paris");
        service.accept_token("tok");
        records.attach(service);
        call.api = tolapi::ApiContext{service.base_url(), "tok"};
    }
    // The language and the zone are set through free functions and not held by the fixture, so
    // they are put back here; otherwise a test that switches to English would change the texts the
    // next one expects.
    void TearDown() override {
        i18n::set_english(false);
        i18n::set_time_zone(std::nullopt);
        OpsFixture::TearDown();
    }
    std::filesystem::path target() const { return dir.path() / "historique.csv"; }
    // An empty path stands for target(). The result is handed back unchecked, so that the caller
    // can assert on it and print its error.
    api::OpResult export_csv(std::int64_t days, std::string path = "") {
        return run_json("api_history_export",
                        {{"days", days},
                         {"spec", {{"path", path.empty() ? target().string() : path}, {"format", "csv"}, {"encoding", "utf8"}}}});
    }
    // Gives copies of the logged requests for one exact path, in the order of the log, counted
    // from the start of the test and not from the last export.
    std::vector<fakes::LoggedRequest> asked(const std::string& path) const {
        std::vector<fakes::LoggedRequest> out;
        for (auto& r : service.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    // Counts the requests that carry a "start", which tells the reading by period apart from the
    // requests that name a "sendingid".
    std::size_t by_period(const std::string& path) const {
        return std::ranges::count_if(asked(path), [](const auto& r) { return query(r, "start") != "<none>"; });
    }
    static std::string query(const fakes::LoggedRequest& r, const std::string& key) {
        for (const auto& [k, v] : r.query)
            if (k == key) return v;
        return "<none>";
    }

    fakes::FakeService service;
    fakes::FakeAccountRecords records;
};

// A plain TEST has no fixture to set the zone or put it back, so it does both itself.
TEST(HistoryTexts, ValuesAndDates) {
    i18n::set_time_zone("Europe/Paris");
    // A whole number and the same digits in a string give the same text, 12 and "12" alike. Null,
    // booleans, arrays and objects give an empty text rather than an error.
    EXPECT_EQ(account::value_text(Json(12)), "12");
    EXPECT_EQ(account::value_text(Json("12")), "12");
    EXPECT_EQ(account::value_text(Json(1.5)), "1.5");
    for (const Json& none : {Json(nullptr), Json(true), Json::array({1}), Json::object()})
        EXPECT_EQ(account::value_text(none), "") << none;
    struct Case {
        const char* text;
        const char* shown;
    };
    // Paris is one hour ahead of UTC in winter and two in summer. So 22:30 at -02:00 on 1 July is
    // 00:30Z on the 2nd and shows as 02:30. A space or a small "t" may part date and time, and a
    // fraction is dropped. A time without an offset names no instant and comes back unchanged, as
    // does a text that is no date.
    for (const Case& c : {Case{"2025-03-14T09:05:00Z", "14/03/2025 10:05"}, Case{"2025-03-14 09:05:00.25+01:00", "14/03/2025 09:05"},
                          Case{"2025-07-01t22:30:00-02:00", "02/07/2025 02:30"},
                          Case{"2025-03-14 10:05:00", "2025-03-14 10:05:00"}, Case{"", ""}, Case{"demain", "demain"}})
        EXPECT_EQ(account::history_date(c.text), c.shown) << c.text;
    i18n::set_english(true);
    // English changes the order to month first; the zone stays Paris, so the hour is still 10:05.
    EXPECT_EQ(account::history_date("2025-03-14T09:05:00Z"), "03/14/2025 10:05");
    i18n::set_english(false);
    i18n::set_time_zone(std::nullopt);
}

TEST_F(HistoryExport, PeriodsOfThirtyDaysFromTheStartOfTheClampedWindow) {
    // now is 2025-03-04T10:00:00Z.
    struct Case {
        std::int64_t days;
        std::size_t periods;
        const char* start;
        const char* lastStart;
    };
    // Days are held between 1 and 700, and the window is cut in 30s from its start, leaving the
    // short period at the end. For 1000 days: 700 days back is 2023-04-04, 23 full periods cover
    // 690 days, and the 24th starts 10 days before now, on 2025-02-22. For 365: 12 periods make
    // 360 days and the 13th covers the last 5.
    for (const Case& c : {Case{0, 1, "2025-03-03T10:00:00Z", "2025-03-03T10:00:00Z"},
                          Case{-5, 1, "2025-03-03T10:00:00Z", "2025-03-03T10:00:00Z"},
                          Case{30, 1, "2025-02-02T10:00:00Z", "2025-02-02T10:00:00Z"},
                          Case{31, 2, "2025-02-01T10:00:00Z", "2025-03-03T10:00:00Z"},
                          Case{365, 13, "2024-03-04T10:00:00Z", "2025-02-27T10:00:00Z"},
                          Case{1000, 24, "2023-04-04T10:00:00Z", "2025-02-22T10:00:00Z"}}) {
        // The log still holds the requests of the earlier cases, so its sizes are noted here and
        // only what comes after them is checked.
        const std::size_t before = asked("/status").size(), repliesBefore = asked("/replies").size();
        ASSERT_TRUE(export_csv(c.days)) << c.days;
        const auto all = asked("/status"), replies = asked("/replies");
        const std::vector<fakes::LoggedRequest> pages(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(pages.size(), c.periods) << c.days;
        EXPECT_EQ(replies.size() - repliesBefore, c.periods) << c.days;
        EXPECT_EQ(query(pages.front(), "start"), c.start) << c.days;
        EXPECT_EQ(query(pages.back(), "start"), c.lastStart) << c.days;
        EXPECT_EQ(query(pages.back(), "end"), "2025-03-04T10:00:00Z") << c.days;
        // Each period starts on the very instant the one before it ended, so no sending can fall
        // into a gap between two periods.
        for (std::size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(query(pages[i], "start"), query(pages[i - 1], "end"));
        EXPECT_EQ(query(pages.front(), "after"), "<none>");
    }
    // The list of sendings is asked with the bounds of the whole clamped window, not by period.
    // The last request logged belongs to the 1000-day case.
    EXPECT_EQ(asked("/history").back().query,
              (std::vector<std::pair<std::string, std::string>>{{"start", "2023-04-04T10:00:00Z"}, {"end", "2025-03-04T10:00:00Z"}}));
}

TEST_F(HistoryExport, PagesFollowTheCursorUntilItEndsOrTheThousandthPage) {
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-03-01T09:00:00Z"}, {"Campaign", "Soldes"}});
    for (int i = 0; i < 5; ++i) records.add_status(status(7, "061234567" + std::to_string(i), "t" + std::to_string(i), "2025-03-01T09:00:00Z"));
    // Five statuses at two a page make pages of 2, 2 and 1, hence two cursors to follow.
    records.set_page_size(2);
    auto out = export_csv(30);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["rows"], 5);
    std::vector<std::string> afters;
    for (const auto& r : asked("/status")) afters.push_back(query(r, "after"));
    // Each full page carries the cursor of the next; the short last one carries none.
    EXPECT_EQ(afters, (std::vector<std::string>{"<none>", "2", "4"}));

    // An empty header ends the paging as an absent one does.
    fakes::Reply page = fakes::Reply::json(200, Json::array({status(7, "0612345670", "t0", "2025-03-01T09:00:00Z")}));
    page.headers.emplace_back("X-Next-After", "");
    service.on("GET", "/status", page);
    // The exports share one log, so the count is taken before the second one. Exactly one more
    // request by period shows that the empty header was not followed as a cursor.
    const std::size_t before = by_period("/status");
    ASSERT_TRUE(export_csv(30));
    EXPECT_EQ(by_period("/status"), before + 1);
}

TEST_F(HistoryExport, ACursorThatNeverEndsStopsAfterAThousandPagesAndTheRepliesAreStillRead) {
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-03-01T09:00:00Z"}});
    records.endless_cursor();
    auto out = export_csv(30);
    ASSERT_TRUE(out) << out.error();
    // Reaching the limit is no error: the export succeeds and goes on to the replies, which take a
    // single page.
    EXPECT_EQ(by_period("/status"), 1000u);
    EXPECT_EQ(by_period("/replies"), 1u);
    // Column 6 is the status. A sending for which no status was read still gets one row, marked
    // "aucun détail".
    EXPECT_EQ(read_csv(target())[1][6], "aucun détail");
}

TEST_F(HistoryExport, RowsCarryTheSendingAndEachStatusWithItsReplies) {
    // The source is matched whatever its case, "app" giving "Appli web", and an empty sender is
    // shown as "numéro court".
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-03-01T09:00:00Z"}, {"ScheduledDate", nullptr},
                         {"Campaign", "Soldes"}, {"Source", "app"}, {"Sender", ""}, {"SampleMessage", "Soldes !"}});
    records.add_status(status(7, "0612345678", "t1", "2025-03-01T09:00:00Z"));
    // With no French text the English one is shown, so this row reads "Delivered" in a French
    // file. Its empty token also leaves it open to a reply matched by number.
    records.add_status(status(7, "+33 6 98 76 54 32", "", "2025-03-01T09:00:00Z", "", "Delivered"));
    // The same number as the row above in another form. The reply without a token must go to one
    // of the two rows and not to both, and the order of the statuses decides which.
    records.add_status(status(7, "0698765432", "t3", "2025-03-01T09:00:00Z", "Non remis", "Not delivered"));
    records.add_status(status(7, "inconnu", "t4", "2025-03-01T09:00:00Z"));
    // Two replies under one token share a cell, joined by a line break in the order given, each
    // with its own time: 10:00Z reads 11:00.
    records.add_reply({{"SendingId", 7}, {"Token", "t1"}, {"From", "33612345678"}, {"Message", "Oui"}, {"ReceivedOn", "2025-03-01T10:00:00Z"}});
    records.add_reply({{"SendingId", 7}, {"Token", "t1"}, {"From", "33612345678"}, {"Message", "Merci"}, {"ReceivedOn", "2025-03-01T10:05:00Z"}});
    // No token: the first row of that number that finds nothing under its own token.
    records.add_reply({{"SendingId", "7"}, {"From", "+33 6 98 76 54 32"}, {"Message", "Stop"}, {"ReceivedOn", "2025-03-01T11:00:00Z"}});
    // Neither the token nor the number belongs to a status of this sending. The reply appears in
    // no row, and the export does not count it as a failure.
    records.add_reply({{"SendingId", 7}, {"Token", "t9"}, {"From", "33700000000"}, {"Message", "perdu"}, {"ReceivedOn", "2025-03-01T11:00:00Z"}});
    auto out = export_csv(30);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(Json(*out), Json({{"path", target().string()}, {"sendings", 1}, {"rows", 4}, {"failed", Json::array()}}));
    const std::vector<std::string> head{"01/03/2025 10:00", "Soldes", "Appli web", "numéro court"};
    auto row = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = head;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // The number column is put in one international form, while the message keeps the number as it
    // was typed. A recipient that is no number, such as "inconnu", is shown as it stands.
    EXPECT_EQ(read_csv(target()),
              (Rows{{"Date d'envoi", "Campagne", "Origine", "Expéditeur", "Numéro", "Message envoyé", "Statut",
                     "Statut mis à jour le", "Réponses"},
                    row({"+33 6 12 34 56 78", "Bonjour 0612345678", "Remis", "01/03/2025 10:01",
                         "01/03/2025 11:00 : Oui\n01/03/2025 11:05 : Merci"}),
                    row({"+33 6 98 76 54 32", "Bonjour +33 6 98 76 54 32", "Delivered", "01/03/2025 10:01", "01/03/2025 12:00 : Stop"}),
                    row({"+33 6 98 76 54 32", "Bonjour 0698765432", "Non remis", "01/03/2025 10:01", ""}),
                    row({"inconnu", "Bonjour inconnu", "Remis", "01/03/2025 10:01", ""})}));
    // Nothing needed a request by sending.
    for (const auto& r : service.requests()) EXPECT_EQ(query(r, "sendingid"), "<none>") << r.path;
}

TEST_F(HistoryExport, SendingsAreSortedAndTheOnesKnownOnlyByTheirStatusesAreAdded) {
    records.add_history({{"SendingId", 1}, {"SentOn", "2025-03-02T09:00:00Z"}, {"Campaign", "B"}, {"Source", "Api"}});
    // Without a SentOn the scheduled date takes its place, both for sorting and in the date
    // column: 09:00Z on 1 March shows as 10:00 and comes before the sendings of the 2nd.
    records.add_history({{"SendingId", 2}, {"SentOn", nullptr}, {"ScheduledDate", "2025-03-01T09:00:00Z"}, {"Campaign", "A"}, {"Source", "SOFTWARE"}});
    records.add_history({{"SendingId", 3}, {"SentOn", "2025-03-02T10:00:00+01:00"}, {"Campaign", "C"}, {"Source", "Outlook"}});
    // Its statuses carry the only date: the fake still serves them by their own.
    Json unlisted = status(99, "0612345678", "u1", "2025-03-01T08:00:00Z");
    records.add_status(unlisted);
    auto out = export_csv(30);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["sendings"], 4);
    const Rows rows = read_csv(target());
    // Four sendings give a row each, plus the header. The unlisted one is dated by its status,
    // 08:00Z shown as 09:00, and so sorts first, with no campaign or source to show.
    ASSERT_EQ(rows.size(), 5u);
    // 1 and 3 are the same instant: the service's order stays.
    std::vector<std::vector<std::string>> seen;
    for (std::size_t i = 1; i < rows.size(); ++i) seen.push_back({rows[i][0], rows[i][1], rows[i][2], rows[i][3], rows[i][6]});
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                        {"01/03/2025 09:00", "", "", "numéro court", "Remis"},
                        {"01/03/2025 10:00", "A", "Logiciel", "numéro court", "aucun détail"},
                        {"02/03/2025 10:00", "B", "API", "numéro court", "aucun détail"},
                        {"02/03/2025 10:00", "C", "Outlook", "numéro court", "aucun détail"}}));
}

TEST_F(HistoryExport, AFailedPeriodSendsEverySendingToItsOwnRequests) {
    // 45 days: the periods start on 2025-01-18T10:00:00Z and 2025-02-17T10:00:00Z.
    records.add_history({{"SendingId", 1}, {"SentOn", "2025-01-20T09:00:00Z"}, {"Campaign", "Un"}, {"SampleMessage", "m1"}});
    records.add_history({{"SendingId", 2}, {"SentOn", nullptr}, {"ScheduledDate", "2025-02-20T09:00:00Z"}, {"Campaign", "Deux"}, {"SampleMessage", "m2"}});
    records.add_history({{"SendingId", 3}, {"SentOn", "2025-02-21T09:00:00Z"}, {"Campaign", "Trois"}, {"SampleMessage", "m3"}});
    records.add_history({{"SendingId", 4}, {"SentOn", "2025-02-22T09:00:00Z"}, {"Campaign", "Quatre"}, {"SampleMessage", "m4"}});
    records.add_status(status(1, "0612345678", "t1", "2025-01-20T09:00:00Z"));
    records.add_status(status(4, "0612345679", "t4", "2025-02-22T09:00:00Z"));
    records.add_reply({{"SendingId", 4}, {"Token", "t4"}, {"Message", "Oui"}, {"ReceivedOn", "2025-02-22T10:00:00Z"}});
    // One failed period of the replies is enough to give up the reading by period for the whole
    // export, statuses included.
    records.fail_period("/replies", "2025-02-17T10:00:00Z", fakes::Reply::json(500, {{"Message", "Erreur serveur"}}));
    records.fail_sending("/status", "2", fakes::Reply::json(500, {{"Message", "Erreur serveur"}}));
    records.fail_sending("/replies", "4", fakes::Reply::json(500, {{"Message", "Erreur serveur"}}));
    auto out = export_csv(45);
    ASSERT_TRUE(out) << out.error();
    // The brackets hold the SentOn alone, which is null here, although the row below shows the
    // scheduled date. Sending 4 is not listed, since losing the replies does not make a sending
    // unreadable.
    EXPECT_EQ((*out)["failed"], Json({"Deux ()"}));
    // The unreadable sending and the one without statuses each count as a row, beside the two that
    // have a status.
    EXPECT_EQ((*out)["rows"], 4);
    const Rows rows = read_csv(target());
    ASSERT_EQ(rows.size(), 5u);
    // Sending 1's statuses from the first period were dropped and read again by sending.
    EXPECT_EQ(rows[1][4], "+33 6 12 34 56 78");
    // With no status to take the message from, the row falls back to the sending's SampleMessage
    // and leaves the number empty. "détail illisible" marks a failed request and "aucun détail" an
    // empty answer.
    EXPECT_EQ((std::vector<std::string>{rows[2][0], rows[2][1], rows[2][4], rows[2][5], rows[2][6]}),
              (std::vector<std::string>{"20/02/2025 10:00", "Deux", "", "m2", "détail illisible"}));
    EXPECT_EQ((std::vector<std::string>{rows[3][5], rows[3][6]}), (std::vector<std::string>{"m3", "aucun détail"}));
    // Its replies failed: the statuses stand without them.
    EXPECT_EQ((std::vector<std::string>{rows[4][6], rows[4][8]}), (std::vector<std::string>{"Remis", ""}));
    std::vector<std::string> bySending;
    for (const auto& r : service.requests())
        if (query(r, "sendingid") != "<none>") bySending.push_back(r.path + " " + query(r, "sendingid"));
    // The sendings are read one after the other, statuses before replies. The replies of 2 are
    // asked even though its statuses have just failed.
    EXPECT_EQ(bySending, (std::vector<std::string>{"/status 1", "/replies 1", "/status 2", "/replies 2", "/status 3",
                                                    "/replies 3", "/status 4", "/replies 4"}));
    const std::string log = fakes::TestEnv::get().log_text();
    EXPECT_NE(log.find("Historique : détail par période indisponible ("), std::string::npos) << log;
    EXPECT_NE(log.find("), lecture envoi par envoi"), std::string::npos) << log;
    EXPECT_NE(log.find("Historique : /status de 2 illisible : "), std::string::npos) << log;
    EXPECT_NE(log.find("Historique : /replies de 4 illisible : "), std::string::npos) << log;
}

// Pages are read on several threads while the next ones are asked: the statuses of one sending, spread over
// pages and periods among another's, still come in the order the service gave them.
TEST_F(HistoryExport, PagesReadAheadKeepTheServicesOrder) {
    // 45 days: the second period starts on 2025-02-17T10:00:00Z.
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-02-16T09:00:00Z"}, {"Campaign", "Sept"}});
    records.add_history({{"SendingId", 8}, {"SentOn", "2025-02-20T09:00:00Z"}, {"Campaign", "Huit"}});
    std::vector<std::string> seven, eight;
    // One status in three goes to sending 8: 13 of the 40, against 27 for sending 7. The first 20
    // are sent on the 16th, before the second period starts, and the rest on the 18th, so both
    // sendings have statuses in both periods.
    for (int i = 0; i < 40; ++i) {
        const std::string tail = (i < 10 ? "0" : "") + std::to_string(i);
        records.add_status(status(i % 3 == 2 ? 8 : 7, "06123456" + tail, "t" + tail,
                                  i < 20 ? "2025-02-16T09:00:00Z" : "2025-02-18T09:00:00Z"));
        (i % 3 == 2 ? eight : seven).push_back("+33 6 12 34 56 " + tail);
    }
    // At three a page, the 20 statuses of each period take seven pages, enough for them to be
    // finished out of order.
    records.set_page_size(3);
    auto out = export_csv(45);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["rows"], 40);
    // The file groups the rows by sending, and 7 was sent before 8, so all of 7's numbers come
    // first, each group in the order it was served.
    std::vector<std::string> expected = seven, numbers;
    expected.insert(expected.end(), eight.begin(), eight.end());
    const Rows rows = read_csv(target());
    for (std::size_t i = 1; i < rows.size(); ++i) numbers.push_back(rows[i][1] + " " + rows[i][4]);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = (i < seven.size() ? "Sept " : "Huit ") + expected[i];
    EXPECT_EQ(numbers, expected);
    // A request by sending would mean that the export had fallen back, and then the order checked
    // above would say nothing about pages read ahead.
    for (const auto& r : service.requests()) EXPECT_EQ(query(r, "sendingid"), "<none>") << r.path;
}

// The pages are read as a stream, not as a tree: every element reads as the tree would have given it.
TEST_F(HistoryExport, PageElementsOfAnyShapeReadAsTheirTreeWould) {
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-03-01T09:00:00Z"}, {"Campaign", "Soldes"}, {"Source", "APP"}, {"Sender", "SHOP"}});
    records.add_reply({{"SendingId", 7}, {"Token", "a"}, {"Message", "Oui"}, {"ReceivedOn", "2025-03-01T10:00:00Z"}});
    // An object as French text counts as empty, so "Delivered" is shown; of a repeated key the
    // last value wins, giving "b"; a number as a date is shown as its digits. Fields nested in
    // "Extra" or inside an array must not be taken for those of the element, or the last row would
    // show 0600000000.
    service.on("GET", "/status", fakes::Reply::text(200, R"([
        {"SendingId": 7, "Recipient": "0612345678", "Token": "a", "Message": 1.5, "StatusDescFr": {"x": [1]},
         "StatusDesc": "Delivered", "StatusUpdatedOn": "2025-03-01T09:01:00Z"},
        {"SendingId": "7", "Recipient": "0612345679", "Message": "a", "Message": "b", "StatusDescFr": null,
         "StatusDesc": "Delivered", "StatusUpdatedOn": 20250301},
        5,
        [1, {"SendingId": 7}],
        {"SendingId": 7, "Extra": {"Recipient": "0600000000", "deep": [[[{"Token": "x"}]]]}, "Recipient": "0698765432",
         "Token": true, "StatusDescFr": "Remis", "StatusUpdatedOn": null}
    ])", "application/json"));
    auto out = export_csv(30);
    ASSERT_TRUE(out) << out.error();
    // Sending 7 under both forms of its id, 7 and "7", is one; the elements that are no object
    // together make the second.
    EXPECT_EQ((*out)["sendings"], 2);
    const Rows rows = read_csv(target());
    // The elements that are no object stand for a sending of an empty id, with no date: it comes first.
    const std::vector<std::string> none{"", "", "", "numéro court", "", "", "", "", ""};
    const std::vector<std::string> head{"01/03/2025 10:00", "Soldes", "Appli web", "SHOP"};
    auto row = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = head;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    EXPECT_EQ(Rows(rows.begin() + 1, rows.end()),
              (Rows{none, none, row({"+33 6 12 34 56 78", "1.5", "Delivered", "01/03/2025 10:01", "01/03/2025 11:00 : Oui"}),
                    row({"+33 6 12 34 56 79", "b", "Delivered", "20250301", ""}),
                    row({"+33 6 98 76 54 32", "", "Remis", "", ""})}));
}

// A page that is not JSON fails where its request would have: the period's pages read before it are dropped
// and every sending is read by its own requests, where such a body makes the sending unreadable.
TEST_F(HistoryExport, APageThatIsNotJsonFailsLikeAFailedRequest) {
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-03-01T09:00:00Z"}, {"Campaign", "Sept"}});
    records.add_history({{"SendingId", 8}, {"SentOn", "2025-03-02T09:00:00Z"}, {"Campaign", "Huit"}, {"SampleMessage", "m8"}});
    for (int i = 0; i < 5; ++i) records.add_status(status(7, "061234567" + std::to_string(i), "t" + std::to_string(i), "2025-03-01T09:00:00Z"));
    records.add_status(status(8, "0698765432", "h", "2025-03-02T09:00:00Z"));
    // Six statuses at two a page make three pages, so the one replaced below has a good page
    // before it and a cursor after it.
    records.set_page_size(2);
    fakes::Reply portal = fakes::Reply::text(200, "<html>Portail</html>", "text/html");
    // The cursor lets the paging go on past this page, so the failure has to come from reading the
    // body and not from the status 200 or the headers.
    portal.headers.emplace_back("X-Next-After", "4");
    service.on_call("GET", "/status", 2, portal);
    // A body cut short with status 200: sending 8 must fail when read by itself too, where sending
    // 7 succeeds.
    records.fail_sending("/status", "8", fakes::Reply::text(200, "[{\"SendingId\": 8,", "application/json"));
    auto out = export_csv(30);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["failed"], Json({"Huit (02/03/2025 10:00)"}));
    const Rows rows = read_csv(target());
    // A header, five rows for sending 7 and one for sending 8. Had the first page been kept when
    // the period failed, its two statuses would appear twice.
    ASSERT_EQ(rows.size(), 7u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[1 + i][4], "+33 6 12 34 56 7" + std::to_string(i));
    EXPECT_EQ((std::vector<std::string>{rows[6][1], rows[6][5], rows[6][6]}), (std::vector<std::string>{"Huit", "m8", "détail illisible"}));
    const std::string log = fakes::TestEnv::get().log_text();
    EXPECT_NE(log.find("Historique : détail par période indisponible (Réponse inattendue de l'API Tolvix (pas du JSON)"),
              std::string::npos) << log;
    EXPECT_NE(log.find("Historique : /status de 8 illisible : Réponse inattendue"), std::string::npos) << log;
}

TEST_F(HistoryExport, FailuresThatStopTheExportLeaveNoFile) {
    records.add_history({{"SendingId", 1}, {"SentOn", "2025-03-01T09:00:00Z"}, {"Campaign", "Un"}});
    // The target exists beforehand, so the checks below can tell a file left alone from one
    // emptied, replaced or removed.
    std::ofstream(target()) << "avant";
    service.on_call("GET", "/history", 1, fakes::Reply::json(500, {{"Message", "Erreur serveur"}}));
    const std::string listError = err("api_history_export", Json{{"days", 30}, {"spec", {{"path", target().string()}}}}.dump());
    EXPECT_NE(listError.find("500"), std::string::npos) << listError;
    // Without the list of sendings the export ends at once; there is no fall-back as there is for
    // a failed period.
    EXPECT_EQ(service.calls("GET", "/status"), 0);

    // A refused token at any request comes back at once for the shell to refresh the session.
    records.fail_period("/status", "2025-02-02T10:00:00Z", fakes::Reply::json(401, {{"Message", "Authorization has been denied for this request."}}));
    // Unlike a 500 in a period, a 401 does not lead to the reading by sending: the error is the
    // marker AUTH_RETRY itself, and the replies are never asked.
    EXPECT_EQ(err("api_history_export", Json{{"days", 30}, {"spec", {{"path", target().string()}}}}.dump()), tolapi::AUTH_RETRY);
    EXPECT_EQ(service.calls("GET", "/replies"), 0);
    EXPECT_EQ(file_text(target()), "avant");

    // A path without a file name is refused only when writing, after the service was asked.
    records.fail_period("/status", "2025-02-02T10:00:00Z", fakes::Reply::json(200, Json::array()));
    // The path ends in "..", which names a folder and not a file. The first period now answers an
    // empty list, so the export gets as far as writing.
    EXPECT_EQ(err("api_history_export", Json{{"days", 30}, {"spec", {{"path", (dir.path() / "..").string()}}}}.dump()),
              "Indiquez le nom du fichier d'export.");
    EXPECT_GT(service.calls("GET", "/replies"), 0);
    EXPECT_EQ(file_text(target()), "avant");
    // A leftover ".part" file would mean that a stopped export had begun to write and had not
    // cleaned up.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

TEST_F(HistoryExport, AnEnglishWorkbookReadsBackInOpenpyxl) {
    i18n::set_english(true);
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-03-01T09:00:00Z"}, {"Campaign", "Sale"}, {"Source", "APP"}, {"Sender", "SHOP"}});
    records.add_status(status(7, "0612345678", "t1", "2025-03-01T09:00:00Z", "Remis", "Delivered"));
    // The fall-back works both ways: with no English text, the French "Non remis" stands in the
    // English workbook.
    records.add_status(status(7, "0612345679", "t2", "2025-03-01T09:00:00Z", "Non remis", ""));
    const auto book = dir.path() / "history.xlsx";
    auto out = run_json("api_history_export", {{"days", 30}, {"spec", {{"path", book.string()}, {"format", "xlsx"}}}});
    ASSERT_TRUE(out) << out.error();
    const std::string command = std::string("/usr/bin/python3 ") + TOLVIX_READ_BACK + " openpyxl " + book.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    // The output is read to its end before the pipe is closed. Zero means that the script ended
    // normally with exit code 0, and only then is its text worth parsing.
    ASSERT_EQ(::pclose(pipe), 0) << text;
    const Json seen = Json::parse(text);
    EXPECT_EQ(seen["cells"], Json({{"Sent on", "Campaign", "Source", "Sender", "Number", "Message sent", "Status",
                                    "Status updated on", "Replies"},
                                   {"03/01/2025 10:00", "Sale", "Web app", "SHOP", "+33 6 12 34 56 78", "Bonjour 0612345678",
                                    "Delivered", "03/01/2025 10:01", ""},
                                   {"03/01/2025 10:00", "Sale", "Web app", "SHOP", "+33 6 12 34 56 79", "Bonjour 0612345679",
                                    "Non remis", "03/01/2025 10:01", ""}}));
    EXPECT_EQ(seen["sheet"], "Recipients");
}

TEST_F(HistoryExport, AWorkbookWrittenUnderTheDesktopsDecimalCommaReadsBackInOpenpyxl) {
    records.add_history({{"SendingId", 7}, {"SentOn", "2025-03-01T09:00:00Z"}, {"Campaign", "Soldes"}, {"Source", "APP"}, {"Sender", "SHOP"}});
    records.add_status(status(7, "0612345678", "t1", "2025-03-01T09:00:00Z"));
    const auto book = dir.path() / "historique.xlsx";
    {
        // The guard lives for this block only, so the export runs under the French locale and the
        // reading back comes after it.
        test::FrenchLocale french;
        ASSERT_TRUE(french.comma()) << "the locale fr_FR.UTF-8 is missing";
        auto out = run_json("api_history_export", {{"days", 30}, {"spec", {{"path", book.string()}, {"format", "xlsx"}}}});
        ASSERT_TRUE(out) << out.error();
    }
    const Json seen = test::openpyxl_read(book);
    ASSERT_FALSE(seen.is_discarded());
    // One width for each of the nine columns. Widths are decimal numbers in the workbook's XML, so
    // one written with the locale's comma would not read back as 20.0.
    EXPECT_EQ(seen["widths"], Json(std::vector<double>(9, 20.0)));
    EXPECT_EQ(seen["cells"], Json({{"Date d'envoi", "Campagne", "Origine", "Expéditeur", "Numéro", "Message envoyé", "Statut",
                                    "Statut mis à jour le", "Réponses"},
                                   {"01/03/2025 10:00", "Soldes", "Appli web", "SHOP", "+33 6 12 34 56 78", "Bonjour 0612345678",
                                    "Remis", "01/03/2025 10:01", ""}}));
}

}  // namespace
}  // namespace tolvix
