// Sends killed in a child process (send_kill_helper) against the fake in this process, which keeps the list of
// what it accepted, then taken back: a recipient the service accepted is never reached twice, and no sendings
// row is left pending by a send that no longer runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "fake_service.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/files/recovery.h"
#include "store/message.h"
#include "store/rows.h"
#include "store/sendings.h"
#include "store/states.h"
#include "store/workstation.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "test_env.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

constexpr int kRecipients = 5000;
constexpr int kKills = 30;

// A running helper with its input and output.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    bool done = false;  // its send had returned when it ended

    // The next line it writes, without its end; empty when it ended first.
    std::string line() const {
        std::string got;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') got += c;
        return got;
    }
    void write_line(const std::string& text) const { (void)!::write(in, (text + "\n").data(), text.size() + 1); }
    bool running() const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // Its exit code once it has ended by itself.
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(in);
        ::close(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // True when the signal ended it before its send had returned, false when the send had ended: a kill that
    // lands while the helper closes its campaign without a save would otherwise start the next run from a file
    // that lacks what that run sent.
    bool kill() {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (std::string said = line(); !said.empty(); said = line()) done = done || said == "done";
        ::close(in);
        ::close(out);
        return WIFSIGNALED(status) && !done;
    }
};

// Starts the helper and waits for its "ready"; `ready` is false when it ended before.
Child start_send(const std::vector<std::string>& args, bool& ready) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to[0], STDIN_FILENO);
        ::dup2(from[1], STDOUT_FILENO);
        ::close(to[1]);
        ::close(from[0]);
        std::vector<char*> argv{const_cast<char*>(TOLVIX_SEND_KILL_HELPER)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    Child child{pid, to[1], from[0]};
    ready = child.line() == "ready";
    return child;
}

void make_campaign(const fs::path& work, const fs::path& file, int recipients = kRecipients) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(store::set_message(*doc, Message{.text = "Bonjour"}));
    std::vector<RowIn> rows;
    for (int i = 0; i < recipients; ++i) rows.push_back(RowIn{"+336" + std::to_string(30000000 + i), {}});
    ASSERT_TRUE(store::insert_recipients(*doc, rows, std::nullopt));
    ASSERT_TRUE(files::save_document(*doc, file));
    files::close_document(std::move(*doc));
}

// The status of the first request's row in the running send's work copy, read beside it; none while it cannot
// be read.
std::optional<std::string> first_status(const fs::path& work) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(work, ec)) {
        if (entry.path().extension() != ".db") continue;
        auto conn = files::open_connection(entry.path(), SQLITE_OPEN_READONLY);
        if (!conn) return std::nullopt;
        auto stmt = conn->prepare("SELECT status FROM sendings WHERE batch_index = 1");
        if (!stmt) return std::nullopt;
        auto row = stmt->step();
        if (!row || !*row) return std::nullopt;
        return stmt->text(0);
    }
    return std::nullopt;
}

// A sendings row as the test reads it back: its request number and status.
struct Row {
    std::int64_t batch;
    std::string status;
    bool operator==(const Row&) const = default;
    friend void PrintTo(const Row& r, std::ostream* os) { *os << r.batch << " " << r.status; }
};

// A kill before the first post, during a post and between two posts of a send of three requests (2,500
// recipients): the service holds a reply, and the helper stops the send where no reply can tell the moment.
// Taking the copy back finishes the pending rows as the send's finish would, and one complete send then
// reaches every recipient once.
TEST(SendKill, TakingBackAKilledSendFinishesItsPendingRows) {
    fakes::TestEnv::get().reset();
    store::set_workstation_id("poste-ici");
    struct Case {
        const char* what;
        std::string stop;  // the helper's
        int held;          // the "/send" call whose reply the service holds (0: none)
        int accepted;      // by the service when the kill lands
        std::vector<Row> rows;
        int alreadySent;
        int marked;  // sent without a recorded reply: the request that may have left
    } cases[] = {
        {"before the first post", "before-first-post", 0, 0, {}, 0, 0},
        {"during the second post", "", 2, 2000, {{1, "sent"}, {2, "error"}}, 2000, 1000},
        {"between the first and second posts", "after-reply", 1, 1000, {{1, "sent"}}, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const fs::path work = dir / "work";
        const fs::path file = dir / "envoi.tolvix";
        fs::create_directories(work);
        make_campaign(work, file, 2500);
        fakes::FakeService service;
        service.accept_token("tok");
        auto gate = std::make_shared<fakes::Gate>();
        // The held handler must end before the service does, whatever the case's outcome.
        struct Release {
            std::shared_ptr<fakes::Gate> gate;
            ~Release() { gate->release(); }
        } release{gate};
        fakes::SendScript script;
        if (c.held) script.holdCall[c.held] = gate;
        service.serve_send(script);
        std::vector<std::string> args{work.string(), file.string(), service.base_url(), fakes::test_ca().caFile.string()};
        if (!c.stop.empty()) args.push_back(c.stop);

        bool ready = false;
        Child child = start_send(args, ready);
        ASSERT_TRUE(ready);
        if (c.stop == "before-first-post") {
            EXPECT_EQ(child.line(), "frozen");
        } else {
            while (child.running() && (service.calls("POST", "/send") < c.held || service.in_flight() == 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (c.stop == "after-reply") {
                child.write_line("hold");
                EXPECT_EQ(child.line(), "held");
                gate->release();
                while (child.running() && first_status(work) != "sent") std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(child.kill()) << "the send ended before its kill";
        EXPECT_EQ(static_cast<int>(service.accepted().size()), c.accepted);

        auto orphans = files::list_orphans(work);
        ASSERT_EQ(orphans.size(), 1u);
        auto doc = files::recover_document(work, orphans.front().id);
        ASSERT_TRUE(doc) << doc.error();
        std::vector<Row> rows;
        std::optional<std::string> error;
        auto stmt = doc->conn.prepare("SELECT batch_index, status, error FROM sendings ORDER BY id");
        ASSERT_TRUE(stmt);
        while (auto row = stmt->step()) {
            if (!*row) break;
            rows.push_back({stmt->integer(0), stmt->text(1)});
            if (rows.back().status == "error") error = stmt->optional_text(2);
        }
        EXPECT_EQ(rows, c.rows);
        if (c.marked) {
            EXPECT_TRUE(error);
            EXPECT_TRUE(error.value_or("").starts_with("Envoi interrompu après 1\u202f000 destinataires acceptés : Le serveur n'a pas "
                                           "confirmé l'envoi à 1\u202f000 destinataires (l'application s'est arrêtée "
                                           "pendant l'envoi) : le message est peut-être parti."))
                << error.value_or("");
        }
        auto count = [&](const std::string& where) {
            auto n = doc->conn.prepare("SELECT COUNT(*) FROM recipients r WHERE " + where);
            auto row = n ? n->step() : Result<bool>(false);
            return row && *row ? n->integer(0) : -1;
        };
        EXPECT_EQ(count(std::string(store::kAlreadySent)), c.alreadySent);
        EXPECT_EQ(count("sent_marked_at IS NOT NULL"), c.marked);
        ASSERT_TRUE(files::save_document(*doc));
        files::close_document(std::move(*doc));

        Child again = start_send({work.string(), file.string(), service.base_url(), fakes::test_ca().caFile.string()}, ready);
        ASSERT_TRUE(ready);
        EXPECT_EQ(again.wait(), 0);
        std::map<std::string, int> times;
        for (const auto& a : service.accepted()) ++times[a.token];
        EXPECT_EQ(times.size(), 2500u) << "every recipient reached";
        EXPECT_TRUE(std::ranges::all_of(times, [](const auto& t) { return t.second == 1; })) << "none twice";
    }
}

TEST(SendKill, KilledSendsNeverReachAnAcceptedRecipientAgain) {
    fakes::TestEnv::get().reset();
    store::set_workstation_id("poste-ici");
    test::TempDir dir;
    const fs::path work = dir / "work";
    const fs::path file = dir / "envoi.tolvix";
    fs::create_directories(work);
    make_campaign(work, file);
    fakes::FakeService service;
    service.accept_token("tok");
    // A short pause before each reply spreads the kills over the posts as well as between them.
    service.serve_send({.delay = std::chrono::milliseconds(15)});
    const std::vector<std::string> args{work.string(), file.string(), service.base_url(),
                                        fakes::test_ca().caFile.string()};

    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> after_us(0, 250000);
    const fs::path original = dir / "original.tolvix";
    fs::copy_file(file, original);
    int kills = 0, generations = 0, duplicates = 0;
    std::size_t distinct = 0;
    // Each generation sends the same campaign from its file until one run ends by itself: then everyone was
    // reached or marked sent, and the next generation starts from the file again.
    while (kills < kKills) {
        ASSERT_LT(++generations, 4 * kKills) << "the sends end before they can be killed";
        fs::copy_file(original, file, fs::copy_options::overwrite_existing);
        const std::size_t from = service.accepted().size();
        for (bool ended = false; !ended;) {
            bool ready = false;
            Child child = start_send(args, ready);
            ASSERT_TRUE(ready) << "generation " << generations;
            std::this_thread::sleep_for(std::chrono::microseconds(after_us(random)));
            if (child.kill()) {
                ++kills;
            } else {
                ended = true;
                // What the killed close had left to do.
                for (const auto& orphan : files::list_orphans(work)) ASSERT_TRUE(files::discard_recovery(work, orphan.id));
            }
        }
        std::map<std::string, int> times;
        const auto accepted = service.accepted();
        for (std::size_t i = from; i < accepted.size(); ++i) ++times[accepted[i].token];
        for (const auto& [token, n] : times) duplicates += n - 1;
        distinct += times.size();
        EXPECT_TRUE(files::list_orphans(work).empty()) << "the run that ended closed its work copy";
    }
    std::printf("kills %d, generations %d, requests accepted %d, recipients accepted %zu, distinct %zu, "
                "duplicates %d\n",
                kills, generations, service.calls("POST", "/send"), service.accepted().size(), distinct, duplicates);
    EXPECT_EQ(duplicates, 0);
}

}  // namespace
}  // namespace tolvix
