// The local copy of the blocklists against the fake service over HTTPS: names, replies, synchronisation,
// edits in batches, the mass-removal guard, the CSV form, and the operations through the front.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "blocklists/blocked.h"
#include "blocklists/database.h"
#include "blocklists/edits.h"
#include "blocklists/pages.h"
#include "blocklists/reply_reader.h"
#include "blocklists/sync.h"
#include "fake_service.h"
#include "i18n/i18n.h"
#include "ops/core/blocked_cache.h"
#include "ops/front.h"
#include "ops/lists.h"
#include "records/json_text.h"
#include "temp_dir.h"
#include "test_env.h"
#include "tolapi/api_errors.h"

namespace tolvix {
namespace {

using blocklists::Kind;
using test::TempDir;
using nlohmann::json;

// Reads in binary so that the byte order mark and the CRLF line ends reach the comparisons
// unchanged. A file that cannot be opened gives an empty text, not an error.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(BlocklistNames, AccountsNeverShareAFile) {
    const auto a = blocklists::account_file_name("jean.dupont@x.fr");
    const auto b = blocklists::account_file_name("jean_dupont@x.fr");
    EXPECT_NE(a, b);
    // Both addresses give the same readable part, since "." and "@" become "_" alike. The part
    // after the dot is what keeps the two files apart.
    EXPECT_TRUE(a.starts_with("jean_dupont_x_fr.")) << a;
    EXPECT_TRUE(blocklists::account_file_name(" abc").starts_with("_abc.")) << "a leading space stays readable";
    // The accented letter takes two bytes in UTF-8 but gives one "_", so replacement goes by
    // character. The hyphen and the digit are kept.
    EXPECT_TRUE(blocklists::account_file_name("Dupont Énergie-2").starts_with("Dupont__nergie-2."));
    TempDir dir;
    // An account made of spaces names nobody and is refused instead of getting a file.
    EXPECT_FALSE(blocklists::open_account(dir.path() / "work", "   "));
}

// At start the page asks the lists' status and their synchronisation at once: on a first start both create
// the file. Neither may fail on the other's lock, or the lists stay unsynchronised until the next period.
TEST(BlocklistFile, OpeningsAtOnceOfANewFileAllSucceed) {
    TempDir dir;
    // Creation is the contended moment, so every round uses a fresh path. Forty rounds give the
    // race many chances to show.
    for (int round = 0; round < 40; ++round) {
        const auto path = dir / ("compte-" + std::to_string(round) + ".db");
        // Each thread writes to its own slot, so the results need no lock and are read after the
        // joins.
        std::vector<std::string> errors(6);
        std::vector<std::thread> threads;
        std::latch go(static_cast<std::ptrdiff_t>(errors.size()));
        for (auto& error : errors)
            threads.emplace_back([&] {
                // The latch counts all six threads and frees them together, so that the openings
                // overlap instead of following one another.
                go.arrive_and_wait();
                auto conn = blocklists::open_db(path);
                if (!conn) error = conn.error();
            });
        for (auto& t : threads) t.join();
        for (const auto& e : errors) ASSERT_EQ(e, "") << "round " << round;
    }
}

TEST(BlocklistReply, ItemsAreReadAsTheServiceMeansThem) {
    auto read = blocklists::read_reply(R"([
        {"PhoneNumber": "06 12 34 56 78", "Id": " 42 ", "DateAdded": "2025-01-15 10:00:00", "Source": " SMS "},
        {"PhoneNumber": 33612345679, "Id": 7},
        {"PhoneNumber": "+33 6 11 11 11 11", "Id": 1.5, "DateAdded": "2025-03-30 02:30:00"},
        {"PhoneNumber": "0611111112", "Id": "4x", "DateAdded": "2025-06-01T12:00:00+02:00"},
        "not an object", {"PhoneNumber": "abc"}])");
    ASSERT_TRUE(read) << read.error();
    // Three of the six items are kept: the first, third and fourth. The second has a phone number
    // that is a JSON number and not a string, the fifth is no object, and the sixth has no
    // readable number. One good entry is enough for the others to be skipped quietly.
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0].msisdn, "33612345678");
    EXPECT_EQ((*read)[0].id, 42);
    // A time without an offset is read as Paris time, one hour ahead of UTC in January.
    EXPECT_EQ((*read)[0].added_at, 1736931600);  // 09:00 UTC
    // The source is trimmed and put in lower case, so " SMS " and "sms" count as one origin.
    EXPECT_EQ((*read)[0].source, "sms");
    // An Id of 1.5, like "4x" below, is dropped on its own: the number itself still counts.
    EXPECT_EQ((*read)[1].id, std::nullopt);
    EXPECT_EQ((*read)[1].added_at, std::nullopt) << "a time the clock change skips in Paris";
    EXPECT_EQ((*read)[2].id, std::nullopt);
    // An explicit offset takes precedence over Paris time: 12:00 at +02:00 is 10:00 UTC.
    EXPECT_EQ((*read)[2].added_at, 1748772000);
    // A null or blank body is a list with nothing in it, not a failure. A full synchronisation may
    // therefore empty the local list on such a reply.
    for (std::string_view empty : {"[]", "null", " \n", ""}) {
        auto none = blocklists::read_reply(empty);
        ASSERT_TRUE(none) << empty;
        EXPECT_TRUE(none->empty()) << empty;
    }
    EXPECT_FALSE(blocklists::read_reply("[{"));
}

// A full synchronisation replaces the stored list by the reply: anything but a list whose items are entries must
// fail, or the list would be emptied. Nesting is bounded as every peer's JSON is, on the parser's own stack.
TEST(BlocklistReply, AReplyThatIsNoListOfEntriesIsTheServicesError) {
    // Opens an otherwise valid entry whose last field takes the nested value, so that only depth
    // decides whether the reply is refused.
    const std::string item = R"({"PhoneNumber": "0612345678", "Other": )";
    // The last case is one level too deep: the list and the entry make two levels, and 127 more
    // make 129. The case before the nested ones has three items but no usable entry, so it is
    // refused, unlike a list with at least one.
    for (const std::string& refused :
         {std::string("{}"), std::string(R"({"error": "maintenance"})"), std::string(R"("x")"), std::string("3"),
          std::string("true"), std::string("[1, 2, 3]"), std::string(R"([["0612345678"], []])"),
          std::string(R"([{}, null, {"PhoneNumber": "abc", "Id": 4}])"), fakes::nested_arrays(1000),
          fakes::nested_arrays(1'000'000), "[" + item + fakes::nested_arrays(127) + "}]"}) {
        auto read = blocklists::read_reply(refused);
        ASSERT_FALSE(read) << refused.substr(0, 40);
        EXPECT_EQ(read.error(), tolapi::not_json_reply()) << refused.substr(0, 40);
    }
    // One level less: 2 + 126 = 128. The entry is kept and its unknown field is ignored.
    auto deepest = blocklists::read_reply("[" + item + fakes::nested_arrays(126) + "}]");
    ASSERT_TRUE(deepest) << "128 levels in all, as deep as a peer's reply may go";
    EXPECT_EQ(deepest->size(), 1u);
}

// Fed in pieces of `step` bytes, the reply reads as it does whole, an item split across the pieces or not.
TEST(BlocklistReply, AReplyFedInPiecesReadsAsItDoesWhole) {
    std::string large = "[";
    for (int i = 0; i < 80'000; ++i)
        large += (i ? "," : "") + std::string(R"({"Id":)") + std::to_string(i) + R"(,"PhoneNumber":"06 )" +
                 std::to_string(10'000'000 + i) + R"(","DateAdded":"2025-01-15 10:00:00","Source":"sms"})";
    large += "]";
    // Guards the test itself: a shorter text could pass without feeding ever having to wait.
    ASSERT_GT(large.size(), 6u << 20) << "more than the reader's blocks, so that feeding waits on it";
    // Covers good lists, empty bodies, wrong shapes, a cut reply, an oversized token and text
    // after the end. A step of 1 splits every token of more than one byte. The step of 16,381
    // makes the cuts fall at shifting places in the items.
    const struct {
        std::string body;
        std::size_t step;
    } cases[] = {
        {R"([{"PhoneNumber": "06 12 34 56 78", "Id": " 42 ", "Source": " SMS "}, {"PhoneNumber": 33612345679}])", 1},
        {large, 16'381},
        {large.substr(0, large.size() / 2), 16'381},  // cut inside an item
        {"  \n\f ", 1},
        {"{}", 1},
        {R"({"error": "maintenance"})", 3},
        {"null", 1},
        {"[1, 2]", 1},
        {fakes::nested_arrays(1'000'000), 65'536},
        {"[\"" + std::string(2 << 20, 'x') + "\"]", 16'381},  // one token past the reader's bound
        {"<html>", 1},
        {"[{", 1},
        {"[] x", 2},
    };
    for (const auto& c : cases) {
        const std::string shown = c.body.substr(0, 40);
        // Pieces are fed one after the other and the outcome is asked for once, from finish, even
        // when an early piece already made the reply invalid.
        blocklists::ReplyStream stream;
        for (std::size_t at = 0; at < c.body.size(); at += c.step)
            stream.feed(std::string_view(c.body).substr(at, c.step));
        auto streamed = stream.finish();
        // The whole-text reader serves as the reference, so this test compares the two paths
        // without repeating the expected values.
        auto whole = blocklists::read_reply(c.body);
        ASSERT_EQ(streamed.has_value(), whole.has_value()) << shown;
        if (!whole) {
            EXPECT_EQ(streamed.error(), whole.error()) << shown;
            continue;
        }
        ASSERT_EQ(streamed->size(), whole->size()) << shown;
        for (std::size_t i = 0; i < whole->size(); ++i) {
            const auto &a = (*streamed)[i], &b = (*whole)[i];
            ASSERT_TRUE(a.msisdn == b.msisdn && a.id == b.id && a.added_at == b.added_at && a.source == b.source)
                << shown << " item " << i << ": " << a.msisdn << " against " << b.msisdn;
        }
    }
    // Agreement alone would also hold if both readers lost items, so the full count is checked
    // once.
    EXPECT_EQ(blocklists::read_reply(large)->size(), 80'000u);
}

// Runs synchronisations against a fake service and a database file in a temporary folder. The
// status array puts the blacklist at index 0 and the bouncelist at index 1, and the tests below
// rely on that order.
class Lists : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::TestEnv::get().reset();
        service.accept_token("tok");
        // The "1" is the details mark sent with list replies. A change of that mark between
        // synchronisations leads to a full reload, so replies built by hand in some tests repeat
        // it.
        lists.attach(service, "1");
        path = *blocklists::open_account(dir.path() / "app" / "work", "jean@api");
    }
    tolapi::ApiContext context() { return {service.base_url(), "tok"}; }
    // True means that the synchronisation ran. The clock is passed as a function reading `now`, so
    // a test moves time between calls by adding to it.
    Result<bool> sync(bool force = false) {
        auto job = blocklists::ProgressJob::quiet();
        return blocklists::sync(path, context(), force, job, [this] { return now; });
    }
    // Shows which kind of download was made: the first query parameter is "0" for a full one,
    // otherwise the last known id to continue from.
    std::vector<std::string> lastids(const std::string& p) {
        std::vector<std::string> out;
        for (const auto& r : service.requests())
            if (r.method == "GET" && r.path == p) out.push_back(r.query.at(0).second);
        return out;
    }
    fakes::FakeService service;
    fakes::FakeBlocklists lists;
    TempDir dir;
    std::filesystem::path path;
    // A fixed starting moment, so the age limit of one day is tested to the second.
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + std::chrono::hours{10};
};

TEST_F(Lists, FullReloadThenIncrementalThenFullAfterADay) {
    lists.add("/blacklist", "0612345678");
    ASSERT_TRUE(sync().value());
    lists.add("/blacklist", "0612345679");
    // Exactly 86,400 seconds after the full download is still within the day, so the request
    // continues from id 1001. One second more makes the next one full again. The age runs from the
    // last full download, not from the incremental one made a second earlier.
    now += std::chrono::seconds{86400};
    ASSERT_TRUE(sync().value());
    now += std::chrono::seconds{1};
    ASSERT_TRUE(sync().value());
    EXPECT_EQ(lastids("/blacklist"), (std::vector<std::string>{"0", "1001", "0"}));
    auto st = blocklists::status(path);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)[0].count, 2);
    EXPECT_EQ((*st)[1].count, 0);
    // A list that came back empty still counts as synchronised, which sets it apart from one not
    // yet downloaded.
    EXPECT_TRUE((*st)[1].syncedAt);
}

TEST_F(Lists, DetailsThatAppearReloadTheListInFull) {
    fakes::FakeBlocklists plain;
    // The first synchronisation sees replies without the details mark, so the entries are stored
    // as lacking details.
    plain.attach(service, std::nullopt);
    plain.add("/blacklist", "0612345678");
    ASSERT_TRUE(sync().value());
    plain.attach(service, "1");
    // This one call makes two requests: it continues from 1001, learns from the reply that details
    // are now available, then starts again from 0 to fetch them for the old entries too.
    ASSERT_TRUE(sync().value());
    EXPECT_EQ(lastids("/blacklist"), (std::vector<std::string>{"0", "1001", "0"}));
    ASSERT_TRUE(sync().value());
    EXPECT_EQ(lastids("/blacklist").back(), "1001") << "stored details 1: no second download";
}

TEST_F(Lists, AFailedDownloadIsRecordedAndStopsTheBouncelist) {
    service.on("GET", "/blacklist", fakes::Reply::text(200, "<html>"));
    auto failed = sync();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Synchronisation des désabonnés (STOP) impossible : ")) << failed.error();
    // The blacklist goes first, and its failure ends the run before the other list is asked for.
    EXPECT_EQ(service.calls("GET", "/bouncelist"), 0);
    // The failure is kept with the list, so the status can show it after the call has returned.
    EXPECT_TRUE(blocklists::status(path)->at(0).error);
}

TEST_F(Lists, AReplyCutInAnItemFailsAsAnInterruptedReplyAndKeepsTheStoredList) {
    lists.add("/blacklist", "0612345678");
    ASSERT_TRUE(sync().value());
    // The JSON is complete and valid, so what must make this fail is the broken transfer and not
    // the parser.
    fakes::Reply cut = fakes::Reply::text(200, R"([{"PhoneNumber": "0612345679", "Id": 1002}])", "application/json");
    cut.bodyFault = fakes::Reply::BodyFault::cut;
    service.on("GET", "/blacklist", cut);
    // Forced, so that the reply would replace the whole list if it were accepted.
    auto failed = sync(true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(
        "Synchronisation des désabonnés (STOP) impossible : Réponse de l'API Tolvix interrompue : "))
        << failed.error();
    EXPECT_EQ(service.calls("GET", "/bouncelist"), 1) << "only the first synchronisation's";
    auto st = blocklists::status(path);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)[0].count, 1);
    EXPECT_TRUE((*st)[0].error);
}

// A download without end is ended by its reader, never held whole: past the bound on items, past a megabyte of
// one token, or at the first byte that is not JSON, the reply is cut off and the stored list stays as it was.
TEST_F(Lists, ADownloadWithoutEndStopsAtItsBoundAndKeepsTheStoredList) {
    lists.add("/blacklist", "0612345678");
    ASSERT_TRUE(sync().value());
    // The bound is process-wide. The destructor puts the default back even when an assertion
    // leaves the test early, so later tests are not held to 1000 items.
    struct ItemBound {
        ItemBound() { blocklists::testing::set_max_reply_items(1000); }
        ~ItemBound() { blocklists::testing::set_max_reply_items(std::nullopt); }
    } bound;
    struct Case {
        std::string name;
        fakes::Reply reply;
        std::string cause;
    };
    // Each body meets a different limit: too many items, a byte that cannot be JSON after a valid
    // start, and a string that does not close.
    const Case cases[] = {
        {"items", fakes::Reply::endless_body(200, "[", R"({"PhoneNumber":"0612345679","Id":7},)"),
         "Réponse de l'API Tolvix interrompue : liste de plus de 1000 numéros"},
        {"not JSON", fakes::Reply::endless_body(200, R"([{"PhoneNumber":"0612345679"},)", "<html>"),
         "Réponse inattendue de l'API Tolvix (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être."},
        {"one string", fakes::Reply::endless_body(200, R"([{"PhoneNumber":"0612345679","Source":")", "stop "),
         "Réponse de l'API Tolvix interrompue : réponse de plus de 1 Mo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared between the case and the copies of its reply, so it is set to zero
        // here and read after the run.
        c.reply.endless->sent = 0;
        fakes::Reply reply = c.reply;
        // Without the mark the reply would look like a change of details, which is not what is
        // tested here.
        reply.headers.emplace_back("x-tolvix-details", "1");
        service.on("GET", "/blacklist", reply);
        auto failed = sync(true);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "Synchronisation des désabonnés (STOP) impossible : " + c.cause);
        // The limit is far above the reader's own bounds because the service can send ahead into
        // network buffers before it notices the cut.
        EXPECT_LT(c.reply.endless->sent.load(), std::uint64_t{64} << 20) << "read on past its end";
        auto st = blocklists::status(path);
        ASSERT_TRUE(st);
        EXPECT_EQ((*st)[0].count, 1);
    }
}

// Each list of 1,000 numbers against replies that are no list of entries: the forced synchronisation fails as
// the service's error, recorded on that list, and leaves its numbers as they were; `[]` and `null` empty it.
TEST_F(Lists, AReplyThatIsNoListOfEntriesKeepsTheStoredNumbers) {
    // Both lists are filled because each is tested in turn while the other goes on synchronising
    // normally.
    for (int i = 0; i < 1000; ++i) {
        lists.add("/blacklist", "0612" + std::to_string(100'000 + i));
        lists.add("/bouncelist", "0712" + std::to_string(100'000 + i));
    }
    ASSERT_TRUE(sync().value());
    const struct {
        std::string path, failure;
        std::size_t state;
    } kinds[] = {{"/blacklist", "Synchronisation des désabonnés (STOP) impossible : ", 0},
                 {"/bouncelist", "Synchronisation de la liste des numéros invalides (NPAI) impossible : ", 1}};
    const std::string replies[] = {R"({"error": "maintenance"})", "[1, 2, 3]", R"([["0612345678"]])",
                                   fakes::nested_arrays(1000), fakes::nested_arrays(1'000'000)};
    // Replaces just the next answer for that path, counted from the calls made so far. Later calls
    // get the normal list again, so a failed round does not spoil the next one.
    const auto answer_next = [&](const std::string& path, const std::string& body) {
        service.on_call("GET", path, service.calls("GET", path) + 1, fakes::Reply::text(200, body, "application/json"));
    };
    for (const auto& kind : kinds) {
        for (const std::string& reply : replies) {
            SCOPED_TRACE(kind.path + " " + reply.substr(0, 30));
            answer_next(kind.path, reply);
            auto failed = sync(true);
            ASSERT_FALSE(failed);
            EXPECT_EQ(failed.error(), kind.failure + tolapi::not_json_reply());
            auto st = blocklists::status(path);
            ASSERT_TRUE(st);
            // The forced run would have replaced all 1000 numbers, so an unchanged count shows
            // that the refusal came before the replacement.
            EXPECT_EQ((*st)[kind.state].count, 1000);
            EXPECT_EQ((*st)[kind.state].error, tolapi::not_json_reply());
        }
    }
    // The opposite case: these two replies are valid lists with nothing in them, so the numbers do
    // go.
    answer_next("/blacklist", "[]");
    answer_next("/bouncelist", "null");
    ASSERT_TRUE(sync(true).value());
    auto st = blocklists::status(path);
    ASSERT_TRUE(st);
    for (const auto& kind : kinds) {
        EXPECT_EQ((*st)[kind.state].count, 0) << kind.path;
        // A success also clears the error left by the failed rounds.
        EXPECT_EQ((*st)[kind.state].error, std::nullopt) << kind.path;
    }
}

TEST_F(Lists, AdditionsGoInBatchesOf500AndCountWhatIsAlreadyThere) {
    lists.add("/blacklist", "33600000000");
    std::vector<std::string> numbers;
    // The numbers run from 33600100000 to 33600101199, so none of them equals the one already on
    // the service.
    for (int i = 0; i < 1200; ++i) numbers.push_back("33600" + std::to_string(100000 + i).substr(0, 6));
    numbers.push_back("33600000000");
    auto job = blocklists::ProgressJob::quiet();
    auto count = blocklists::add_remove(context(), path, Kind::blacklist, numbers, true, job);
    ASSERT_TRUE(count) << count.error();
    // The number already present is counted as well: 1200 new ones and that one make 1201.
    EXPECT_EQ(*count, 1201u);
    // 1201 numbers make batches of 500, 500 and 201.
    EXPECT_EQ(service.calls("POST", "/blacklist"), 3);
    EXPECT_EQ(job.values().done, 1201u);
    // The local copy holds the additions without a separate synchronisation by the test.
    EXPECT_EQ(blocklists::status(path)->at(0).count, 1201);
    // The service's own reason for the refusal is passed on to the user.
    auto refused = blocklists::add_remove(context(), path, Kind::blacklist, {"12ab"}, true, job);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "L'API a refusé : numéro invalide");
}

TEST_F(Lists, MassRemovalNeedsTheTypedCountAndASafetyCopy) {
    // The source holds a separator, quotes and a line break, the three things that force a CSV
    // field to be quoted.
    for (int i = 0; i < 12; ++i) lists.add("/blacklist", "336000000" + std::to_string(10 + i), "2025-01-15 10:00:00", "a;\"b\"\nc");
    ASSERT_TRUE(sync().value());
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i) eleven.push_back("336000000" + std::to_string(10 + i));
    auto job = blocklists::ProgressJob::quiet();
    const auto backups = dir.path() / "app" / "Sauvegardes";
    // The count must be given and must match the numbers to remove: 12 is the size of the whole
    // list, but eleven are being removed.
    for (std::optional<std::int64_t> typed : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{12}}) {
        auto refused = blocklists::remove_all(context(), path, Kind::blacklist, eleven, typed, backups, job);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Retrait massif : tapez le nombre d'entrées pour le confirmer.");
    }
    // A folder in the way of the copy: nothing is removed.
    { std::ofstream(dir.path() / "app" / "blocker") << "x"; }
    // "blocker" is a plain file, so no folder can be made under it and the copy fails. The copy
    // comes before the first deletion, which is why nothing is lost.
    auto blocked = blocklists::remove_all(context(), path, Kind::blacklist, eleven, 11, dir.path() / "app" / "blocker" / "s", job);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Copie de sécurité impossible, rien n'a été retiré : ")) << blocked.error();
    // Covers all three refusals so far: none of them reached the service.
    EXPECT_EQ(service.calls("DELETE", "/blacklist"), 0);
    // Sources holding a line break still make one record each.
    auto removed = blocklists::remove_all(context(), path, Kind::blacklist, eleven, 11, backups, job);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->count, 11u);
    ASSERT_TRUE(removed->backup);
    // Records are counted, not lines: the line break inside each quoted source would make a line
    // count too high.
    EXPECT_EQ(blocklists::count_csv_records(slurp(*removed->backup)), 12u);
    // An empty selection needs neither a typed count nor a copy.
    auto simple = blocklists::remove_all(context(), path, Kind::blacklist, {}, std::nullopt, backups, job);
    EXPECT_FALSE(simple->backup);
}

TEST_F(Lists, TheExportIsTheCsvByteForByteAndNeverHalfWritten) {
    lists.add("/blacklist", "0612345678", "2025-01-15 10:00:00", "sms");
    // An unreadable date and a source with a separator in it show how the two awkward columns are
    // written.
    lists.add("/blacklist", "0612345679", "bad", "odd;word");
    ASSERT_TRUE(sync().value());
    const auto target = dir.path() / "out.csv";
    { std::ofstream(target) << "old"; }
    auto job = blocklists::ProgressJob::quiet();
    auto rows = blocklists::export_csv(path, Kind::blacklist, target, job);
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_EQ(*rows, 2u);
    const std::string text = slurp(target);
    // The text opens with the UTF-8 byte order mark, which lets spreadsheets recognise the
    // accents, and lines end in CRLF.
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBFT\xC3\xA9l\xC3\xA9phone;Ajout\xC3\xA9 le;Origine\r\n")) << text;
    EXPECT_NE(text.find("+33 6 12 34 56 78;2025-01-15 "), std::string::npos) << text;
    // The unreadable date leaves its column empty, hence the two separators in a row, and the
    // source is quoted because it contains one.
    EXPECT_TRUE(text.ends_with(";;\"odd;word\"\r\n")) << text;
    // A target whose folder is read-only: the old file stays whole.
    const auto ro = dir.path() / "ro";
    std::filesystem::create_directories(ro);
    { std::ofstream(ro / "keep.csv") << "old"; }
    ::chmod(ro.c_str(), 0555);
    auto failed = blocklists::export_csv(path, Kind::blacklist, ro / "keep.csv", job);
    ::chmod(ro.c_str(), 0755);
    // The superuser may write in spite of the folder's mode, so the refusal can be checked only
    // for an ordinary user. The mode is put back before the assertions so that the temporary
    // folder can be removed.
    if (::geteuid() != 0) {
        ASSERT_FALSE(failed);
        EXPECT_EQ(slurp(ro / "keep.csv"), "old");
    }
}

TEST_F(Lists, TheExportIsWrittenInTheInterfaceLanguage) {
    lists.add("/blacklist", "0612345678", "2025-01-15 10:00:00", "sms");
    lists.add("/blacklist", "0612345679", "2025-01-15 10:00:00", "manual");
    ASSERT_TRUE(sync().value());
    const auto target = dir.path() / "out.csv";
    auto job = blocklists::ProgressJob::quiet();
    // The language is process-wide, so English is on just for the export and is switched back
    // before an assertion can leave the test.
    i18n::set_english(true);
    auto rows = blocklists::export_csv(path, Kind::blacklist, target, job);
    i18n::set_english(false);
    ASSERT_TRUE(rows) << rows.error();
    const std::string text = slurp(target);
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBFPhone;Added on;Source\r\n")) << text;
    // Known sources are written as a phrase in the chosen language, not as the stored word "sms"
    // or "manual".
    EXPECT_NE(text.find(";Reply to a text message (STOP or link)\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(";Added manually\r\n"), std::string::npos) << text;
}

// A file under the readable part alone, as names were once made: two accounts that differ only in what
// that part replaces by "_" would meet in it.
TEST_F(Lists, AFileUnderTheOldSharedNameIsNeverTakenForAnotherAccount) {
    lists.add("/blacklist", "0612345678");
    const auto first = *blocklists::open_account(dir.path() / "app" / "work", "jean.dupont@x.fr");
    auto job = blocklists::ProgressJob::quiet();
    // The first account must hold a number, so that taking over its data would be visible in the
    // other one.
    ASSERT_TRUE(blocklists::sync(first, context(), false, job).value());
    const auto old_name = first.parent_path() / "jean_dupont_x_fr.db";
    // The copy is a readable database under the name both accounts would share, so opening it by
    // mistake would succeed and bring in the number.
    std::filesystem::copy_file(first, old_name);
    const std::string before = slurp(old_name);

    const auto other = *blocklists::open_account(dir.path() / "app" / "work", "jean_dupont@x.fr");
    EXPECT_NE(other, old_name);
    auto numbers = blocklists::load_blocked_numbers(other);
    ASSERT_TRUE(numbers) << numbers.error();
    // The call succeeds but holds no set, which means this account has not been synchronised, and
    // not that its list is empty.
    EXPECT_FALSE(*numbers);
    auto states = blocklists::status(other);
    ASSERT_TRUE(states) << states.error();
    EXPECT_EQ(states->at(0).count, 0);
    EXPECT_EQ(slurp(old_name), before);
    // A "-wal" file beside the database would show that SQLite had opened it in write-ahead mode,
    // even if its content had not changed.
    EXPECT_FALSE(std::filesystem::exists(old_name.string() + "-wal"));
}

TEST(BlocklistParse, PastedTextGivesItsNumbersOnce) {
    // The first row has the form of an exported line: its date and its wording are neither taken
    // as numbers nor reported as rejected. The same number follows in national form and is merged
    // with the first, while the comma, the tab and the quotes only separate or wrap.
    auto parsed = blocklists::parse_numbers("+33 6 12 34 56 78;2025-01-15 10:00:00;Ajout manuel\r\n0612345678, 12\t\"0699\"");
    EXPECT_EQ(parsed.valid, (std::vector<std::string>{"33612345678"}));
    EXPECT_EQ(parsed.rejected, (std::vector<std::string>{"12", "0699"}));
}

// Goes through the named operations as the page does, on the same work folder and account as the
// direct calls of the base fixture.
class ListOps : public Lists {
protected:
    void SetUp() override {
        // First, because the access set up below uses the service and the token that the base
        // prepares.
        Lists::SetUp();
        std::filesystem::create_directories(dir.path() / "app" / "work");
        call.work_folder = dir.path() / "app" / "work";
        call.api = context();
        call.account = "jean@api";
    }
    // The open campaign outlives a fixture, so it is closed here. The result is ignored because
    // many tests open none.
    void TearDown() override { (void)run("doc_close", "null"); }
    api::OpResult run(const std::string& name, const std::string& args) {
        return api::run_operation(call, name, *records::parse_json(args));
    }
    api::DocCall call;
};

TEST_F(ListOps, OnlyTheSignedInAccountIsServed) {
    lists.add("/blacklist", "0612345678");
    auto synced = run("lists_sync", R"({"account": "jean@api"})");
    ASSERT_TRUE(synced) << synced.error();
    EXPECT_EQ((*synced)["done"], true);
    EXPECT_EQ((*synced)["status"][0]["count"], 1);
    // The account named in the arguments must be the signed-in one, even for an operation that
    // only reads the status.
    for (const char* op : {"lists_status", "lists_sync", "blocks_refresh"}) {
        auto other = run(op, R"({"account": "paul@api"})");
        ASSERT_FALSE(other) << op;
        EXPECT_EQ(other.error(), "Compte inconnu : connectez-vous pour consulter les listes.");
    }
    // With nobody signed in, the name that was accepted a moment ago is refused as well.
    call.account.reset();
    EXPECT_FALSE(run("lists_status", R"({"account": "jean@api"})"));
    call.account = "jean@api";
    // A negative offset and a limit of 0 are brought into range instead of being refused: the
    // entry is still returned.
    auto page = run("lists_page", R"({"account": "jean@api", "kind": "blacklist", "search": "0612", "offset": -3, "limit": 0})");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)["total"], 1);
    EXPECT_EQ((*page)["entries"][0]["addedAt"], "2025-01-15T09:00:00Z");
    auto none = run("lists_add", R"({"account": "jean@api", "kind": "blacklist", "text": "12\n34"})");
    // Both lines are unreadable, and the message gives their number, so nothing is sent.
    EXPECT_EQ(none.error(), "Aucun numéro valide (2 illisibles).");
    // The account is accepted here; what is lacking is a campaign to mark.
    EXPECT_EQ(run("blocks_refresh", R"({"account": "jean@api"})").error(), "Aucune campagne ouverte.");
}

// The first synchronisation is held at its first download until the second has answered.
TEST_F(ListOps, ASecondSyncWhileTheFirstRunsDoesNothingAndTheFirstShowsItsProgress) {
    auto gate = std::make_shared<fakes::Gate>();
    fakes::Reply held = fakes::Reply::text(200, R"([{"PhoneNumber": "0612345678", "Id": 5}])", "application/json");
    held.headers.emplace_back("x-tolvix-details", "1");
    held.hold = gate;
    // Only the first call is held, so a second download, if one were made, would not block and
    // would show up in the count at the end.
    service.on_call("GET", "/blacklist", 1, held);
    api::OpResult first = fail("not run");
    // The thread works on its own copy, so the two operations share no call object.
    api::DocCall own = call;
    std::thread running([&] { first = api::run_operation(own, "lists_sync", *records::parse_json(R"({"account": "jean@api"})")); });
    while (service.calls("GET", "/blacklist") < 1) std::this_thread::yield();

    auto progress = run("lists_progress", "null");
    ASSERT_TRUE(progress) << progress.error();
    // The progress is readable from another call while the first one waits. The total is still 0
    // because nothing has been received yet.
    EXPECT_EQ(records::to_text(*progress), R"({"op":"sync","kind":"blacklist","phase":"download","done":0,"total":0})");
    // Even a forced request does not queue behind the running one: it returns at once with "done"
    // false and the status as it stands.
    auto second = run("lists_sync", R"({"account": "jean@api", "force": true})");
    // Reached only because the second call did not wait for the first, which cannot finish before
    // this release.
    gate->release();
    running.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["done"], false);
    EXPECT_EQ((*second)["status"][0]["count"], 0) << "answered before the first stored anything";
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["done"], true);
    EXPECT_EQ((*first)["status"][0]["count"], 1);
    EXPECT_EQ(service.calls("GET", "/blacklist"), 1);
    // The progress disappears with the end of the operation.
    EXPECT_EQ(*run("lists_progress", "null"), json(nullptr));
}

// Adds an open campaign with three rows, so that the refresh before sending can be seen in its
// counts. The blocked numbers it keeps are cached for the whole process.
class SendRefresh : public ListOps {
protected:
    void SetUp() override {
        ListOps::SetUp();
        // Empties the cache left by an earlier test; otherwise cached() could be true before any
        // refresh.
        api::cache_blocked_numbers("", std::nullopt);
        ASSERT_TRUE(run("doc_new", "null"));
        json rows = json::array();
        // The tests put the first number on the blacklist and the second on the bouncelist. The
        // third stays on neither, so a count that took in every row would stand out.
        for (const char* phone : {"0612345678", "0612345679", "0699999999"}) rows.push_back(json{{"phone", phone}});
        ASSERT_TRUE(api::run_operation(call, "rows_insert", json{{"rows", rows}}));
    }
    json counts() { return (*run("doc_info", "null"))["counts"]; }
    // True when the cache holds at least one number for the signed-in account. The pointer is null
    // when there is none for it and is used only inside the callback.
    bool cached() {
        bool held = false;
        api::with_blocked_numbers(call.account, [&](const store::BlockedNumbers* n) { held = n && !n->empty(); });
        return held;
    }
};

TEST_F(SendRefresh, SynchronisesThenMarksTheOpenCampaignAndKeepsTheNumbers) {
    lists.add("/blacklist", "0612345678");
    lists.add("/bouncelist", "0612345679");
    // One call does three things in order: it synchronises the lists, marks the matching rows,
    // then caches the numbers.
    ASSERT_TRUE(api::refresh_blocklists_before_send(call, "jean@api"));
    EXPECT_EQ(service.calls("GET", "/blacklist"), 1);
    EXPECT_EQ(counts()["blacklist"], 1);
    EXPECT_EQ(counts()["bouncelist"], 1);
    EXPECT_TRUE(cached());
    EXPECT_EQ(*run("lists_progress", "null"), json(nullptr)) << "the refresh publishes no progress";
}

TEST_F(SendRefresh, AFailedSyncIsLoggedAndTheLocalCopyStillMarks) {
    lists.add("/blacklist", "0612345678");
    ASSERT_TRUE(run("lists_sync", R"({"account": "jean@api"})"));
    // A synchronisation alone does not touch the open campaign; marking is the work of the
    // refresh.
    EXPECT_EQ(counts()["blacklist"], 0);
    service.on("GET", "/blacklist", fakes::Reply::text(500, "panne"));
    fakes::TestEnv::get().clear_log();
    auto refreshed = api::refresh_blocklists_before_send(call, "jean@api");
    // The failed download does not stop the send, because the copy from the earlier
    // synchronisation can still mark the rows. The reason goes to the log instead.
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(counts()["blacklist"], 1);
    EXPECT_TRUE(cached());
    const std::string log = fakes::TestEnv::get().log_text();
    EXPECT_NE(log.find("Listes du compte non mises à jour avant l'envoi : Synchronisation des désabonnés (STOP) impossible : "),
              std::string::npos)
        << log;
}

TEST_F(SendRefresh, ErrorsStopTheSendAndLeaveTheCampaignAsItWas) {
    lists.add("/blacklist", "0612345678");
    const std::string unknown = "Compte inconnu : connectez-vous pour consulter les listes.";
    EXPECT_EQ(api::refresh_blocklists_before_send(call, "paul@api").error(), unknown);
    EXPECT_EQ(api::refresh_blocklists_before_send(call, "  ").error(), unknown);
    // A copy without the API access, so that the original call can still serve the later checks.
    auto without = call;
    without.api.reset();
    EXPECT_EQ(api::refresh_blocklists_before_send(without, "jean@api").error(), "Accès à l'API non configuré.");
    // A refused token stops the send, unlike the server error above, because the user has to sign
    // in again.
    service.forget_token("tok");
    EXPECT_EQ(api::refresh_blocklists_before_send(call, "jean@api").error(), tolapi::AUTH_RETRY);
    EXPECT_EQ(counts()["blacklist"], 0);
    EXPECT_FALSE(cached());
    // With the token accepted again the synchronisation can work, so the next error comes from the
    // marking, which finds no campaign.
    service.accept_token("tok");
    ASSERT_TRUE(run("doc_close", "null"));
    EXPECT_EQ(api::refresh_blocklists_before_send(call, "jean@api").error(), "Aucune campagne ouverte.");
    EXPECT_FALSE(cached()) << "nothing kept when the marking failed";
}

TEST_F(SendRefresh, AnAccountNeverSynchronisedLeavesCampaignAndCacheAlone) {
    // The first download fails and no earlier copy exists, so there is no list to mark with. The
    // refresh still succeeds and caches nothing, as an empty set would wrongly say that the lists
    // had been checked.
    service.on("GET", "/blacklist", fakes::Reply::text(500, "panne"));
    ASSERT_TRUE(api::refresh_blocklists_before_send(call, "jean@api"));
    EXPECT_FALSE(cached());
    ASSERT_TRUE(run("doc_close", "null"));
    EXPECT_TRUE(api::refresh_blocklists_before_send(call, "jean@api")) << "no campaign needed when there is nothing to mark";
}

}  // namespace
}  // namespace tolvix
