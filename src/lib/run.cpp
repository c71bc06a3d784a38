#include "lib/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

#include "lib/dispatch.h"
#include "lib/launch.h"
#include "lib/lib.h"
#include "ops/app_facts.h"
#include "shell/window.h"
#include "store/connection.h"
#include "store/files/files.h"
#include "update/install.h"
#include "update/rollback/rollback.h"

namespace tolvix::lib {

namespace {

// The web view and the application over it; never destroyed, since workers may still be busy at the end.
struct Desktop {
    explicit Desktop(const shell::AppContext& context) : window(context), app(window) {}
    shell::Window window;
    Application app;
};

// What a close would lose while the page is gone: what end_session keeps for the recovery.
std::optional<shell::UnsavedWork> unsaved_work(Application& app) {
    auto guard = app.docState.lock();
    if (!guard || !**guard) return std::nullopt;
    const store::CampaignDoc& doc = ***guard;
    if (!doc.sending && !store::is_modified(doc)) return std::nullopt;
    return shell::UnsavedWork{files::display_name(doc), doc.sending};
}

// The page's "Ne pas enregistrer": the campaign is closed, its work copy with it.
void discard_campaign(Application& app) {
    auto guard = app.docState.lock();
    if (!guard || !**guard || (**guard)->sending) return;
    std::optional<store::CampaignDoc> taken = std::exchange(**guard, std::nullopt);
    files::close_document(std::move(*taken));
}

}  // namespace

Result<void> start_in_frame(shell::Frame& frame, const shell::AppContext& context,
                            const std::vector<std::string>& processArguments, const std::vector<std::string>& arguments,
                            const std::string& cwd) {
    std::vector<std::string> kept = processArguments;
    ServiceOptions options = take_service_options(kept);
    auto* desktop = new Desktop(context);
    Application& app = desktop->app;
    api::set_webview_version(shell::webview_version());
    app.onMain = shell::run_on_main;
    if (auto applied = apply_service_options(app, options); !applied)
        fatal("erreur au lancement de Tolvix : " + applied.error());
    app.updaterSection = context.plugins.value("updater", nlohmann::json());
    app.version = context.version;
    if (auto exe = rollback::running_executable())
        app.installer = std::make_shared<update::TreeInstaller>(update::Relaunch{*exe, processArguments},
                                                                update::private_root());
    install_commands(app);
    desktop->window.router().set_dispatcher([&app](shell::Call& call) { return invoke_handler(app, call); });
    desktop->window.on_page_loss({.unsavedWork = [&app] { return unsaved_work(app); },
                                  .discardCampaign = [&app] { discard_campaign(app); }});
    desktop->window.attach(frame);
    frame.on_later_launch(
        [&app](const std::vector<std::string>& later, const std::string& folder) { on_second_instance(app, later, folder); });
    frame.on_loop_end([&app] { end_session(app); });
    // What an installation killed mid-way left; the running ones hold theirs.
    update::remove_stale_staging(update::private_root());
    return setup(app, arguments, std::filesystem::path(cwd));
}

void run_window(const shell::AppContext& context, int argc, char** argv) {
    std::vector<std::string> processArguments(argv, argv + argc);
    shell::GtkFrame frame(context.identifier, context.window);
    if (auto ready = frame.init(argc, argv); !ready) fatal("erreur au lancement de Tolvix : " + ready.error());
    int code = frame.run(argc, argv,
                         [&](shell::Frame& f, const std::vector<std::string>& arguments, const std::string& cwd) {
                             return start_in_frame(f, context, processArguments, arguments, cwd);
                         });
    std::fflush(nullptr);
    // Nothing else of the application runs once the loop has ended; workers may still be busy, so no destructor
    // runs either.
    std::_Exit(code);
}

}  // namespace tolvix::lib
