#pragma once
// The `dialog` facility: `message` (a message box, also the yes/no question),
// `open` and `save` (native file choosers). A file the user picks is granted
// to the file facility: opened files for reading, the saved file for writing.
// Main thread.

#include "shell/facility.hpp"
#include "shell/file_scope.hpp"

#include <gtk/gtk.h>

#include <functional>

namespace zornes::shell {

class DialogFacility : public Facility {
public:
    /// `parent` gives the window dialogs belong to (may give null).
    DialogFacility(const FileScope& scope, FileGrants& grants, std::function<GtkWindow*()> parent);

    std::string_view name() const override { return "dialog"; }
    bool call(std::string_view operation, const nlohmann::json& args, Reply& reply) override;

private:
    void message(const nlohmann::json& args, Reply reply);
    void choose_file(const nlohmann::json& args, bool save, Reply reply);
    void grant(const std::string& path, bool write);

    static void on_message_response(GtkDialog* dialog, int response, gpointer data);
    static void on_chooser_response(GtkNativeDialog* dialog, int response, gpointer data);

    const FileScope& m_scope;
    FileGrants& m_grants;
    std::function<GtkWindow*()> m_parent;
};

} // namespace zornes::shell
