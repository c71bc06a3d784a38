// The real window with a probe page in place of the application's: it exercises the command channel,
// the access check and the navigation lock inside WebKit, and reports timings through dev_log.
#include <glib.h>

#include <chrono>
#include <clocale>
#include <cstdio>

#include "lib/run.h"
#include "probe_page.h"

using namespace tolvix;

int main(int argc, char** argv) {
    auto start = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    std::fprintf(stderr, "probe start-epoch-ms %lld\n", static_cast<long long>(start));
    const test::PackedPage page = test::pack_page(TOLVIX_PROBE_PAGE_DIR, {"index.html", "probe.js", "probe.css"});

    // Once the loop runs, the window's start-up is done: its C locale is the one every command then meets.
    g_idle_add(
        [](gpointer) -> gboolean {
            const auto name = [](int category) {
                const char* value = std::setlocale(category, nullptr);
                return value ? value : "?";
            };
            std::fprintf(stderr, "probe locale numeric=%s ctype=%s messages=%s time=%s\n", name(LC_NUMERIC),
                         name(LC_CTYPE), name(LC_MESSAGES), name(LC_TIME));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    lib::run_window(shell::build_context(page.table()), argc, argv);
}
