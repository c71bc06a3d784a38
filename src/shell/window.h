// The desktop window: one GTK window with a WebKitGTK view on the page, the command channel, the
// navigation lock, dialogs, opening with the system and the single-instance hand-off.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/host.h"
#include "shell/router.h"

namespace tolvix::shell {

// Runs the job on the GTK main loop's thread; callable from any thread.
void run_on_main(std::function<void()> job);
// The version of the web view library this process runs, e.g. "2.42.5".
std::string webview_version();

class Window final : public Host {
public:
    // Called once in the first instance when the loop is ready, with its arguments and working folder.
    using Start = std::function<Result<void>(const std::vector<std::string>&, const std::string&)>;
    // Called in the first instance for each later launch.
    using SecondLaunch = std::function<void(const std::vector<std::string>&, const std::string&)>;

    explicit Window(const AppContext& context);
    ~Window() override;

    // Opens the display; fails when there is none.
    Result<void> init(int& argc, char**& argv);
    Router& router();
    // Runs the main loop until the window closes; a second launch hands over and returns 0 at once.
    int run(int argc, char** argv, Start start, SecondLaunch secondLaunch);

    void emit(const std::string& event, const nlohmann::json& payload) override;
    bool has_window(const std::string& label) override;
    void unminimize(const std::string& label) override;
    void focus(const std::string& label) override;
    void set_title(const std::string& title) override;
    void destroy_window() override;
    void pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) override;
    Result<void> open_url(const std::string& address) override;
    Result<void> reveal(const std::string& path) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvix::shell
