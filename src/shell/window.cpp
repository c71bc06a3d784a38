/*
 * Hosts the page in a WebKit view and carries traffic both ways: script messages become calls for
 * the router, whose answers return as JSON text, and events go out as evaluated script.
 * Window::Impl is the state shared by the GTK and WebKit callbacks, which receive it as their data
 * pointer. Its window and view are set by attach and cleared when the window is destroyed, so
 * methods test them before use. When the page's process dies, the window reloads the page or puts
 * the close question itself. Dialogs and the file manager answer later, through heap data that
 * their callbacks free.
 */
#include "shell/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "i18n/i18n.h"
#include "platform/folders.h"
#include "shell/dialogs.h"
#include "shell/page_bridge.h"

namespace tolvix::shell {

namespace {

// The scheme is spelled again inside kOwnOrigin; the two must agree, or the page's address would
// not reach the handler registered for the scheme.
constexpr const char* kScheme = "tolvix";
constexpr const char* kOwnOrigin = "tolvix://localhost/";

// The page's transport: one message per call, answered with the wire reply as a JSON text. The arguments travel
// as their own JSON text, so that the channel reads them within the bridge's bounds before any tree exists.
constexpr const char* kWebkitTransport =
    "function (cmd, args) { return window.webkit.messageHandlers.tolvix"
    ".postMessage({ cmd: cmd, args: JSON.stringify(args) })"
    ".then(function (t) { return JSON.parse(t); }); }";

}  // namespace

// Its address is handed to the signal handlers and the scheme handler, so it must stay in place
// and outlive the widgets that call them.
struct Window::Impl {
    explicit Impl(const AppContext& c, Window& owner) : context(c), router(c, owner) {}

    const AppContext& context;
    Router router;
    // Both pointers are borrowed: GTK owns the widgets, and on_destroy sets these back to null.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Either hook may be empty; the callers test before calling.
    PageLossHooks lossHooks;
    // Set for good once the page's process has died: from then on the page is gone whenever no page listens to
    // the close button, since only a page loaded again (whose start-up took the campaign up) listens to it.
    bool pageDied = false;
    // The question now on screen, or null. Borrowed as well, and cleared by on_question_destroy
    // however the dialog ends.
    GtkWidget* question = nullptr;

    std::string page_url(bool restarted = false) const {
        std::string url = context.useDevServer ? context.devServer.url : std::string(kOwnOrigin) + context.window.url;
        return restarted ? url + "?" + kRestartedQuery : url;
    }

    bool own_page(const char* uri) const {
        if (!uri) return false;
        std::string_view u(uri);
        if (u.starts_with(kOwnOrigin)) return true;
        return context.useDevServer && u.starts_with(context.devServer.url);
    }

    void create_view();
    void load_again();
    struct Button {
        std::string label;
        int response;
    };
    // One native question at a time, over the window; the first button is the default.
    void ask(const std::string& title, const std::string& text, const std::vector<Button>& buttons);
    // Asks what the page would ask of a close; false when nothing would be lost by closing at once.
    bool ask_close();
};

namespace {

// Answers a request for the page's scheme from the assets. The path comes without its query, so
// the address used after a restart finds the same asset as the first load.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto body = impl->context.assets.read(path);
    if (!body) {
        // A response with status 404 lets the page see a real HTTP failure rather than a load error.
        auto* empty = g_memory_input_stream_new();
        WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(empty, 0);
        webkit_uri_scheme_response_set_status(r, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(r, "text/plain");
        webkit_uri_scheme_request_finish_with_response(request, r);
        g_object_unref(r);
        g_object_unref(empty);
        return;
    }
    gsize size = body->size();
    // g_bytes_new copies the body, since WebKit may still read the stream after this function has
    // returned and the body is gone.
    auto* bytes = g_bytes_new(body->data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(r, 200, "OK");
    webkit_uri_scheme_response_set_content_type(r, std::string(content_type(path)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy travels with each asset found here. Pages from the development server do not pass
    // through this handler and so do not get it.
    soup_message_headers_append(headers, "Content-Security-Policy", impl->context.contentSecurityPolicy.c_str());
    // The response takes ownership of the headers, which is why they are not released below.
    webkit_uri_scheme_response_set_http_headers(r, headers);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Positive numbers, because GTK's own responses, such as cancel or a closed dialog, are negative.
enum QuestionAnswer : int { kReload = 1, kDiscard = 2 };

// Holds one reference to the reply and one to the script context, both taken in on_message, until
// deliver_reply gives them back.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string wire;
};

// Runs on the main thread and frees its data, so it must run once only; G_SOURCE_REMOVE sees to
// that when it was queued. The wire text can pass as a C string because the JSON dump escapes a
// zero character.
gboolean deliver_reply(gpointer data) {
    auto* p = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_string(p->context, p->wire.c_str());
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
    return G_SOURCE_REMOVE;
}

// A text property of the page's message; none when it is missing or not a text.
std::optional<std::string> text_property(JSCValue* message, const char* name) {
    if (!jsc_value_is_object(message)) return std::nullopt;
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::optional<std::string> out;
    if (jsc_value_is_string(value)) {
        // Read as bytes with a length, so a text with a zero character inside is not cut short.
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        out.emplace(data ? data : "", size);
        g_bytes_unref(bytes);
    }
    g_object_unref(value);
    return out;
}

// Turns one page message into a routed call. It returns TRUE in each case, even when the answer is
// still to come, to tell WebKit that the reply is taken care of.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    std::string name = text_property(message, "cmd").value_or("");
    std::optional<std::string> argsText = text_property(message, "args");

    // The answer may come long after this handler returns, so the reply and its script context are
    // kept alive here; deliver_reply releases both.
    webkit_script_message_reply_ref(reply);
    auto* jsContext = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    // Answers are handed to the page on the main thread, whichever thread finished the work.
    Responder responder(name, [reply, jsContext](Outcome outcome) {
        // On the main thread this delivers at once, possibly before the router returns; from a
        // worker it is queued for the main loop.
        g_main_context_invoke(nullptr, deliver_reply, new PendingReply{reply, jsContext, std::move(outcome).to_json().dump()});
    });
    // A missing, non-text or empty command ends up as the empty name, so one test covers all
    // three.
    if (name.empty() || !argsText) {
        responder.reject("invalid command message");
        return TRUE;
    }
    auto args = read_args(*argsText);
    // Frees the raw text before the command runs, so that large arguments are not held twice.
    argsText.reset();
    if (!args) {
        responder.reject(std::move(args.error()));
        return TRUE;
    }
    // The source is taken from the view's current address and the configured label, never from
    // what the message says about itself.
    CallSource source{impl->context.window.label, impl->own_page(webkit_web_view_get_uri(impl->view))};
    impl->router.handle(Call{name, std::move(*args), responder}, source);
    return TRUE;
}

// Decides navigations and new windows only; FALSE leaves other decisions, such as those on
// responses, to WebKit.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the page itself is ever loaded: a foreign page in the view would get the whole command channel.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->own_page(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // An allowed address meant for a new window goes to the system, and the view still ignores it
    // below. A plain navigation to a foreign address is dropped without being opened here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && uri && url_allowed(uri))
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Reached when a script or link asks for a new view. Returning null refuses it, whether or not the
// address was handed to the system.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && url_allowed(uri)) g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Cleared at commit rather than at the start of a load, so the old page keeps its listeners
    // until the new one really takes its place.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window::Impl*>(data)->router.forget_listeners();
}

// The application still holds the campaign and the session: the page is loaded again and takes them up. A page
// that dies again before it is back is not reloaded in a loop; the user is asked instead.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    if (!impl->window) return;
    // Must be worked out before the two lines below change what it reads. First death: pageDied is
    // false, so the page is reloaded. Second death: reloaded only if the page had listened to the
    // close button again, otherwise the user is asked.
    const bool cameBack = !impl->pageDied || impl->router.listening(kCloseRequestedEvent);
    impl->pageDied = true;
    // A dead page cannot answer a close request; with its listeners gone, on_delete stops waiting
    // for it.
    impl->router.forget_listeners();
    std::fprintf(stderr, "tolvix: le processus de la page s'est arrêté (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "plantage"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "mémoire dépassée"
                                                                      : "arrêt demandé");
    if (cameBack) {
        impl->load_again();
        return;
    }
    impl->ask(i18n::say("La page de Tolvix s'est arrêtée"),
              i18n::say("Elle s'est de nouveau arrêtée peu après avoir été rechargée. La campagne ouverte est gardée "
                        "avec ses modifications : rechargez la page pour la reprendre."),
              {{i18n::say("Recharger la page"), kReload}, {i18n::say("Plus tard"), GTK_RESPONSE_CANCEL}});
}

// TRUE keeps the window open, FALSE lets GTK destroy it. A page that never died and does not
// listen, for instance one still starting, is closed at once.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    // A page that listens decides (and calls destroy).
    if (impl->router.listening(kCloseRequestedEvent)) {
        webkit_web_view_evaluate_javascript(impl->view,
                                            "window.__TOLVIX_EMIT__ && window.__TOLVIX_EMIT__('close-requested', null)",
                                            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        return TRUE;
    }
    // Without its page, the window asks in its place; a dead page must never keep the window open otherwise.
    return impl->pageDied && impl->ask_close();
}

// Cancel, "later" and closing the dialog match neither branch: the window stays open with its dead
// page, and the next close asks again.
void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (response == kReload) {
        impl->load_again();
    } else if (response == kDiscard && impl->window) {
        // The campaign is let go while the window still exists. Destroying the window directly
        // sends no delete-event, so the question does not come back.
        if (impl->lossHooks.discardCampaign) impl->lossHooks.discardCampaign();
        gtk_widget_destroy(impl->window);
    }
}

void on_question_destroy(GtkWidget* dialog, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    // Compared first, so that the end of an older dialog cannot clear the pointer to a newer one.
    if (impl->question == dialog) impl->question = nullptr;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
}

}  // namespace

// Needs the window to be set. The scheme, the message handler and the injected script are all in
// place before the load at the end, because the page uses them from its first moment.
void Window::Impl::create_view() {
    // Local storage must survive restarts: the page keeps its preferences there.
    std::string dataDir, cacheDir;
    if (auto local = platform::local_data_dir()) {
        dataDir = (*local / "webview").string();
        cacheDir = (*local / "webview-cache").string();
    }
    // Without a local data folder the view stores nothing on disk, and the page's preferences last
    // only as long as the process.
    WebKitWebsiteDataManager* manager =
        dataDir.empty() ? webkit_website_data_manager_new_ephemeral()
                        : webkit_website_data_manager_new("base-data-directory", dataDir.c_str(), "base-cache-directory",
                                                          cacheDir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_register_uri_scheme(web, kScheme, serve, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The name after "::" must be the one registered on the next line and the one the transport
    // posts to; if one is changed alone, calls get no answer. Connecting before registering leaves
    // no moment when a message could be missed.
    g_signal_connect(content, "script-message-with-reply-received::tolvix", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tolvix", nullptr);
    std::string ownPattern = std::string(kScheme) + "://*/*";
    std::string devPattern = context.devServer.url + "*";
    // The list ends at the first null, so without the development server the second entry is
    // already its end.
    const char* allow[] = {ownPattern.c_str(), context.useDevServer ? devPattern.c_str() : nullptr, nullptr};
    std::string script = page_bridge_script(kWebkitTransport);
    // Top frame only and at document start: the page's own scripts find the bridge ready, and
    // inner frames do not get it.
    WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);

    // Both objects can only be given while the view is being constructed, hence g_object_new. The
    // view keeps its own references, so ours are dropped right after.
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    g_object_unref(web);
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // These two are signals of the frame's window, not of the view: the first may refuse a close,
    // the second reports that the widgets are gone.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    // The page's load starts the web process, which comes up while the view is put in place.
    webkit_web_view_load_uri(view, page_url().c_str());
    // The window takes ownership of the view here, so destroying the window ends the view too.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
}

// Does nothing once the window is destroyed, so a late answer to a question is harmless here.
void Window::Impl::load_again() {
    if (view) webkit_web_view_load_uri(view, page_url(true).c_str());
}

void Window::Impl::ask(const std::string& title, const std::string& text, const std::vector<Button>& buttons) {
    if (!window) return;
    // The older question goes without an answer: destroying a dialog sends no response, and its
    // destroy handler has cleared the pointer before the new one is stored.
    if (question) gtk_widget_destroy(question);
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    // The "%s" keeps a percent sign in the text, such as one in a campaign's file name, from being
    // read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window), flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    for (const Button& b : buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), b.label.c_str(), b.response);
    if (!buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons.front().response);
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), this);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_question_destroy), this);
    question = dialog;
    // Shows the dialog and returns at once; the answer comes through on_question_response. A
    // caller that must keep the window open has to say so itself, as ask_close does by returning
    // true.
    gtk_widget_show(dialog);
}

bool Window::Impl::ask_close() {
    // With no hook, or nothing to lose, the close goes ahead without a question.
    std::optional<UnsavedWork> work = lossHooks.unsavedWork ? lossHooks.unsavedWork() : std::nullopt;
    if (!work) return false;
    const Button reload{i18n::say("Recharger la page"), kReload};
    const Button cancel{i18n::say("Annuler"), GTK_RESPONSE_CANCEL};
    // Tested before the unsaved changes, so the choice to discard is not offered while a sending
    // runs.
    if (work->sending) {
        // As the page does, a running sending keeps the window open.
        ask(i18n::say("La page de Tolvix s'est arrêtée"),
            i18n::say("Un envoi est en cours : attendez qu'il se termine avant de fermer ou de changer de campagne.") +
                " " + i18n::say("Rechargez la page pour suivre l'envoi."),
            {reload, cancel});
        return true;
    }
    // Saving needs the page, so the choices are to reload it, to discard the changes or to stay.
    ask(i18n::say("Enregistrer les modifications ?"),
        i18n::say("La campagne « {name} » a été modifiée depuis le dernier enregistrement.", {{"name", work->fileName}}) +
            " " + i18n::say("La page de Tolvix s'est arrêtée : rechargez-la pour enregistrer la campagne."),
        {reload, {i18n::say("Ne pas enregistrer"), kDiscard}, cancel});
    return true;
}

// The router receives this window as its host while the window is still being built; that works
// because its constructor only stores the reference.
Window::Window(const AppContext& context) : impl_(std::make_unique<Impl>(context, *this)) {}
// Defined here, where Impl is complete, because the unique_ptr in the header cannot delete an
// incomplete type.
Window::~Window() = default;

Router& Window::router() { return impl_->router; }

// Replaces both hooks together; they are looked up at each use, so they may be set before or after
// attach.
void Window::on_page_loss(PageLossHooks hooks) { impl_->lossHooks = std::move(hooks); }

std::string webview_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// A frame without a window leaves the view unmade: emit, set_title and the other methods that test
// these pointers then do nothing.
void Window::attach(Frame& frame) {
    impl_->window = frame.window();
    if (impl_->window) impl_->create_view();
}

// Uses the view directly, so it belongs on the main thread. With no view, the event is dropped and
// not kept for later.
void Window::emit(const std::string& event, const nlohmann::json& payload) {
    if (!impl_->view) return;
    // JSON text serves as the script's literals, so quotes in the data cannot end the expression:
    // event "a" with {"b":1} gives __TOLVIX_EMIT__("a", {"b":1}). The test in front makes it a
    // no-op on a page without the bridge.
    std::string js = "window.__TOLVIX_EMIT__ && window.__TOLVIX_EMIT__(" + nlohmann::json(event).dump() + ", " +
                     payload.dump() + ")";
    webkit_web_view_evaluate_javascript(impl_->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool Window::has_window(const std::string& label) { return impl_->window && label == impl_->context.window.label; }

void Window::unminimize(const std::string& label) {
    if (has_window(label)) gtk_window_deiconify(GTK_WINDOW(impl_->window));
}

void Window::focus(const std::string& label) {
    if (!has_window(label)) return;
    // The GDK window is null until the widget is realized, and then there is nothing to focus.
    if (GdkWindow* gdk = gtk_widget_get_window(impl_->window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
}

void Window::set_title(const std::string& title) {
    if (impl_->window) gtk_window_set_title(GTK_WINDOW(impl_->window), title.c_str());
}

// Skips delete-event, so a page that has already decided on the close is not asked a second time.
// The destroy signal then clears the pointers.
void Window::destroy_window() {
    if (impl_->window) gtk_widget_destroy(impl_->window);
}

namespace {

// Carries the callback from pick_path, which returns at once, to the dialog's response, where it
// is deleted.
struct DialogJob {
    std::function<void(std::optional<std::string>)> done;
};

// Calls done on each path: a cancelled dialog, or a file name that cannot be turned into UTF-8,
// gives none. A native dialog is no widget that GTK owns, so the reference from its creation is
// dropped here.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* job = static_cast<DialogJob*>(data);
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            if (char* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr)) {
                path = utf8;
                g_free(utf8);
            }
            g_free(name);
        }
    }
    job->done(std::move(path));
    delete job;
    g_object_unref(dialog);
}

}  // namespace

// Returns while the dialog is still open; done is called later on the main thread.
void Window::pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = request.title.value_or(request.save ? "Enregistrer" : "Ouvrir");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), impl_->window ? GTK_WINDOW(impl_->window) : nullptr, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    for (const FileFilter& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, any_case_glob(ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (request.defaultPath && !request.defaultPath->empty()) {
        std::filesystem::path p(*request.defaultPath);
        std::error_code ec;
        // An existing folder is opened as it is. Otherwise, for "/home/u/a.txt", a save opens
        // "/home/u" and proposes "a.txt", while an open only goes to "/home/u". A bare "a.txt" has
        // no effect on an open. With the error code, an unreadable path counts as no folder and
        // does not throw.
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else if (request.save) {
            if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        } else if (p.has_parent_path()) {
            gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        }
    }
    if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogJob{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Result<void> Window::open_url(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        // The text is built before the error is cleared, since it reads the message from it.
        // Success only means that a handler was launched.
        std::string text = "Failed to open url " + address + ": " + (error ? error->message : "unknown error");
        g_clear_error(&error);
        return fail(text);
    }
    return {};
}

namespace {

// Owns the folder's address from the moment the call was sent, and frees it whether the call
// succeeded or not.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
    char* folderUri = static_cast<char*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        // No file manager answers the call: show the folder instead.
        g_clear_error(&error);
        g_app_info_launch_default_for_uri(folderUri, nullptr, nullptr);
    }
    g_free(folderUri);
}

}  // namespace

// Only a missing path is reported as a failure. The file manager answers after this has returned,
// so its failure leads to the fallback and not to an error for the caller.
Result<void> Window::reveal(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return fail("Path not found: " + path);
    GFile* file = g_file_new_for_path(path.c_str());
    GFile* parent = g_file_get_parent(file);
    char* uri = g_file_get_uri(file);
    // The root has no parent, so its own address is used as the folder to show.
    char* folderUri = parent ? g_file_get_uri(parent) : g_strdup(uri);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
        const char* uris[] = {uri, nullptr};
        // The "^as" part reads the array up to its null and copies the texts, so uri can be freed
        // below while the call is pending. The address of the folder passes to on_show_items.
        // After 5000 ms without an answer the call fails, which brings the fallback.
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items, folderUri);
        g_object_unref(bus);
    } else {
        g_app_info_launch_default_for_uri(folderUri, nullptr, nullptr);
        // No call was sent on this path, so no callback will free the address.
        g_free(folderUri);
    }
    g_free(uri);
    if (parent) g_object_unref(parent);
    g_object_unref(file);
    return {};
}

void run_on_main(std::function<void()> job) {
    // Moved to the heap because the job may run after this function has returned; the last
    // argument deletes it once it has run. On the thread that owns the main context it runs at
    // once, before this returns, so a caller must not hold a lock the job needs.
    auto* owned = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tolvix::shell
