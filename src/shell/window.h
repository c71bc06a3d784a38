// The web view in the frame's window: the page, the command channel, the navigation lock, dialogs and opening
// with the system.
#pragma once
#include <functional>
#include <memory>
#include <optional>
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

// The query the page is loaded again with after its process died: the page then takes up the campaign the
// application still holds instead of starting a new one (web/src/shell/startup.ts reads it).
inline constexpr const char* kRestartedQuery = "restarted=1";

// The open campaign as a close finds it while the page is gone.
struct UnsavedWork {
    std::string fileName;
    bool sending = false;
};

// What the window asks of the application while its page is gone: from the death of the page's process until
// the page loaded again takes the close button back. Both run on the main thread.
struct PageLossHooks {
    // The open campaign when closing now would lose unsaved changes or stop a sending; none otherwise.
    std::function<std::optional<UnsavedWork>()> unsavedWork;
    // Lets the open campaign go without saving it, as the page's "Ne pas enregistrer" does.
    std::function<void()> discardCampaign;
};
// The version of the web view library this process runs, e.g. "2.42.5".
std::string webview_version();

class Window final : public Host {
public:
    explicit Window(const AppContext& context);
    ~Window() override;

    // Puts the web view on the page into the frame's window; the page starts loading at once.
    void attach(Frame& frame);
    Router& router();
    void on_page_loss(PageLossHooks hooks);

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
