// One send of a campaign, as the application would run it after a start, for the kill tests:
//   <work folder> <campaign file> <service address> <test authority file> [stop]
// The campaign's work copy left by a killed run is taken back first, as the start-up recovery does; then
// "ready" is written and the send runs through the operation front; "done" is written once it has returned,
// before the campaign is closed without a save (a kill after it lands on a run that had ended). Exits 0 once
// the campaign is closed.
// With `stop` the send is held at one point until the process is killed, so that a kill lands there whatever
// the machine's speed:
//   before-first-post: its rows are written and nothing is marked or posted yet; "frozen" is written;
//   after-reply: on the line "hold" read from the input (sent while a reply is held by the service), that
//   reply is written and the send goes no further; "held" is written once it is stopped.
// The send's only lock besides the document's is the progress record's: a thread here holding it stops the
// send at its next progress step.
#include <unistd.h>

#include <cstdio>
#include <latch>
#include <string>
#include <thread>

#include "ops/core/progress.h"
#include "ops/front.h"
#include "store/files/files.h"
#include "store/files/recovery.h"
#include "store/workstation.h"
#include "tolapi/http_settings.h"

using namespace tolvix;

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

[[noreturn]] void stay() {
    for (;;) ::pause();
}

bool has_rows(const store::DocState& state) {
    auto guard = state.lock();
    if (!guard || !**guard) return false;
    auto stmt = (***guard).conn.prepare("SELECT COUNT(*) FROM sendings WHERE status = 'pending'");
    auto row = stmt ? stmt->step() : Result<bool>(false);
    return row && *row && stmt->integer(0) > 0;
}

// The progress lock taken first keeps the send between its flag and its reset; the document then taken keeps it
// from preparing once reset; giving the document back with the progress lock still held lets it prepare and
// stops it at its first progress step, before any request is touched.
void freeze_before_first_post(const store::DocState& state, std::latch& started) {
    std::optional<store::DocState::Guard> doc;
    api::update_send_progress([&](std::optional<SendProgress>&) {
        started.count_down();
        for (;;) {
            auto guard = state.lock();
            if (guard && **guard && (**guard)->sending) {
                doc.emplace(std::move(*guard));
                return;
            }
            std::this_thread::yield();
        }
    });
    for (;;) {
        api::update_send_progress([&](std::optional<SendProgress>& progress) {
            if (!progress) return;
            doc.reset();
            while (!has_rows(state)) std::this_thread::yield();
            say("frozen\n");
            stay();
        });
        std::this_thread::yield();
    }
}

// Called while the service holds a reply: the send is inside its post and holds no lock.
void stop_after_reply() {
    char line[16];
    if (!std::fgets(line, sizeof line, stdin)) stay();
    api::update_send_progress([](std::optional<SendProgress>&) {
        say("held\n");
        stay();
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 2;
    const std::filesystem::path work = argv[1];
    const std::string stop = argc == 6 ? argv[5] : "";
    store::set_workstation_id("poste-ici");
    tolapi::testing::set_extra_ca_file(argv[4]);
    auto orphans = files::list_orphans(work);
    auto doc = orphans.empty() ? files::open_document(work, argv[2]) : files::recover_document(work, orphans.front().id);
    if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().c_str());
        return 3;
    }
    api::DocCall call;
    call.work_folder = work;
    call.api = tolapi::ApiContext{argv[3], "tok"};
    **call.doc.lock() = std::move(*doc);
    std::latch started(stop == "before-first-post" ? 1 : 0);
    if (stop == "before-first-post") std::thread(freeze_before_first_post, call.doc, std::ref(started)).detach();
    if (stop == "after-reply") std::thread(stop_after_reply).detach();
    started.wait();
    say("ready\n");
    auto sent = api::run_operation(call, "send_campaign", api::Json{{"mode", "real"}});
    std::fprintf(stderr, "%s\n", sent ? "sent" : sent.error().c_str());
    say("done\n");
    auto guard = call.doc.lock();
    files::close_document(std::move(***guard));
    return 0;
}
