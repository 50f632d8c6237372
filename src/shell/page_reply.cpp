/*
 * Delivers one answer to one page message, whichever thread it comes from. PageReply wraps the
 * WebKit objects and is used on the main thread; OnceReply guards it so that the first answer wins
 * and a forgotten call still gets one. The text is made on the writer thread, then the reply moves
 * to the main thread, where it is sent and destroyed.
 */
#include "shell/page_reply.hpp"

#include "core/foundation/logger.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_message.hpp"

#include <boost/asio/post.hpp>

#include <exception>

namespace zornes::shell {

// The reply and the context are referenced because the answer outlives the signal handler that
// received them.
PageReply::PageReply(WebKitScriptMessageReply* reply, JSCContext* context, WebKitWebView* view)
    : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context)))
{
    g_weak_ref_init(&m_view, view);
}

PageReply::~PageReply()
{
    g_weak_ref_clear(&m_view);
    webkit_script_message_reply_unref(m_reply);
    g_object_unref(m_context);
}

void PageReply::send(const std::string& text)
{
    if (m_sent)
        return;
    m_sent = true;
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view));
    // With the view gone there is no page to answer, so the reply is released without a value.
    if (!view)
        return;
    JSCValue* value = jsc_value_new_string(m_context, text.c_str());
    webkit_script_message_reply_return_value(m_reply, value);
    g_object_unref(value);
    g_object_unref(view);
}

OnceReply::OnceReply(std::unique_ptr<PageReply> reply, std::string text_if_dropped,
                     std::shared_ptr<PageTransfers> transfers)
    : m_reply(std::move(reply)), m_dropped(std::move(text_if_dropped)), m_transfers(std::move(transfers))
{
}

OnceReply::~OnceReply()
{
    // The atomic exchange lets one caller through, so this fallback and a send cannot both use the
    // reply.
    if (m_used.exchange(true))
        return;
    // Nobody answered: answer for them, and release the WebKit objects on the main thread.
    auto* reply = m_reply.release();
    run_on_main([reply, text = std::move(m_dropped)] {
        reply->send(text);
        delete reply;
    });
}

void OnceReply::send(const boost::asio::any_io_executor& writer, std::string text)
{
    send_made(writer, [text = std::move(text)]() mutable { return std::move(text); });
}

void OnceReply::send_made(const boost::asio::any_io_executor& writer, std::function<std::string()> make)
{
    // A later answer is dropped without its text being made.
    if (m_used.exchange(true))
        return;
    // The task takes the reply and the fallback text with it and does not refer to this object,
    // which may be destroyed before the writer gets to it.
    boost::asio::post(writer, [reply = m_reply.release(), make = std::move(make), dropped = std::move(m_dropped),
                               transfers = m_transfers] {
        std::string text;
        try {
            text = make();
        } catch (const std::exception& e) {
            log::error("[shell]", "making a page answer failed: {}", e.what());
            text = dropped;
        }
        // Made into a JavaScript string, a large text would hold the window's thread: the page fetches it.
        if (text.size() > LARGE_TEXT)
            text = large_envelope(transfers->fetches.keep(std::move(text)));
        run_on_main([reply, text = std::move(text)] {
            // Owned from here, so the WebKit references are released on the main thread even if
            // sending throws.
            std::unique_ptr<PageReply> owned(reply);
            owned->send(text);
        });
    });
}

Reply make_invoke_reply(std::unique_ptr<PageReply> reply, std::shared_ptr<PageTextThreads> threads,
                        std::shared_ptr<PageTransfers> transfers)
{
    auto once = std::make_shared<OnceReply>(std::move(reply),
                                            invoke_answer(error_text("the command ended without an answer")),
                                            std::move(transfers));
    // Copies of the returned function share one OnceReply. When the last copy goes without having
    // been called, its destructor sends the fallback.
    return [once, threads = std::move(threads)](zornes::Result<nlohmann::json> result) {
        once->send_made(threads->writer(), [result = std::move(result)] { return invoke_answer(result); });
    };
}

} // namespace zornes::shell
