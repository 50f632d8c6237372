#pragma once
// Answers one script message of a page exactly once. The WebKit reply object
// stays on the main thread; the answer may be produced on any thread and hops
// there. An answer never given is sent as an error when the last copy of the
// reply goes away; a web view that is gone by then is skipped quietly.

#include "shell/reply.hpp"

#include <webkit/webkit.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zornes::shell {

/// Turns the JSON text of an answer into what the page receives; main thread.
class PageReply {
public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view);
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    /// Sends the text as a JavaScript string. Main thread; once.
    void send(const std::string& text);

private:
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    GWeakRef m_view;
    bool m_sent = false;
};

/// A thread-safe, send-once wrapper. `text_if_dropped` is sent when nobody answered.
class OnceReply {
public:
    OnceReply(std::unique_ptr<PageReply> reply, std::string text_if_dropped);
    ~OnceReply();

    /// Sends the text once; later calls do nothing. Any thread.
    void send(std::string text);
    /// Sends once the text `make` gives, made on the main thread, so that the calling thread
    /// only hands over what `make` holds. Any thread.
    void send_made(std::function<std::string()> make);

private:
    std::unique_ptr<PageReply> m_reply;
    std::string m_dropped;
    std::atomic<bool> m_used{false};
};

/// A Reply for the `invoke` channel over a page reply.
Reply make_invoke_reply(std::unique_ptr<PageReply> reply);

} // namespace zornes::shell
