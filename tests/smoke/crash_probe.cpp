// The real window and application with a page that edits a campaign and reports through dev_log (see
// crash/crash.js), for the test that kills the page's process. Standard input drives the window as its user
// does, one command a line:
//   close            the window's close button (the request a window manager sends)
//   answer <label>   a click on the button of that label in the window's open question
// Each question the window shows is written to standard error once, as
//   probe question <title> | <text> | <label>, <label>...
#include <gtk/gtk.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "lib/run.h"
#include "probe_page.h"

using namespace tolvix;

namespace {

std::set<GtkWidget*> reported;

GtkWidget* open_question() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
    g_list_free(all);
    return found;
}

void collect_buttons(GtkWidget* widget, gpointer data) {
    auto* found = static_cast<std::vector<GtkButton*>*>(data);
    if (GTK_IS_BUTTON(widget))
        found->push_back(GTK_BUTTON(widget));
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), collect_buttons, data);
}

// The labels of the question's buttons, in order; with `clicking`, that button is clicked instead.
std::string labels_of(GtkWidget* dialog, const std::string* clicking) {
    std::vector<GtkButton*> buttons;
    gtk_container_forall(GTK_CONTAINER(dialog), collect_buttons, &buttons);
    std::string out;
    for (GtkButton* button : buttons) {
        const char* label = gtk_button_get_label(button);
        if (!label) continue;
        if (clicking && *clicking == label) {
            gtk_button_clicked(button);
            break;
        }
        out += (out.empty() ? "" : ", ") + std::string(label);
    }
    return out;
}

gboolean report_questions(gpointer) {
    GtkWidget* dialog = open_question();
    if (dialog && !reported.contains(dialog)) {
        reported.insert(dialog);
        g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) { reported.erase(w); }), nullptr);
        gchar* text = nullptr;
        g_object_get(dialog, "secondary-text", &text, nullptr);
        std::fprintf(stderr, "probe question %s | %s | %s\n", gtk_window_get_title(GTK_WINDOW(dialog)),
                     text ? text : "", labels_of(dialog, nullptr).c_str());
        g_free(text);
    }
    return G_SOURCE_CONTINUE;
}

void run_command(const std::string& line) {
    if (line == "close") {
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next)
            if (GTK_IS_APPLICATION_WINDOW(w->data)) gtk_window_close(GTK_WINDOW(w->data));
        g_list_free(all);
    } else if (line.starts_with("answer ")) {
        const std::string label = line.substr(7);
        GtkWidget* dialog = open_question();
        if (!dialog) std::fprintf(stderr, "probe no question to answer\n");
        else labels_of(dialog, &label);
    } else {
        std::fprintf(stderr, "probe unknown command %s\n", line.c_str());
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_NORMAL && line) {
        std::string text(line, length);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        run_command(text);
    }
    g_free(line);
    return status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN;
}

}  // namespace

int main(int argc, char** argv) {
    const test::PackedPage page = test::pack_page(TOLVIX_CRASH_PAGE_DIR, {"index.html", "crash.js", "crash.css"});
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    g_timeout_add(100, report_questions, nullptr);
    lib::run_window(shell::build_context(page.table()), argc, argv);
}
