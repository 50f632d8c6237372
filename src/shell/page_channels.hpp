#pragma once
// The page's ways into the native side and back: the script message handlers
// `invoke` (commands and facility operations, through the router) and `core`
// (core methods), both refusing any message without this launch's secret or
// from a view that shows no page of the app's own (a preview document is
// none); and events pushed into the main page through `window.__zornesDispatch`.
// An event's text is made on a writer thread of its own, in the order the
// events come, so neither the core nor the window's thread writes it out.
// Main thread, except `push_event`.

#include "core/foundation/core_runtime.hpp"
#include "shell/command_router.hpp"

#include <boost/asio/thread_pool.hpp>
#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace zornes::shell {

class PageChannels {
public:
    PageChannels(std::string secret, CommandRouter& router, core::CoreRuntime& core);
    ~PageChannels();
    PageChannels(const PageChannels&) = delete;
    PageChannels& operator=(const PageChannels&) = delete;

    const std::string& secret() const { return m_secret; }

    /// Installs both handlers on the content manager of `view`.
    void attach(WebKitUserContentManager* manager, WebKitWebView* view);

    /// The view that receives pushed events (the main window's).
    void set_event_view(WebKitWebView* view);

    /// Calls `window.__zornesDispatch({event, data})` in the event view. Any thread.
    void push_event(const std::string& event, const nlohmann::json& data);
    void push_event(const std::string& event, const zornes::Json& data);
    /// The same for data nothing changes any more, written out without a copy.
    void push_event(const std::string& event, std::shared_ptr<const zornes::Json> data);

    /// Tells the core that the main page is gone (reloaded, or its web process
    /// ended): it answers no page service any more, and what it left
    /// unanswered fails at once. Main thread.
    void page_gone();

private:
    struct Sender;
    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_core(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static void free_sender(gpointer data, GClosure*);

    void handle_invoke(Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_core(Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply);
    void push_text(std::string event_json);

    std::string m_secret;
    CommandRouter& m_router;
    core::CoreRuntime& m_core;
    GWeakRef m_event_view;
    /// One thread, so events keep their order; last, so it stops before the rest goes.
    boost::asio::thread_pool m_writer{1};
};

} // namespace zornes::shell
