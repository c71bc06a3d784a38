// The program's top-level window and its single-instance main loop, with GTK alone: the window is on screen
// and drawn before the web view and the application behind it are loaded and built.
//
// Invariants: the first launch creates the window, shows it, and only after its first frame calls `first`,
// once; a later launch that arrives before `first` has installed its handler waits in arrival order and is
// handed over as soon as the handler is there; the window is never recreated.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/window_config.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace tolvix::shell {

// What the application half sees of the frame. Virtual so that a module loaded later calls the frame's own code.
class Frame {
public:
    using Launch = std::function<void(const std::vector<std::string>& arguments, const std::string& cwd)>;

    virtual ~Frame() = default;
    virtual GtkApplication* application() = 0;
    // The top-level window, or null once it is destroyed.
    virtual GtkWidget* window() = 0;
    virtual const WindowConfig& config() = 0;
    // Receives every later launch, those already waiting first.
    virtual void on_later_launch(Launch handler) = 0;
    // Runs once on the main thread when the loop has ended.
    virtual void on_loop_end(std::function<void()> handler) = 0;
};

class GtkFrame final : public Frame {
public:
    // The first launch's work once the window has drawn; a failure ends the loop with 101 and its line.
    using First = std::function<Result<void>(Frame&, const std::vector<std::string>& arguments, const std::string& cwd)>;

    GtkFrame(std::string identifier, WindowConfig config);
    ~GtkFrame() override;

    // Opens the display and takes the desktop's locale, numbers kept in C; fails when there is no display.
    Result<void> init(int& argc, char**& argv);
    // Runs the main loop until the window closes; a second launch hands over and returns 0 at once.
    int run(int argc, char** argv, First first);

    GtkApplication* application() override;
    GtkWidget* window() override;
    const WindowConfig& config() override;
    void on_later_launch(Launch handler) override;
    void on_loop_end(std::function<void()> handler) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvix::shell
