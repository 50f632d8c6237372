/*
 * Runs one script in the web view and turns its outcome, be it a value, an exception or an
 * unreadable script file, into JSON text in the result file. run_e2e_script starts the
 * asynchronous call and hands a heap copy of the result path to on_finished, which writes the
 * outcome later from the main loop. The reason set through e2e_page_gone lives in a static string
 * that on_finished reads, so it must be set before that callback runs to appear in the error text.
 */
#include "shell/e2e_automation.hpp"

#include "core/foundation/cloexec_file.hpp"
#include "core/foundation/logger.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>

namespace zornes::shell {

namespace {

/// Why the main page went while the script ran there; empty while it stands.
std::string& page_gone_reason()
{
    static std::string reason;
    return reason;
}

void write_result(const std::string& path, const std::string& text)
{
    if (path.empty()) {
        log::error("[e2e]", "ZORNES_E2E_RESULT is not set; the result is lost");
        return;
    }
    CloexecFile out(path, std::ios::out | std::ios::trunc);
    out << text << '\n';
}

void on_finished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the string allocated in run_e2e_script, so every return below frees it.
    std::unique_ptr<std::string> result_path(static_cast<std::string*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::string message = error ? error->message : "script failed";
        if (error)
            g_error_free(error);
        if (!page_gone_reason().empty())
            message += " (the page went before the script ended: " + page_gone_reason() + ")";
        // The replace handler swaps invalid UTF-8 in the message for U+FFFD; the default one would
        // throw out of a C callback.
        write_result(*result_path, nlohmann::json{{"scriptError", message}}.dump(-1, ' ', false,
                                                                                 nlohmann::json::error_handler_t::replace));
        return;
    }
    char* json = jsc_value_to_json(value, 0);
    // A value with no JSON form, such as undefined, gives a null pointer; it is written as `null`
    // so that the file still holds JSON.
    write_result(*result_path, json ? json : "null");
    g_free(json);
    g_object_unref(value);
}

} // namespace

void e2e_page_gone(const std::string& why)
{
    page_gone_reason() = why;
}

void run_e2e_script(WebKitWebView* view, const E2eScript& script, const std::string& secret)
{
    static bool ran = false;
    if (ran)
        return;
    // Set before the file is read, so an unreadable script uses up the single run too.
    ran = true;
    CloexecFile in(script.script_path, std::ios::in);
    std::stringstream body;
    body << in.rdbuf();
    // Tests `in`, not `body`: copying an empty file sets the fail bit on `body` alone.
    if (!in) {
        write_result(script.result_path, "{\"scriptError\":\"cannot read the script\"}");
        return;
    }
    log::info("[e2e]", "running the test script {}", script.script_path);
    std::string text = body.str();
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "secret", g_variant_new_string(secret.c_str()));
    // The null world name runs the script in the page's own script world, where it sees the page's
    // globals.
    webkit_web_view_call_async_javascript_function(view, text.c_str(), static_cast<gssize>(text.size()),
                                                   g_variant_builder_end(&arguments), nullptr, "zornes-e2e-script",
                                                   nullptr, on_finished, new std::string(script.result_path));
}

} // namespace zornes::shell
