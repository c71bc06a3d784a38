#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/launch.h"
#include "app/lib.h"
#include "ops/app_facts.h"
#include "shell/window.h"
#include "update/install.h"
#include "update/rollback.h"

namespace tolvix::lib {

namespace {
ServiceOptions gServiceOptions;
std::vector<std::string> gArguments;  // as the process received them, for the restart after an update
}  // namespace

void run_window(const shell::AppContext& context, int argc, char** argv) {
    shell::Window window(context);
    if (auto ready = window.init(argc, argv); !ready) fatal("erreur au lancement de Tolvix : " + ready.error());

    Application app(window);
    api::set_webview_version(shell::webview_version());
    app.onMain = shell::run_on_main;
    if (auto applied = apply_service_options(app, gServiceOptions); !applied)
        fatal("erreur au lancement d'Tolvix : " + applied.error());
    app.updaterSection = context.plugins.value("updater", nlohmann::json());
    app.version = context.version;
    if (auto exe = rollback::running_executable())
        app.installer = std::make_shared<update::TreeInstaller>(update::Relaunch{*exe, gArguments}, update::private_root());
    // What an installation killed mid-way left; the running ones hold theirs.
    update::remove_stale_staging(update::private_root());
    install_commands(app);
    window.router().set_dispatcher([&app](shell::Call& call) { return invoke_handler(app, call); });

    int code = window.run(
        argc, argv,
        [&app](const std::vector<std::string>& arguments, const std::string& cwd) -> Result<void> {
            return setup(app, arguments, std::filesystem::path(cwd));
        },
        [&app](const std::vector<std::string>& arguments, const std::string& cwd) {
            on_second_instance(app, arguments, cwd);
        });
    end_session(app);
    std::fflush(nullptr);
    // Nothing else of the application runs once the loop has ended; workers may still be busy, so no destructor
    // runs either.
    std::_Exit(code);
}

void run(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    gArguments = arguments;
    gServiceOptions = take_service_options(arguments);
    std::vector<char*> kept;
    for (auto& a : arguments) kept.push_back(a.data());
    kept.push_back(nullptr);
    shell::AppContext context = build_context_or_exit();
    run_window(context, static_cast<int>(arguments.size()), kept.data());
}

}  // namespace tolvix::lib
