#include "shell/e2e_automation.hpp"

#include "core/foundation/logger.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zornes::shell {

namespace {

const char* env(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void write_result(const std::string& text)
{
    const char* path = env("ZORNES_E2E_RESULT");
    if (!path) {
        log::error("[e2e]", "ZORNES_E2E_RESULT is not set; the result is lost");
        return;
    }
    std::ofstream out(path, std::ios::trunc);
    out << text << '\n';
}

void on_finished(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::string message = error ? error->message : "script failed";
        if (error)
            g_error_free(error);
        write_result(nlohmann::json{{"scriptError", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
    }
    char* json = jsc_value_to_json(value, 0);
    write_result(json ? json : "null");
    g_free(json);
    g_object_unref(value);
}

} // namespace

bool e2e_script_requested()
{
    return env("ZORNES_E2E_SCRIPT") != nullptr;
}

void run_e2e_script(WebKitWebView* view)
{
    static bool ran = false;
    const char* path = env("ZORNES_E2E_SCRIPT");
    if (!path || ran)
        return;
    ran = true;
    std::ifstream in(path);
    std::stringstream body;
    body << in.rdbuf();
    if (!in) {
        write_result("{\"scriptError\":\"cannot read the script\"}");
        return;
    }
    log::info("[e2e]", "running the test script {}", path);
    std::string text = body.str();
    webkit_web_view_call_async_javascript_function(view, text.c_str(), static_cast<gssize>(text.size()), nullptr,
                                                   nullptr, "zornes-e2e-script", nullptr, on_finished, nullptr);
}

} // namespace zornes::shell
