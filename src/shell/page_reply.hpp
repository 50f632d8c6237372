#pragma once
// Answers one script message of a page exactly once. The WebKit reply object
// stays on the main thread; the answer may be produced on any thread, is made
// into text on the page channels' writer thread and hops to the main thread
// finished; a text over LARGE_TEXT is kept for the page to fetch, and the page
// is answered with its token. An answer never given is sent as an error when the last copy of the
// reply goes away; a web view that is gone by then is skipped quietly.

#include "shell/page_text_threads.hpp"
#include "shell/page_transfers.hpp"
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
    OnceReply(std::unique_ptr<PageReply> reply, std::string text_if_dropped, std::shared_ptr<PageTransfers> transfers);
    ~OnceReply();

    /// Sends the text once, after what was handed to `writer` before it; later calls do nothing. Any thread.
    void send(const boost::asio::any_io_executor& writer, std::string text);
    /// Sends once the text `make` gives, made on `writer`, so that neither the calling thread nor the
    /// main thread makes it: the caller only hands over what `make` holds. Any thread.
    void send_made(const boost::asio::any_io_executor& writer, std::function<std::string()> make);

private:
    std::unique_ptr<PageReply> m_reply;
    std::string m_dropped;
    std::shared_ptr<PageTransfers> m_transfers;
    std::atomic<bool> m_used{false};
};

/// A Reply for the `invoke` channel over a page reply, its answers made on the writer of `threads`.
Reply make_invoke_reply(std::unique_ptr<PageReply> reply, std::shared_ptr<PageTextThreads> threads,
                        std::shared_ptr<PageTransfers> transfers);

} // namespace zornes::shell
