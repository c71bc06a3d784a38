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

namespace tolvix::lib {

namespace {
ServiceOptions gServiceOptions;
}  // namespace

void run_window(const shell::AppContext& context, int argc, char** argv) {
    shell::Window window(context);
    if (auto ready = window.init(argc, argv); !ready) fatal("erreur au lancement d'Tolvix : " + ready.error());

    Application app(window);
    api::set_webview_version(shell::webview_version());
    app.onMain = shell::run_on_main;
    apply_service_options(app, gServiceOptions);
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
    std::fflush(nullptr);
    // Nothing of the application runs once the loop has ended; workers may still be busy, so no destructor
    // runs either.
    std::_Exit(code);
}

void run(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    gServiceOptions = take_service_options(arguments);
    std::vector<char*> kept;
    for (auto& a : arguments) kept.push_back(a.data());
    kept.push_back(nullptr);
    shell::AppContext context = build_context_or_exit();
    run_window(context, static_cast<int>(arguments.size()), kept.data());
}

}  // namespace tolvix::lib
