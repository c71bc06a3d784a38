// The floors of the window start-up: a bare GTK 3 window of the application's size (built without the web
// view's libraries, as a GTK program is), and the same window holding a bare WebKitGTK view on the page's build
// output served from a custom scheme, with nothing else around them.
//
// Usage: startup_floor_window
//        startup_floor_webview <page folder>
#include <gtk/gtk.h>
#ifdef FLOOR_WEBVIEW
#include <webkit2/webkit2.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>

namespace {

#ifdef FLOOR_WEBVIEW
std::string gFolder;

const char* type_of(const std::string& path) {
    auto ends = [&](const char* ext) { return path.size() >= std::strlen(ext) && path.ends_with(ext); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    gchar* bytes = nullptr;
    gsize size = 0;
    if (path.find("..") != std::string::npos || !g_file_get_contents((gFolder + path).c_str(), &bytes, &size, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type_of(path));
    g_object_unref(stream);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef FLOOR_WEBVIEW
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_floor_webview <page folder>\n");
        return 2;
    }
#endif
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tolvix");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
#ifdef FLOOR_WEBVIEW
    {
        gFolder = argv[1];
        WebKitWebContext* web = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(web, "tolvix", serve, nullptr, nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "tolvix");
        GtkWidget* view = webkit_web_view_new_with_context(web);
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tolvix://localhost/index.html");
    }
#endif
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
