#include "shell/link_opener.hpp"

#include "core/foundation/logger.hpp"

#include <gio/gio.h>

namespace zornes::shell {

namespace {

struct LaunchJob {
    std::function<void(std::optional<std::string>)> done;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<LaunchJob> job(static_cast<LaunchJob*>(data));
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) {
        job->done(std::nullopt);
        return;
    }
    std::string text = error ? error->message : "could not open the address";
    if (error)
        g_error_free(error);
    job->done(text);
}

} // namespace

UriLauncher default_uri_launcher()
{
    return [](const std::string& uri, std::function<void(std::optional<std::string>)> done) {
        g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, on_launched,
                                                new LaunchJob{std::move(done)});
    };
}

LinkOpener::LinkOpener(const LinkPattern& pattern, UriLauncher launcher)
    : m_pattern(pattern), m_launcher(std::move(launcher))
{
}

bool LinkOpener::open(const std::string& uri, std::function<void(std::optional<std::string>)> done)
{
    if (!m_pattern.matches(uri)) {
        log::warn("[shell]", "refused to open an address outside the link pattern");
        return false;
    }
    m_launcher(uri, std::move(done));
    return true;
}

bool LinkOpener::call(std::string_view operation, const nlohmann::json& args, Reply& reply)
{
    if (operation != "open")
        return false;
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
        reply(error_text("shell open needs a `url` text"));
        return true;
    }
    std::string uri = url->get<std::string>();
    Reply answer = std::move(reply);
    if (!open(uri, [answer](std::optional<std::string> error) {
            if (error)
                answer(error_text("could not open " + std::string("the address: ") + *error));
            else
                answer(ok(nlohmann::json(nullptr)));
        }))
        answer(error_text("the address is not allowed by the link opener's scope"));
    return true;
}

} // namespace zornes::shell
