// The web view in the frame's window: the page, the command channel, the navigation lock, dialogs and opening
// with the system.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app_context.h"
#include "shell/frame.h"
#include "shell/host.h"
#include "shell/router.h"

namespace tolvix::shell {

// Runs the job on the GTK main loop's thread; callable from any thread.
void run_on_main(std::function<void()> job);
// The version of the web view library this process runs, e.g. "2.42.5".
std::string webview_version();

class Window final : public Host {
public:
    explicit Window(const AppContext& context);
    ~Window() override;

    // Puts the web view on the page into the frame's window; the page starts loading at once.
    void attach(Frame& frame);
    Router& router();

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
