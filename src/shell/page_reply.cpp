#include "shell/page_reply.hpp"

#include "shell/main_thread.hpp"
#include "shell/page_message.hpp"

namespace zornes::shell {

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
    if (!view)
        return;
    JSCValue* value = jsc_value_new_string(m_context, text.c_str());
    webkit_script_message_reply_return_value(m_reply, value);
    g_object_unref(value);
    g_object_unref(view);
}

OnceReply::OnceReply(std::unique_ptr<PageReply> reply, std::string text_if_dropped)
    : m_reply(std::move(reply)), m_dropped(std::move(text_if_dropped))
{
}

OnceReply::~OnceReply()
{
    if (m_used.exchange(true))
        return;
    // Nobody answered: answer for them, and release the WebKit objects on the main thread.
    auto* reply = m_reply.release();
    run_on_main([reply, text = std::move(m_dropped)] {
        reply->send(text);
        delete reply;
    });
}

void OnceReply::send(std::string text)
{
    send_made([text = std::move(text)]() mutable { return std::move(text); });
}

void OnceReply::send_made(std::function<std::string()> make)
{
    if (m_used.exchange(true))
        return;
    auto* reply = m_reply.release();
    run_on_main([reply, make = std::move(make)] {
        std::unique_ptr<PageReply> owned(reply);
        owned->send(make());
    });
}

Reply make_invoke_reply(std::unique_ptr<PageReply> reply)
{
    auto once = std::make_shared<OnceReply>(std::move(reply),
                                            invoke_answer(error_text("the command ended without an answer")));
    return [once](zornes::Result<nlohmann::json> result) { once->send(invoke_answer(result)); };
}

} // namespace zornes::shell
