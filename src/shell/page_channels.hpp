#pragma once
// The page's ways into the native side and back: the script message handlers
// `invoke` (commands and facility operations, through the router) and `core`
// (core methods), both refusing any message without this launch's secret or
// from a view that shows no page of the app's own (a preview document is
// none); and events pushed into the main page through `window.__zornesDispatch`.
// The window's thread only takes a message's text out of the page's value:
// the reader thread parses it and hands the call on (to the core, or back to
// the main thread for the router), one message after another; the writer
// thread makes the text of every answer and event, in the order they come, and
// the main thread only hands that text to WebKit. Large answers, events and
// messages go around it through the app's scheme (page_transfers.hpp).
// Main thread, except `push_event`.

#include "core/foundation/core_runtime.hpp"
#include "shell/command_router.hpp"
#include "shell/page_text_threads.hpp"
#include "shell/page_transfers.hpp"

#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace zornes::shell {

class OnceReply;

class PageChannels {
public:
    PageChannels(std::string secret, CommandRouter& router, core::CoreRuntime& core,
                 std::shared_ptr<PageTextThreads> threads = std::make_shared<PageTextThreads>(),
                 std::shared_ptr<PageTransfers> transfers = std::make_shared<PageTransfers>());
    /// Waits for what the reader and writer threads still hold of the channels.
    ~PageChannels();
    PageChannels(const PageChannels&) = delete;
    PageChannels& operator=(const PageChannels&) = delete;

    const std::string& secret() const { return m_secret; }
    /// The large texts kept for the page, which the app's scheme serves.
    const std::shared_ptr<PageTransfers>& transfers() const { return m_transfers; }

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
    /// unanswered fails at once; what was kept for it is dropped. Main thread.
    void page_gone();

private:
    struct Sender;
    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static gboolean on_core(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static void free_sender(gpointer data, GClosure*);

    void handle_invoke(Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply);
    void handle_core(Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply);
    /// Reader thread: parse the message and hand the call on.
    void route_invoke(Reply answer, std::string_view text);
    void call_core(std::shared_ptr<OnceReply> once, std::string_view text);
    /// Reader thread: for a message that names an upload, the uploaded text in its place (held
    /// by `uploaded`); false when the upload is not kept (unknown, taken, or dropped).
    bool take_upload(std::string_view& text, std::shared_ptr<const std::string>& uploaded);
    /// Writer thread: the script that dispatches the event (a large one kept to be fetched), handed to the main thread.
    void push_text(std::string event_json);

    std::string m_secret;
    CommandRouter& m_router;
    core::CoreRuntime& m_core;
    GWeakRef m_event_view;
    std::shared_ptr<PageTextThreads> m_threads;
    std::shared_ptr<PageTransfers> m_transfers;
    /// Drops the kept texts that outlived their bound.
    guint m_sweep = 0;
};

} // namespace zornes::shell
