// One send of a campaign, as the application would run it after a start, for the kill test:
//   <work folder> <campaign file> <service address> <test authority file>
// The campaign's work copy left by a killed run is taken back first, as the start-up recovery does; then
// "ready" is written and the send runs through the operation front. Exits 0 once the campaign is closed.
#include <cstdio>
#include <string>

#include "ops/front.h"
#include "store/files.h"
#include "store/recovery.h"
#include "store/workstation.h"
#include "tolapi/http_settings.h"

using namespace tolvix;

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::filesystem::path work = argv[1];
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
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    auto sent = api::run_operation(call, "send_campaign", api::Json{{"mode", "real"}});
    std::fprintf(stderr, "%s\n", sent ? "sent" : sent.error().c_str());
    auto guard = call.doc.lock();
    files::close_document(std::move(***guard));
    return 0;
}
