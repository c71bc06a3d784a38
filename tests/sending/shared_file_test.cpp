// Two and three copies of one campaign file, each a process of its own (copy_host) as on a shared folder or
// after a crash, against one fake service that counts what it accepted per recipient. Each order of the table
// plays their sends, saves, kills and restarts in one order, held at named points of the program so that the
// order is the same on any machine, on one workstation and on two, with the automatic save on and off; then
// the service must have taken no recipient twice, and the file must know of every sending the service took.
#include <gtest/gtest.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "fake_service.h"
#include "records/json_text.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "store/files/lock_file.h"
#include "store/message.h"
#include "store/rows.h"
#include "store/states.h"
#include "store/workstation.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "test_env.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kRecipients = 20;
constexpr uid_t kNobody = 65534;

const std::string kNothingLeft = "Aucun destinataire à envoyer avec les filtres actuels.";
const std::string kNothingSent = "Rien n'est parti";

// One copy: a copy_host process with its input and output.
class Host {
public:
    Host(const fs::path& state, const std::string& workstation, const std::string& service, bool nobody) {
        fs::create_directories(state / "work");
        int to[2], from[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to[0], STDIN_FILENO);
            ::dup2(from[1], STDOUT_FILENO);
            ::close(to[1]);
            ::close(from[0]);
            const std::string home = state.string();
            for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
                ::setenv(name, home.c_str(), 1);
            std::vector<std::string> args{TOLVIX_COPY_HOST, (state / "work").string(), service,
                                          fakes::test_ca().caFile.string(), workstation};
            if (nobody) args.push_back("as-nobody");
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        in_ = to[1];
        out_ = from[0];
        ready_ = wait("ready").has_value();
    }
    Host(const Host&) = delete;
    ~Host() { kill(); }

    bool ready() const { return ready_; }
    void write(const std::string& line) const { (void)!::write(in_, (line + "\n").data(), line.size() + 1); }
    // The next line that starts with `prefix`, the others read meanwhile kept for later; none once it ended.
    std::optional<std::string> wait(const std::string& prefix) { return wait_any({prefix}); }
    // The same for whichever of `prefixes` comes first.
    std::optional<std::string> wait_any(std::initializer_list<std::string> prefixes) {
        for (;;) {
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (std::ranges::any_of(prefixes, [&](const std::string& prefix) { return it->starts_with(prefix); })) {
                    std::string found = *it;
                    lines_.erase(it);
                    return found;
                }
            std::string got;
            char c;
            ssize_t n = 0;
            while ((n = ::read(out_, &c, 1)) == 1 && c != '\n') got += c;
            if (n != 1) return std::nullopt;
            lines_.push_back(std::move(got));
        }
    }
    // A line that starts with `prefix`, written by now; none when there is none yet.
    std::optional<std::string> written(const std::string& prefix) {
        for (;;) {
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (it->starts_with(prefix)) return *it;
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 0) != 1) return std::nullopt;
            std::string got;
            char c;
            while (::read(out_, &c, 1) == 1 && c != '\n') got += c;
            lines_.push_back(std::move(got));
        }
    }
    void start(const std::string& op, const json& args = json::object()) { write(op + " " + args.dump()); }
    // The result of the operation started last under that name.
    Result<json> reply(const std::string& op) {
        auto line = wait(op + " ");
        if (!line) return fail(std::string("(the copy ended)"));
        const std::string rest = line->substr(op.size() + 1);
        if (rest.starts_with("err ")) return fail(rest.substr(4));
        auto parsed = records::parse_json(rest.substr(3));
        if (!parsed) return fail(std::string("(unreadable reply)"));
        return json(*parsed);
    }
    Result<json> op(const std::string& name, const json& args = json::object()) {
        start(name, args);
        return reply(name);
    }
    // The nth time from now, counting this copy's threads.
    void hold(const std::string& point, int nth = 1) {
        write("hold " + point + " " + std::to_string(nth));
        wait("armed " + point);
    }
    void note(const std::string& point) {
        write("note " + point);
        wait("armed " + point);
    }
    bool at(const std::string& point) { return wait("at " + point).has_value(); }
    void go(const std::string& point) const { write("go " + point); }
    void auto_save_off() {
        write("autosave off");
        wait("autosave off");
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(in_);
        ::close(out_);
        pid_ = -1;
    }
    // Closed as a window is, without a save.
    void quit() {
        if (pid_ <= 0) return;
        ::close(in_);
        ::waitpid(pid_, nullptr, 0);
        ::close(out_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ready_ = false;
    std::deque<std::string> lines_;
};

struct Arrangement {
    bool auto_save;
    bool two_workstations;
};

std::string describe(const Arrangement& s) {
    return std::string(s.auto_save ? "automatic save" : "no automatic save") + ", " +
           (s.two_workstations ? "two workstations" : "one workstation");
}

// One play of an order: the file, the service and the copies.
class Play {
public:
    Play(const Arrangement& setup, fakes::SendScript script, int recipients) : setup_(setup), recipients_(recipients) {
        service.accept_token("tok");
        service.serve_send(std::move(script));
        fs::create_directories(dir / "partage");
        fs::create_directories(dir / "test" / "work");
        file = dir / "partage" / "campagne.tolvix";
        auto doc = files::new_document(dir / "test" / "work");
        if (!doc) throw std::runtime_error(doc.error());
        (void)store::set_message(*doc, Message{.text = "Bonjour"});
        std::vector<RowIn> rows;
        for (int i = 0; i < recipients; ++i) rows.push_back(RowIn{"+336" + std::to_string(30000000 + i), {}});
        (void)store::insert_recipients(*doc, rows, std::nullopt);
        if (auto saved = files::save_document(*doc, file); !saved) throw std::runtime_error(saved.error());
        files::close_document(std::move(*doc));
    }
    ~Play() {
        for (auto& gate : gates_) gate->release();
        hosts_.clear();
    }

    // Copy A is on the first workstation; B and C on the second when there are two. `nobody`: another user.
    Host& start(const std::string& name, bool nobody = false) {
        const bool first = name == "A" || !setup_.two_workstations;
        const fs::path state = nobody ? dir / ("autre-" + name) : dir / (first ? "poste-1" : "poste-2");
        if (nobody && ::geteuid() == 0) {
            fs::create_directories(state / "work");
            ::chmod(dir.path().c_str(), 0755);
            // It reaches the service as any copy does: only the file and its folder are another user's.
            ::chmod(fakes::test_ca().caFile.parent_path().c_str(), 0755);
            ::chmod(fakes::test_ca().caFile.c_str(), 0644);
            for (const auto& p : {state, state / "work"}) (void)::chown(p.c_str(), kNobody, kNobody);
        }
        auto host = std::make_unique<Host>(state, first ? "poste-1" : "poste-2", service.base_url(), nobody);
        if (!host->ready()) throw std::runtime_error("copy " + name + " did not start");
        if (!setup_.auto_save) host->auto_save_off();
        hosts_[name] = std::move(host);
        return *hosts_[name];
    }
    Host& open(const std::string& name, const fs::path& path = {}) {
        Host& host = start(name);
        auto opened = host.op("doc_open", {{"path", (path.empty() ? file : path).string()}});
        if (!opened) throw std::runtime_error("doc_open " + name + ": " + opened.error());
        return host;
    }
    Host& operator[](const std::string& name) { return *hosts_.at(name); }
    bool auto_save() const { return setup_.auto_save; }
    bool two_workstations() const { return setup_.two_workstations; }
    int recipients() const { return recipients_; }

    std::shared_ptr<fakes::Gate> gate() { return gates_.emplace_back(std::make_shared<fakes::Gate>()); }
    // The service holds its reply to the `call`th send until the gate returned opens.
    std::shared_ptr<fakes::Gate> hold_reply(int call) {
        auto held = gate();
        service.serve_send({.holdCall = {{call, held}}});
        return held;
    }
    // Until the service holds the reply of its `calls`th send; false when the copy's send ended first.
    [[nodiscard]] bool wait_in_flight(int calls, Host& sender) {
        while (service.calls("POST", "/send") < calls || service.in_flight() == 0) {
            if (auto ended = sender.written("send_campaign ")) {
                ADD_FAILURE() << "the send ended first: " << *ended;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // The end of the order: whatever each copy now does, nobody is taken twice, and the file knows every sending.
    void check(const fs::path& final_file = {}) {
        const fs::path checked = final_file.empty() ? file : final_file;
        std::map<std::string, int> times;
        std::map<long long, std::vector<std::string>> by_sending;
        for (const auto& a : service.accepted()) {
            ++times[a.token];
            by_sending[a.sendingId].push_back(a.token);
        }
        for (const auto& [token, n] : times) EXPECT_EQ(n, 1) << "recipient " << token << " taken " << n << " times";

        // As a copy opened now reads the file: every recipient taken counts as sent there.
        auto doc = files::open_document(dir / "test" / "work", checked);
        ASSERT_TRUE(doc) << doc.error();
        std::set<std::string> sent;
        {
            auto stmt = doc->conn.prepare("SELECT r.token FROM recipients r WHERE " + std::string(store::kAlreadySent));
            ASSERT_TRUE(stmt);
            while (auto row = stmt->step()) {
                if (!*row) break;
                sent.insert(stmt->text(0));
            }
        }
        for (const auto& [token, n] : times) EXPECT_TRUE(sent.contains(token)) << "the file lost recipient " << token;
        std::set<std::string> ids;
        {
            auto stmt = doc->conn.prepare("SELECT api_sending_id FROM sendings WHERE api_sending_id IS NOT NULL");
            ASSERT_TRUE(stmt);
            while (auto row = stmt->step()) {
                if (!*row) break;
                ids.insert(stmt->text(0));
            }
        }
        // A sending whose reply its copy never recorded is held by its pending row, or by its marks.
        for (const auto& [id, tokens] : by_sending)
            if (!ids.contains(std::to_string(id)) && !killed_) ADD_FAILURE() << "the file lost sending " << id;
        if (!killed_) {
            auto pending = doc->conn.prepare("SELECT COUNT(*) FROM sendings WHERE status = 'pending'");
            ASSERT_TRUE(pending && *pending->step());
            EXPECT_EQ(pending->integer(0), 0) << "a sending of a copy that ended stays pending in the file";
        }
        files::close_document(std::move(*doc));
    }
    // A copy was killed, or a reply cut: the file may hold a sending by its pending row or its marks alone.
    void killed() { killed_ = true; }

    test::TempDir dir;
    fs::path file;
    fakes::FakeService service;

private:
    Arrangement setup_;
    int recipients_;
    bool killed_ = false;
    std::vector<std::shared_ptr<fakes::Gate>> gates_;
    std::map<std::string, std::unique_ptr<Host>> hosts_;
};

std::string the_send_s_save(Play& p) { return p.auto_save() ? "save.before_rename" : "sendings.before_rename"; }

// Where the send of a clean copy writes its outcome into the file: the automatic save, or without it the sendings
// written on their own. Its intent came first, as a whole save since the copy was clean over an unchanged file.
void hold_at_the_send_s_save(Play& p, Host& host) {
    host.hold(the_send_s_save(p), p.auto_save() ? 2 : 1);
}

// A real send of `host` that must leave: its accepted count.
void sends(Host& host, int accepted, const json& args = {{"mode", "real"}}) {
    auto out = host.op("send_campaign", args);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["result"]["ok"], accepted) << (*out)["result"];
}

// A send refused before anything left, with the notice of what another copy sent, how many and what to do;
// then the same send again, which finds nobody.
void told_then_nobody(Host& host, const std::string& count, const std::string& why) {
    auto told = host.op("send_campaign", {{"mode", "real"}});
    ASSERT_FALSE(told) << "sent: " << told->dump();
    EXPECT_NE(told.error().find(kNothingSent), std::string::npos) << told.error();
    EXPECT_NE(told.error().find(" " + count + " destinataire"), std::string::npos) << told.error();
    EXPECT_NE(told.error().find(why), std::string::npos) << told.error();
    auto again = host.op("send_campaign", {{"mode", "real"}});
    ASSERT_FALSE(again) << "sent: " << again->dump();
    EXPECT_EQ(again.error(), kNothingLeft);
}

void nobody_left(Host& host) {
    auto again = host.op("send_campaign", {{"mode", "real"}});
    ASSERT_FALSE(again) << "sent: " << again->dump();
    EXPECT_EQ(again.error(), kNothingLeft);
}

// A start time the service takes: in a week, at that time of day.
std::string in_a_week(const char* time) {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(7);
    const std::chrono::year_month_day date(day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%s:00+01:00", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time);
    return text;
}

const std::string kReached = "a envoyé depuis son ouverture ici";
const std::string kPending = "envoie en ce moment, ou s'est arrêtée pendant un envoi";
const std::string kMarked = "a marqué";
const std::string kRecovered = "s'était arrêté pendant un envoi de cette campagne";

// A copy that restarts after its kill opens the file again, from its recent list, without the recovery.
void restarts_and_sends_nobody(Play& play) {
    Host& again = play.open("A");
    auto orphans = again.op("work_orphans");
    ASSERT_TRUE(orphans) << orphans.error();
    auto told = again.op("send_campaign", {{"mode", "real"}});
    ASSERT_FALSE(told) << "sent: " << told->dump();
    if (told.error() != kNothingLeft) {
        EXPECT_NE(told.error().find(kNothingSent), std::string::npos) << told.error();
        nobody_left(again);
    }
}

// A's save killed at `point`, then its copy recovered: the file is either as it was or as the save made it, and
// the recovered copy's next save knows which, and asks nothing, since no other copy wrote it.
void recovered_save_asks_nothing(Play& p, const std::string& point) {
    Host& a = p.open("A");
    ASSERT_TRUE(a.op("row_add"));
    a.hold(point);
    a.start("doc_save");
    ASSERT_TRUE(a.at(point));
    a.kill();
    Host& again = p.start("A");
    auto orphans = again.op("work_orphans");
    ASSERT_TRUE(orphans && orphans->size() == 1u) << (orphans ? orphans->dump() : orphans.error());
    ASSERT_TRUE(again.op("work_recover", {{"id", (*orphans)[0]["id"]}}));
    auto saved = again.op("doc_save");
    EXPECT_TRUE(saved) << saved.error();
    sends(again, 20);
    p.check();
}

struct Order {
    const char* name;
    std::function<void(Play&)> play;
    std::function<fakes::SendScript(Play&)> script = [](Play&) { return fakes::SendScript{}; };
    int recipients = kRecipients;
    bool needs_auto_save_off = false;
    bool as_other_user = false;
};

const Order kOrders[] = {
    {"MarksOfAReplyCutTravel",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         auto out = a.op("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(out) << out.error();
         EXPECT_NE((*out)["result"]["error"].get<std::string>().find("peut-être parti"), std::string::npos);
         // A clean copy whose marks reached the file with the sending has nothing to save, then or later.
         EXPECT_FALSE((*out)["info"]["dirty"]);
         ASSERT_TRUE(a.op("send_state"));
         auto later = a.op("doc_info");
         ASSERT_TRUE(later) << later.error();
         EXPECT_FALSE((*later)["dirty"]);
         p.killed();
         told_then_nobody(b, "20", kMarked);
         p.check();
     },
     [](Play&) { return fakes::SendScript{.faults = {{1, fakes::Reply::BodyFault::drop}}}; }},
    {"MarksSetByHandAndSavedTravel",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         ASSERT_TRUE(a.op("rows_set_sent", {{"target", {{"kind", "all"}}}, {"sent", true}}));
         ASSERT_TRUE(a.op("doc_save"));
         told_then_nobody(b, "20", kMarked);
         p.check();
     }},
    {"ASaveDuringItsOwnSendLeavesOneSending",
     [](Play& p) {
         auto gate = p.hold_reply(1);
         Host& a = p.open("A");
         Host& b = p.open("B");
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(p.wait_in_flight(1, a));
         auto saved = a.op("doc_save");
         EXPECT_TRUE(saved) << saved.error();
         gate->release();
         auto out = a.reply("send_campaign");
         ASSERT_TRUE(out) << out.error();
         if (!p.auto_save()) { ASSERT_TRUE(a.op("doc_save")); }
         told_then_nobody(b, "20", kReached);
         p.check();
     }},
    {"APendingRowSavedFromAnotherCopyEndsAsOneSending",
     [](Play& p) {
         auto gate = p.hold_reply(1);
         Host& a = p.open("A");
         Host& b = p.open("B");
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(p.wait_in_flight(1, a));
         auto saved = a.op("doc_save");
         EXPECT_TRUE(saved) << saved.error();
         // B takes the pending row in and writes its whole copy over the file before A's reply.
         told_then_nobody(b, "20", kPending);
         ASSERT_TRUE(b.op("row_add"));
         auto replaced = b.op("doc_save", {{"replace", true}});
         ASSERT_TRUE(replaced) << replaced.error();
         gate->release();
         auto out = a.reply("send_campaign");
         ASSERT_TRUE(out) << out.error();
         if (!p.auto_save()) {
             auto written = a.op("doc_save", {{"replace", true}});
             ASSERT_TRUE(written) << written.error();
         }
         nobody_left(b);
         auto again = b.op("doc_save", {{"replace", true}});
         ASSERT_TRUE(again) << again.error();
         p.check();
     }},
    {"AKillDuringTheRequestHoldsItsRecipientsInTheOtherCopy",
     [](Play& p) {
         auto gate = p.hold_reply(1);
         Host& a = p.open("A");
         Host& b = p.open("B");
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(p.wait_in_flight(1, a));
         a.kill();
         p.killed();
         told_then_nobody(b, "20", kPending);
         restarts_and_sends_nobody(p);
         p.check();
     }},
    {"ACopyKilledDuringTheRequestRestartsAndSendsNobody",
     [](Play& p) {
         auto gate = p.hold_reply(1);
         Host& a = p.open("A");
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(p.wait_in_flight(1, a));
         a.kill();
         p.killed();
         gate->release();
         // The recovery question says what the left copy holds.
         Host& again = p.start("A");
         auto orphans = again.op("work_orphans");
         ASSERT_TRUE(orphans) << orphans.error();
         ASSERT_EQ(orphans->size(), 1u) << orphans->dump();
         EXPECT_EQ((*orphans)[0]["sent"], 20);
         ASSERT_TRUE(again.op("doc_open", {{"path", p.file.string()}}));
         // The outcome taken in is in the file too: there is nothing to save.
         auto info = again.op("doc_info");
         ASSERT_TRUE(info) << info.error();
         EXPECT_EQ((*info)["dirty"], false);
         told_then_nobody(again, "20", kRecovered);
         Host& b = p.open("B");
         nobody_left(b);
         p.check();
     }},
    {"ACopyRestartedWhereItCannotWriteTheFileKeepsItsSendToSave",
     [](Play& p) {
         const fs::path folder = p.dir / "partage";
         // Root runs the copies as another user, to whom the folder is then closed by its mode alone.
         const mode_t open_mode = ::geteuid() == 0 ? 0777 : 0755;
         ::chmod(folder.c_str(), open_mode);
         auto gate = p.hold_reply(1);
         Host& a = p.start("A", true);
         ASSERT_TRUE(a.op("doc_open", {{"path", p.file.string()}}));
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(p.wait_in_flight(1, a));
         a.kill();
         p.killed();
         gate->release();
         ::chmod(folder.c_str(), 0555);
         Host& again = p.start("A", true);
         ASSERT_TRUE(again.op("doc_open", {{"path", p.file.string()}}));
         auto info = again.op("doc_info");
         ASSERT_TRUE(info) << info.error();
         EXPECT_EQ((*info)["dirty"], true) << "the outcome taken in is in this copy alone";
         auto told = again.op("send_campaign", {{"mode", "real"}});
         ::chmod(folder.c_str(), open_mode);
         ASSERT_FALSE(told) << told->dump();
         EXPECT_NE(told.error().find("pas encore dans le fichier, qui n'a pas pu l'enregistrer : enregistrez la campagne"),
                   std::string::npos)
             << told.error();
         auto saved = again.op("doc_save");
         ASSERT_TRUE(saved) << saved.error();
         Host& b = p.open("B");
         nobody_left(b);
         p.check();
     },
     [](Play&) { return fakes::SendScript{}; }, kRecipients, false, true},
    {"ASendRefusedWhoseFileCannotLearnItSaysSo",
     [](Play& p) {
         const fs::path folder = p.dir / "partage";
         const mode_t open_mode = ::geteuid() == 0 ? 0777 : 0755;
         ::chmod(folder.c_str(), open_mode);
         p.service.on_call("POST", "/send", 1, fakes::Reply::json(400, {{"Message", "Requête invalide"}}));
         Host& a = p.start("A", true);
         ASSERT_TRUE(a.op("doc_open", {{"path", p.file.string()}}));
         a.hold("sendings.before_rename");
         a.start("send_campaign", {{"mode", "real"}});
         auto reached = a.wait_any({"at sendings.before_rename", "send_campaign "});
         ASSERT_TRUE(reached);
         ASSERT_EQ(*reached, "at sendings.before_rename");
         ::chmod(folder.c_str(), 0555);
         a.go("sendings.before_rename");
         auto out = a.reply("send_campaign");
         ::chmod(folder.c_str(), open_mode);
         ASSERT_FALSE(out) << out->dump();
         EXPECT_NE(out.error().find("Requête invalide. Le résultat de l'envoi n'a pas pu être enregistré dans"),
                   std::string::npos)
             << out.error();
         // The file still holds the intent: another copy counts its recipients as sent, and is told.
         Host& b = p.open("B");
         told_then_nobody(b, "20", kPending);
         // The next write of the copy that made it tells the file that nothing left.
         sends(a, 20);
         nobody_left(b);
         p.check();
     },
     [](Play&) { return fakes::SendScript{}; }, kRecipients, false, true},
    {"TwoCopiesSendingAtOnce",
     [](Play& p) {
         auto gate = p.hold_reply(1);
         Host& a = p.open("A");
         Host& b = p.open("B");
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(p.wait_in_flight(1, a));
         told_then_nobody(b, "20", kPending);
         // Its history says what the other copy's send holds.
         auto state = b.op("send_state");
         ASSERT_TRUE(state) << state.error();
         ASSERT_EQ((*state)["sendings"].size(), 1u);
         EXPECT_EQ((*state)["sendings"][0]["status"], "pending");
         EXPECT_TRUE((*state)["sendings"][0]["error"].get<std::string>().starts_with(
             "Envoi en cours dans une autre copie de la campagne, ou interrompu : le message est peut-être parti."));
         gate->release();
         ASSERT_TRUE(a.reply("send_campaign"));
         nobody_left(b);
         p.check();
     }},
    {"TwoCopiesSchedulingAtOnce",
     [](Play& p) {
         auto gate = p.hold_reply(1);
         Host& a = p.open("A");
         Host& b = p.open("B");
         a.start("send_campaign", {{"mode", "real"}, {"scheduledAt", in_a_week("09:00")}});
         ASSERT_TRUE(p.wait_in_flight(1, a));
         auto told = b.op("send_campaign", {{"mode", "real"}, {"scheduledAt", in_a_week("10:00")}});
         ASSERT_FALSE(told);
         EXPECT_NE(told.error().find(kPending), std::string::npos) << told.error();
         gate->release();
         ASSERT_TRUE(a.reply("send_campaign"));
         nobody_left(b);
         p.check();
     }},
    {"BothPressSendTogether",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         a.hold("send.rows_written");
         b.hold("send.rows_written");
         a.start("send_campaign", {{"mode", "real"}});
         b.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(a.at("send.rows_written"));
         ASSERT_TRUE(b.at("send.rows_written"));
         a.go("send.rows_written");
         b.go("send.rows_written");
         auto first = a.reply("send_campaign");
         auto second = b.reply("send_campaign");
         EXPECT_NE(first.has_value(), second.has_value()) << "one sends, the other is told";
         if (first.has_value() != second.has_value()) {
             const std::string told = first ? second.error() : first.error();
             EXPECT_NE(told.find(kNothingSent), std::string::npos) << told;
         }
         nobody_left(a);
         nobody_left(b);
         p.check();
     }},
    {"AThirdCopyWhileTheFirstIsInItsSecondRequest",
     [](Play& p) {
         auto gate = p.hold_reply(2);
         Host& a = p.open("A");
         Host& b = p.open("B");
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(p.wait_in_flight(2, a));
         told_then_nobody(b, "2\u202f500", kPending);
         Host& c = p.open("C");
         told_then_nobody(c, "2\u202f500", kPending);
         gate->release();
         ASSERT_TRUE(a.reply("send_campaign"));
         nobody_left(b);
         p.check();
     },
     [](Play&) { return fakes::SendScript{}; }, 2500},
    {"AnIntentWriteWaitsForASaveInItsRename",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         ASSERT_TRUE(a.op("row_add"));
         a.hold("save.before_rename");
         a.start("doc_save");
         ASSERT_TRUE(a.at("save.before_rename"));
         b.note("lock.waiting");
         b.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(b.at("lock.waiting"));
         a.go("save.before_rename");
         ASSERT_TRUE(a.reply("doc_save"));
         auto out = b.reply("send_campaign");
         ASSERT_TRUE(out) << out.error();
         EXPECT_EQ((*out)["result"]["ok"], 20);
         told_then_nobody(a, "20", kReached);
         p.check();
     }},
    {"AnotherUsersIntentWriteWaitsForASaveInItsRename",
     [](Play& p) {
         const fs::path folder = p.dir / "partage";
         if (::geteuid() == 0) ::chmod(folder.c_str(), 0777);
         Host& a = p.open("A");
         // The lock file as A's user made it: the other user may read it, not write it.
         const auto lock = files::lock_path_for(p.file);
         ASSERT_TRUE(lock && fs::exists(*lock));
         ::chmod(lock->c_str(), 0644);
         Host& b = p.start("B", true);
         ASSERT_TRUE(b.op("doc_open", {{"path", p.file.string()}}));
         ASSERT_TRUE(a.op("row_add"));
         a.hold("save.before_rename");
         a.start("doc_save");
         ASSERT_TRUE(a.at("save.before_rename"));
         b.note("lock.waiting");
         b.start("send_campaign", {{"mode", "real"}});
         auto first = b.wait_any({"at lock.waiting", "send_campaign "});
         ASSERT_TRUE(first);
         EXPECT_EQ(*first, "at lock.waiting") << "the send wrote over the file during another user's rename";
         a.go("save.before_rename");
         ASSERT_TRUE(a.reply("doc_save"));
         if (first->starts_with("at ")) {
             auto out = b.reply("send_campaign");
             ASSERT_TRUE(out) << out.error();
             EXPECT_EQ((*out)["result"]["ok"], 20);
         }
         told_then_nobody(a, "20", kReached);
         p.check();
     },
     [](Play&) { return fakes::SendScript{}; }, kRecipients, false, true},
    {"ASaveThatComparedBeforeAnIntentWriteAsks",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         ASSERT_TRUE(a.op("row_add"));
         a.hold("save.filled");
         a.start("doc_save");
         ASSERT_TRUE(a.at("save.filled"));
         sends(b, 20);
         a.go("save.filled");
         auto saved = a.reply("doc_save");
         ASSERT_FALSE(saved) << "the save dropped the other copy's sending";
         EXPECT_TRUE(saved.error().starts_with("CAMPAIGN_CHANGED:")) << saved.error();
         told_then_nobody(a, "20", kReached);
         p.check();
     }},
    {"TheFileRenamedWhileOpen",
     [](Play& p) {
         Host& a = p.open("A");
         const fs::path moved = p.dir / "partage" / "campagne envoyée.tolvix";
         fs::rename(p.file, moved);
         auto out = a.op("send_campaign", {{"mode", "real"}});
         ASSERT_FALSE(out) << out->dump();
         EXPECT_NE(out.error().find("est introuvable"), std::string::npos) << out.error();
         EXPECT_NE(out.error().find(kNothingSent), std::string::npos) << out.error();
         EXPECT_EQ(p.service.calls("POST", "/send"), 0);
         EXPECT_FALSE(fs::exists(p.file)) << "the old name came back";
         Host& b = p.open("B", moved);
         sends(b, 20);
         nobody_left(b);
         p.check(moved);
     }},
    {"TheFileMovedIntoAnArchiveFolder",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         fs::create_directories(p.dir / "partage" / "archives");
         const fs::path moved = p.dir / "partage" / "archives" / "campagne.tolvix";
         fs::rename(p.file, moved);
         for (Host* host : {&a, &b}) {
             auto out = host->op("send_campaign", {{"mode", "real"}});
             ASSERT_FALSE(out);
             EXPECT_NE(out.error().find("Rien n'est parti, car l'envoi ne pourrait pas y être enregistré"), std::string::npos)
                 << out.error();
         }
         EXPECT_EQ(p.service.calls("POST", "/send"), 0);
         Host& c = p.open("C", moved);
         sends(c, 20);
         p.check(moved);
     }},
    {"AFileThisCopyCannotRead",
     [](Play& p) {
         Host& a = p.start("A", true);
         ASSERT_TRUE(a.op("doc_open", {{"path", p.file.string()}}));
         // Saved since by another user, readable by that user alone.
         const fs::path theirs = p.dir / "partage" / ".leur-enregistrement";
         fs::copy_file(p.file, theirs);
         ::chmod(theirs.c_str(), ::geteuid() == 0 ? 0600 : 0000);
         fs::rename(theirs, p.file);
         auto out = a.op("send_campaign", {{"mode", "real"}});
         ::chmod(p.file.c_str(), 0644);
         ASSERT_FALSE(out) << out->dump();
         EXPECT_NE(out.error().find("ne peut pas être lu"), std::string::npos) << out.error();
         EXPECT_EQ(p.service.calls("POST", "/send"), 0);
         Host& b = p.open("B");
         sends(b, 20);
         p.check();
     },
     [](Play&) { return fakes::SendScript{}; }, kRecipients, false, true},
    {"AFolderThisCopyCannotWrite",
     [](Play& p) {
         const fs::path folder = p.dir / "partage";
         if (::geteuid() != 0) ::chmod(folder.c_str(), 0555);
         Host& a = p.start("A", true);
         ASSERT_TRUE(a.op("doc_open", {{"path", p.file.string()}}));
         auto out = a.op("send_campaign", {{"mode", "real"}});
         ::chmod(folder.c_str(), 0755);
         ASSERT_FALSE(out) << out->dump();
         EXPECT_NE(out.error().find("L'envoi ne peut pas être enregistré dans"), std::string::npos) << out.error();
         EXPECT_EQ(p.service.calls("POST", "/send"), 0);
         Host& b = p.open("B");
         sends(b, 20);
         p.check();
     },
     [](Play&) { return fakes::SendScript{}; }, kRecipients, false, true},
    {"WithoutTheAutomaticSaveACopyClosedUnsavedLeavesItsSending",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         ASSERT_TRUE(b.op("row_add"));
         auto out = b.op("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(out) << out.error();
         EXPECT_EQ((*out)["result"]["ok"], 20);
         EXPECT_TRUE((*out)["info"]["dirty"]) << "the close still asks about the row added";
         b.quit();
         told_then_nobody(a, "20", kReached);
         p.check();
         auto doc = files::open_document(p.dir / "test" / "work", p.file);
         ASSERT_TRUE(doc);
         auto rows = doc->conn.prepare("SELECT COUNT(*) FROM recipients");
         ASSERT_TRUE(rows && *rows->step());
         EXPECT_EQ(rows->integer(0), 20) << "only the sending reached the file";
         files::close_document(std::move(*doc));
     },
     [](Play&) { return fakes::SendScript{}; }, kRecipients, true},
    {"AStaleCopySendsAndKeepsTheFile",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         ASSERT_TRUE(a.op("row_add"));
         ASSERT_TRUE(a.op("doc_save"));
         auto out = b.op("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(out) << out.error();
         EXPECT_EQ((*out)["result"]["ok"], 20);
         auto saved = b.op("doc_save");
         ASSERT_FALSE(saved);
         EXPECT_NE(saved.error().find("Les envois faits depuis cette copie y sont déjà enregistrés."), std::string::npos)
             << saved.error();
         b.quit();
         told_then_nobody(a, "20", kReached);
         Host& c = p.open("C");
         nobody_left(c);
         p.check();
     }},
    {"AStaleCopySendsAndReplacesTheFile",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         ASSERT_TRUE(a.op("row_add"));
         ASSERT_TRUE(a.op("doc_save"));
         sends(b, 20);
         ASSERT_TRUE(b.op("doc_save", {{"replace", true}}));
         told_then_nobody(a, "20", kReached);
         Host& c = p.open("C");
         nobody_left(c);
         p.check();
     }},
    {"SaveAsOntoTheSameFileFromAStaleCopy",
     [](Play& p) {
         Host& a = p.open("A");
         Host& b = p.open("B");
         sends(a, 20);
         ASSERT_TRUE(b.op("doc_save_as", {{"path", p.file.string()}}));
         told_then_nobody(b, "20", kReached);
         Host& c = p.open("C");
         nobody_left(c);
         p.check();
     }},
    {"ARecoveredCopySendsNobodyAgain",
     [](Play& p) {
         Host& a = p.open("A");
         hold_at_the_send_s_save(p, a);
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(a.at(the_send_s_save(p)));
         EXPECT_EQ(p.service.calls("POST", "/send"), 1);
         a.kill();
         p.killed();
         Host& again = p.start("A");
         auto orphans = again.op("work_orphans");
         ASSERT_TRUE(orphans && orphans->size() == 1u);
         ASSERT_TRUE(again.op("work_recover", {{"id", (*orphans)[0]["id"]}}));
         nobody_left(again);
         // Closed without saving: what the send reached is in the file all the same.
         ASSERT_TRUE(again.op("doc_close"));
         Host& b = p.open("B");
         nobody_left(b);
         auto state = b.op("send_state");
         ASSERT_TRUE(state) << state.error();
         ASSERT_EQ((*state)["sendings"].size(), 1u) << (*state)["sendings"];
         EXPECT_EQ((*state)["sendings"][0]["status"], "sent");
         EXPECT_EQ((*state)["sendings"][0]["apiSendingId"], "70001");
         p.check();
     }},
    {"ASaveKilledBeforeItsRenameIsRecoveredWithoutAQuestion",
     [](Play& p) { recovered_save_asks_nothing(p, "save.before_rename"); }},
    {"ASaveKilledAfterItsRenameIsRecoveredWithoutAQuestion",
     [](Play& p) { recovered_save_asks_nothing(p, "save.renamed"); }},
    {"DiscardingACopyThatKeepsASendWritesItIntoTheFile",
     [](Play& p) {
         Host& a = p.open("A");
         a.hold("send.reply_written");
         a.start("send_campaign", {{"mode", "real"}});
         ASSERT_TRUE(a.at("send.reply_written"));
         a.kill();
         Host& again = p.start("A");
         auto orphans = again.op("work_orphans");
         ASSERT_TRUE(orphans && orphans->size() == 1u);
         EXPECT_EQ((*orphans)[0]["sent"], 20);
         ASSERT_TRUE(again.op("work_discard", {{"id", (*orphans)[0]["id"]}}));
         auto left = again.op("work_orphans");
         EXPECT_TRUE(left && left->empty()) << (left ? left->dump() : left.error());
         Host& b = p.open("B");
         nobody_left(b);
         // Not killed as far as the file goes: the outcome reached it whole.
         p.check();
     }},
};

// A kill at each point of a send of A while B, opened before, waits: B sends nobody A may have reached, A
// restarted sends nobody twice, and whoever sends afterwards reaches the rest once.
struct KillPoint {
    const char* name;
    const char* point;  // empty: during the request, whose reply the service holds
    bool posted;        // the request left before the kill
};
const KillPoint kKillPoints[] = {
    {"BeforeItsPendingRowIsWritten", "send.rows_written", false},
    {"AfterItsPendingRowIsWritten", "send.intent_written", false},
    {"DuringTheRequest", "", true},
    {"AfterTheReply", "send.reply_written", true},
    {"DuringTheSave", "the send's save", true},
};

class SharedFile : public ::testing::TestWithParam<Order> {};
class KilledSend : public ::testing::TestWithParam<KillPoint> {};

const Arrangement kSetups[] = {{true, false}, {false, false}, {true, true}, {false, true}};

TEST_P(SharedFile, NoRecipientIsTakenTwiceAndTheFileKnowsEverySending) {
    fakes::TestEnv::get().reset();
    store::set_workstation_id("poste-test");
    const Order& order = GetParam();
    for (const Arrangement& setup : kSetups) {
        if (order.needs_auto_save_off && setup.auto_save) continue;
        SCOPED_TRACE(describe(setup));
        Play play(setup, {}, order.recipients);
        play.service.serve_send(order.script(play));
        order.play(play);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST_P(KilledSend, NoRecipientIsTakenTwiceAndTheFileKnowsEverySending) {
    fakes::TestEnv::get().reset();
    store::set_workstation_id("poste-test");
    const KillPoint& kill = GetParam();
    for (const Arrangement& setup : kSetups) {
        SCOPED_TRACE(describe(setup));
        Play p(setup, {}, kRecipients);
        auto gate = p.hold_reply(1);
        Host& a = p.open("A");
        Host& b = p.open("B");
        const bool at_save = kill.point == std::string("the send's save");
        const std::string point = at_save ? the_send_s_save(p) : kill.point;
        if (at_save)
            hold_at_the_send_s_save(p, a);
        else if (!point.empty())
            a.hold(point);
        if (!point.empty() && kill.posted) gate->release();
        a.start("send_campaign", {{"mode", "real"}});
        if (point.empty())
            ASSERT_TRUE(p.wait_in_flight(1, a));
        else
            ASSERT_TRUE(a.at(point));
        a.kill();
        p.killed();
        gate->release();
        EXPECT_EQ(p.service.calls("POST", "/send"), kill.posted ? 1 : 0);
        if (point == "send.rows_written") {
            // Nothing of the send reached the file: nobody counts as sent, and B sends to all.
            sends(b, 20);
        } else {
            // The file knew of the send before its post: B cannot tell whether it left.
            told_then_nobody(b, "20", kPending);
        }
        // A restarted opens the file again: what its left copy knew is taken in, and a request that never left
        // holds nobody any more; then each copy sends whoever is left, once.
        Host& again = p.open("A");
        for (Host* host : {&again, &b, &p.open("C")}) {
            auto out = host->op("send_campaign", {{"mode", "real"}});
            if (!out && out.error().find(kNothingSent) != std::string::npos) out = host->op("send_campaign", {{"mode", "real"}});
            if (!out) {
                EXPECT_EQ(out.error(), kNothingLeft);
            }
        }
        p.check();
        std::set<std::string> reached;
        for (const auto& r : p.service.accepted()) reached.insert(r.token);
        EXPECT_EQ(reached.size(), 20u) << "a recipient is held for good";
        if (::testing::Test::HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedFile, ::testing::ValuesIn(kOrders),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Points, KilledSend, ::testing::ValuesIn(kKillPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvix
