// The start-up bench's yardstick: a bare GTK 4 window with one WebKit view
// loading one page, and nothing else (no core, no storage, no second window).
// It is mapped at once, as the application's intro is, and ends after a
// minute or on SIGTERM.
//   bare-window <uri> <title>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static const char* page_uri;
static const char* window_title;

static gboolean quit(gpointer application)
{
    g_application_quit(G_APPLICATION(application));
    return G_SOURCE_REMOVE;
}

static void activate(GtkApplication* application, gpointer unused)
{
    (void)unused;
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), window_title);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_uri);
    gtk_window_present(GTK_WINDOW(window));
    g_timeout_add_seconds(60, quit, application);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        g_printerr("usage: bare-window <uri> <title>\n");
        return 2;
    }
    page_uri = argv[1];
    window_title = argv[2];
    GtkApplication* application = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), NULL);
    g_unix_signal_add(SIGTERM, quit, application);
    int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}
