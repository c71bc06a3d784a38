// A send killed at random moments, taken back and sent again, never reaches twice a recipient that the
// service accepted. The send runs in a child process (send_kill_helper) against the fake in this process,
// which keeps the list of what it accepted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "fake_service.h"
#include "store/files.h"
#include "store/recovery.h"
#include "store/message.h"
#include "store/rows.h"
#include "store/workstation.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "test_env.h"

namespace tolvix {
namespace {

namespace fs = std::filesystem;

constexpr int kRecipients = 5000;
constexpr int kKills = 30;

// Starts the helper and waits for its "ready"; false when it ended before.
pid_t start_send(const std::vector<std::string>& args, bool& ready) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        std::vector<char*> argv{const_cast<char*>(TOLVIX_SEND_KILL_HELPER)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string got;
    char c;
    while (got.size() < 6 && ::read(fds[0], &c, 1) == 1) got += c;
    ::close(fds[0]);
    ready = got == "ready\n";
    return pid;
}

// True when the signal ended it, false when it had already finished by itself.
bool kill_send(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
}

void make_campaign(const fs::path& work, const fs::path& file) {
    auto doc = files::new_document(work);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(store::set_message(*doc, Message{.text = "Bonjour"}));
    std::vector<RowIn> rows;
    for (int i = 0; i < kRecipients; ++i) rows.push_back(RowIn{"+336" + std::to_string(30000000 + i), {}});
    ASSERT_TRUE(store::insert_recipients(*doc, rows, std::nullopt));
    ASSERT_TRUE(files::save_document(*doc, file));
    files::close_document(std::move(*doc));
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
            const pid_t pid = start_send(args, ready);
            ASSERT_TRUE(ready) << "generation " << generations;
            std::this_thread::sleep_for(std::chrono::microseconds(after_us(random)));
            if (kill_send(pid))
                ++kills;
            else
                ended = true;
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
