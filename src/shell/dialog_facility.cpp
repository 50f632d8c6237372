/*
 * Turns dialog calls into GTK dialogs that do not block, and answers when the user responds. call
 * picks the operation; the reply then moves into a heap-allocated job that travels as signal data
 * to the response handler, which takes the job back, replies and disposes of the dialog. Paths
 * picked in a file chooser also pass through grant, which records those that the file scope
 * admits.
 */
#include "shell/dialog_facility.hpp"

#include "core/foundation/logger.hpp"

#include <memory>
#include <string>

namespace zornes::shell {

namespace {

// A missing key and a value of another type both give the fallback, so a number sent as a title
// yields the default title.
std::string text_or(const nlohmann::json& args, const char* key, std::string fallback)
{
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts; 1 and "true" are read as false.
bool flag(const nlohmann::json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

struct MessageJob {
    Reply reply;
};

struct ChooserJob {
    // Borrowed: the facility must outlive an open chooser, because the response handler calls
    // grant through it.
    class DialogFacility* facility;
    Reply reply;
    bool save;
    bool multiple;
};

void add_filters(GtkFileChooser* chooser, const nlohmann::json& args)
{
    auto filters = args.find("filters");
    if (filters == args.end() || !filters->is_array())
        return;
    for (const auto& entry : *filters) {
        // Malformed entries are skipped one by one, so the remaining filters still apply.
        if (!entry.is_object())
            continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text_or(entry, "name", "Files").c_str());
        if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array())
            for (const auto& extension : *extensions)
                if (extension.is_string())
                    gtk_file_filter_add_suffix(filter, extension.get<std::string>().c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        g_object_unref(filter);
    }
}

std::string path_of(GFile* file)
{
    // GIO gives null for a file without a local path; the empty string stands for that, and the
    // callers leave such files out.
    char* path = g_file_get_path(file);
    std::string out = path ? path : "";
    g_free(path);
    return out;
}

} // namespace

DialogFacility::DialogFacility(const FileScope& scope, FileGrants& grants, std::function<GtkWindow*()> parent)
    : m_scope(scope), m_grants(grants), m_parent(std::move(parent))
{
}

// The reply is moved only when the operation is known. On false it is still the caller's, who can
// then answer that nothing was found.
bool DialogFacility::call(std::string_view operation, const nlohmann::json& args, Reply& reply)
{
    if (operation == "message")
        message(args, std::move(reply));
    else if (operation == "open")
        choose_file(args, false, std::move(reply));
    else if (operation == "save")
        choose_file(args, true, std::move(reply));
    else
        return false;
    return true;
}

void DialogFacility::message(const nlohmann::json& args, Reply reply)
{
    std::string kind = text_or(args, "kind", "info");
    std::string buttons = text_or(args, "buttons", "ok");
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    GtkButtonsType set = buttons == "yesNo" ? GTK_BUTTONS_YES_NO : buttons == "okCancel" ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK;
    // A choice of buttons overrides the kind: "error" with "yesNo" is shown as a question.
    if (set != GTK_BUTTONS_OK)
        type = GTK_MESSAGE_QUESTION;
    // The fixed "%s" format keeps percent signs in the page's message from being read as
    // directives.
    GtkWidget* dialog = gtk_message_dialog_new(m_parent(), GTK_DIALOG_MODAL, type, set, "%s",
                                               text_or(args, "message", "").c_str());
    std::string title = text_or(args, "title", "");
    if (!title.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* job = new MessageJob{std::move(reply)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
    gtk_window_present(GTK_WINDOW(dialog));
}

void DialogFacility::on_message_response(GtkDialog* dialog, int response, gpointer data)
{
    std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
    // Closing the dialog without a button gives another response code and so counts as false, like
    // No or Cancel.
    job->reply(ok(nlohmann::json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES)));
    gtk_window_destroy(GTK_WINDOW(dialog));
}

void DialogFacility::choose_file(const nlohmann::json& args, bool save, Reply reply)
{
    // Folder and multiple selection apply to opening only; a save call ignores both flags.
    bool directory = !save && flag(args, "directory");
    GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                       : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_or(args, "title", save ? "Save File" : "Open File");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), m_parent(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    bool multiple = !save && flag(args, "multiple");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    add_filters(GTK_FILE_CHOOSER(chooser), args);
    std::string suggested = text_or(args, "defaultPath", "");
    if (save && !suggested.empty()) {
        std::filesystem::path path(suggested);
        // Only an absolute path sets the folder: "/tmp/report.pdf" opens /tmp and suggests
        // "report.pdf", while "docs/report.pdf" only suggests the name.
        if (path.has_parent_path() && path.is_absolute()) {
            GFile* folder = g_file_new_for_path(path.parent_path().c_str());
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder, nullptr);
            g_object_unref(folder);
        }
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), path.filename().c_str());
    }
    // No widget owns the native chooser, so the reference from its creation is kept until
    // on_chooser_response drops it.
    auto* job = new ChooserJob{this, std::move(reply), save, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void DialogFacility::on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data)
{
    std::unique_ptr<ChooserJob> job(static_cast<ChooserJob*>(data));
    // Cancelling answers null, even for a multiple selection, where accepting gives an array.
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        if (job->multiple) {
            answer = nlohmann::json::array();
            GListModel* files = gtk_file_chooser_get_files(chooser);
            for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                std::string path = path_of(file);
                g_object_unref(file);
                if (path.empty())
                    continue;
                // Granting comes before the reply, so the page can use the path as soon as it
                // learns it. Write is false because multiple is never set for a save.
                job->facility->grant(path, false);
                answer.push_back(path);
            }
            g_object_unref(files);
        } else if (GFile* file = gtk_file_chooser_get_file(chooser)) {
            std::string path = path_of(file);
            g_object_unref(file);
            if (!path.empty()) {
                // A file picked for saving gets a write grant, one picked for opening a read
                // grant.
                job->facility->grant(path, job->save);
                answer = path;
            }
        }
    }
    job->reply(ok(std::move(answer)));
    g_object_unref(dialog);
}

void DialogFacility::grant(const std::string& path, bool write)
{
    // The grant is recorded for the path that the scope returns, not for the picked text. A path
    // that is not admitted is still named in the answer; only the grant is withheld.
    auto resolved = m_scope.admit(path, write);
    if (!resolved) {
        log::warn("[shell]", "the picked file lies outside the allowed folders; it is not granted");
        return;
    }
    if (write)
        m_grants.grant_write(*resolved);
    else
        m_grants.grant_read(*resolved);
}

} // namespace zornes::shell
