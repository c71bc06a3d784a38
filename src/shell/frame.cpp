/*
 * Owns the GTK application, its main loop and the one top-level window. run connects the handlers
 * and enters the loop; the first command line creates the window, and its first draw, or a timer
 * if no draw comes, leads through first_now to run_first, which calls the application's start-up
 * work. Later command lines go to the installed handler or wait in a queue until on_later_launch
 * drains it. The callbacks receive a raw Impl pointer, so the GtkFrame must outlive the loop.
 */
#include "shell/frame.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <utility>

#include "platform/locale.h"

namespace tolvix::shell {

namespace {

// A window the system shows elsewhere may not draw for a while; the application must load all the same.
constexpr guint kFirstFrameWaitMs = 200;

bool session_bus_available() {
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    // The bus socket may exist without the variable being set. The error_code overload keeps an
    // unreadable directory from throwing.
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

std::vector<std::string> arguments_of(GApplicationCommandLine* line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    // The strings are copied before g_strfreev releases the array.
    std::vector<std::string> out(argv, argv + argc);
    g_strfreev(argv);
    return out;
}

}  // namespace

struct GtkFrame::Impl {
    Impl(GtkFrame& owner, std::string id, WindowConfig c) : owner(owner), identifier(std::move(id)), config(std::move(c)) {}

    GtkFrame& owner;
    std::string identifier;
    WindowConfig config;
    GtkApplication* application = nullptr;
    GtkWidget* window = nullptr;
    First first;
    // started is set when the first command line is taken, firstDone when its work begins;
    // launches between the two already count as later ones.
    bool started = false;
    bool firstDone = false;
    std::vector<std::string> firstArguments;
    std::string firstFolder;
    guint firstTimer = 0;
    gulong drawHandler = 0;
    struct Waiting {
        std::vector<std::string> arguments;
        std::string cwd;
    };
    std::deque<Waiting> waiting;
    Launch later;
    std::vector<std::function<void()>> loopEnd;
    int exitCode = 0;

    void create_window();
    void run_first();
};

namespace {

gboolean first_now(gpointer data) {
    auto* impl = static_cast<GtkFrame::Impl*>(data);
    // Cleared before run_first, which would otherwise remove the very source being dispatched;
    // G_SOURCE_REMOVE already ends it.
    impl->firstTimer = 0;
    impl->run_first();
    return G_SOURCE_REMOVE;
}

gboolean after_first_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto* impl = static_cast<GtkFrame::Impl*>(data);
    // One frame is enough: without the disconnect, each redraw would queue another idle call.
    if (impl->drawHandler) {
        g_signal_handler_disconnect(impl->window, impl->drawHandler);
        impl->drawHandler = 0;
    }
    // Below the redraw's priority: the frame reaches the screen before the heavy work starts.
    g_idle_add(first_now, impl);
    // FALSE lets GTK carry on with the draw signal.
    return FALSE;
}

// GTK is destroying the widget, so the pointer is dropped here; window() then reports null and
// run_first skips its flush.
void on_destroy(GtkWidget*, gpointer data) { static_cast<GtkFrame::Impl*>(data)->window = nullptr; }

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* impl = static_cast<GtkFrame::Impl*>(data);
    auto arguments = arguments_of(line);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    std::string folder = cwd ? cwd : "";
    // Another process's command line arrives here through GApplication, marked as remote. The
    // started flag also catches a repeated local one, so the window is created once.
    if (g_application_command_line_get_is_remote(line) || impl->started) {
        if (impl->later)
            impl->later(arguments, folder);
        else
            impl->waiting.push_back({std::move(arguments), std::move(folder)});
        return 0;
    }
    impl->started = true;
    impl->firstArguments = std::move(arguments);
    impl->firstFolder = std::move(folder);
    impl->create_window();
    return 0;
}

// The session ending (or a plain kill) ends the loop normally rather than killing the process mid-write.
gboolean on_terminate(gpointer data) {
    g_application_quit(G_APPLICATION(static_cast<GtkFrame::Impl*>(data)->application));
    // The source stays installed, so its id is still valid when run removes it after the loop.
    return G_SOURCE_CONTINUE;
}

}  // namespace

void GtkFrame::Impl::create_window() {
    const WindowConfig& w = config;
    window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.minWidth;
    geometry.min_height = w.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    // A hidden window never draws, so the start-up work is queued directly instead of waiting for
    // a frame.
    if (!w.visible) {
        g_idle_add(first_now, this);
        return;
    }
    // Connected before the window is shown, so the first frame cannot be missed, and after the
    // default handler, so the content is already painted when it runs.
    drawHandler = g_signal_connect_after(window, "draw", G_CALLBACK(after_first_draw), this);
    firstTimer = g_timeout_add(kFirstFrameWaitMs, first_now, this);
    gtk_widget_show(window);
    // Sends the buffered requests to the display server now rather than at the next turn of the
    // loop.
    gdk_display_flush(gtk_widget_get_display(window));
}

void GtkFrame::Impl::run_first() {
    // The draw path and the timer can both arrive; the second one stops here.
    if (firstDone) return;
    firstDone = true;
    if (firstTimer) {
        g_source_remove(firstTimer);
        firstTimer = 0;
    }
    // The work below may hold the main thread for a while, so pending drawing requests are pushed
    // out first.
    if (window) gdk_display_flush(gtk_widget_get_display(window));
    if (!first) return;
    if (auto ok = first(owner, firstArguments, firstFolder); !ok) {
        std::fprintf(stderr, "erreur au lancement de Tolvix : %s\n", ok.error().c_str());
        // Quitting alone would not signal failure; run returns this code in preference to the
        // loop's own status.
        exitCode = 101;
        g_application_quit(G_APPLICATION(application));
    }
}

GtkFrame::GtkFrame(std::string identifier, WindowConfig config)
    : impl_(std::make_unique<Impl>(*this, std::move(identifier), std::move(config))) {}
GtkFrame::~GtkFrame() = default;

Result<void> GtkFrame::init(int& argc, char**& argv) {
    // Unlike gtk_init, the check variant returns false when no display can be opened, so the
    // failure can be reported to the caller.
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("impossible d'ouvrir l'affichage") + (display ? std::string(" ") + display : ""));
    }
    // GTK has just taken the whole locale from the environment, decimal comma included.
    platform::use_desktop_locale();
    return {};
}

int GtkFrame::run(int argc, char** argv, First first) {
    impl_->first = std::move(first);
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!session_bus_available()) {
        // Single instance needs the session bus; without one each launch runs alone.
        std::fprintf(stderr, "tolvix: pas de bus de session D-Bus, lancement sans instance unique\n");
        flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    impl_->application = gtk_application_new(impl_->identifier.c_str(), flags);
    g_signal_connect(impl_->application, "command-line", G_CALLBACK(on_command_line), impl_.get());
    // GLib dispatches these from the main loop, not inside the signal handler, so on_terminate may
    // call GTK functions.
    guint term = g_unix_signal_add(SIGTERM, on_terminate, impl_.get());
    guint interrupt = g_unix_signal_add(SIGINT, on_terminate, impl_.get());
    guint hangup = g_unix_signal_add(SIGHUP, on_terminate, impl_.get());
    // Blocks until the loop ends. When another instance already owns the identifier, the command
    // line is forwarded to it and its status comes back here.
    int status = g_application_run(G_APPLICATION(impl_->application), argc, argv);
    g_source_remove(term);
    g_source_remove(interrupt);
    g_source_remove(hangup);
    // Handlers run in the order they were added, before the application is released, so
    // application() is still usable in them.
    for (auto& handler : impl_->loopEnd) handler();
    g_object_unref(impl_->application);
    impl_->application = nullptr;
    return impl_->exitCode ? impl_->exitCode : status;
}

GtkApplication* GtkFrame::application() { return impl_->application; }
GtkWidget* GtkFrame::window() { return impl_->window; }
const WindowConfig& GtkFrame::config() { return impl_->config; }

void GtkFrame::on_later_launch(Launch handler) {
    impl_->later = std::move(handler);
    while (!impl_->waiting.empty()) {
        // Moved out and popped before the call, so the queue is already consistent if the handler
        // comes back into this object.
        Impl::Waiting next = std::move(impl_->waiting.front());
        impl_->waiting.pop_front();
        impl_->later(next.arguments, next.cwd);
    }
}

void GtkFrame::on_loop_end(std::function<void()> handler) { impl_->loopEnd.push_back(std::move(handler)); }

}  // namespace tolvix::shell
