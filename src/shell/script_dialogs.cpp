/*
 * Shows a page's alert and confirm as modal GTK boxes. The signal handler returns at once; a
 * reference to the WebKit dialog travels with the box and is given up when the user responds.
 */
#include "shell/script_dialogs.hpp"

#include <gtk/gtk.h>

namespace zornes::shell {

namespace {

void on_response(GtkDialog* box, int response, gpointer data)
{
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    // Only a confirm has a result to set; any response but OK, such as Cancel or closing the box,
    // counts as no.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
    gtk_window_destroy(GTK_WINDOW(box));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer)
{
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    // FALSE leaves the dialog to WebKit.
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
        return FALSE;
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // The "%s" format keeps percent signs in the page's message literal.
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    // Without this extra reference WebKit could close the dialog once the handler returns.
    g_signal_connect(box, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog));
    gtk_window_present(GTK_WINDOW(box));
    return TRUE;
}

} // namespace

void attach_script_dialogs(WebKitWebView* view)
{
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

} // namespace zornes::shell
