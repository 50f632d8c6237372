/*
 * Carries messages between the web page and the native side, in both directions. An incoming
 * message is checked for its sending page and copied out on the main thread, then parsed and
 * checked for the secret on the reader thread, and from there goes to the router on the main
 * thread or to the core. Answers and pushed events are written out on the writer thread and return
 * to the main thread for WebKit. Both directions share the transfer store, where a long text waits
 * while a short message stands in for it. The answer object is made before the first check, so a
 * refusal travels the same path as a result.
 */
#include "shell/page_channels.hpp"

#include "core/foundation/js/json_script.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"
#include "shell/main_thread.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_message.hpp"
#include "shell/page_reply.hpp"

#include <boost/asio/post.hpp>

#include <exception>
#include <memory>

namespace zornes::shell {

// Handed to a signal handler as its user data, one for each connection made in attach. The closure
// owns it and free_sender ends it. The view is held weakly, so a connected handler does not keep a
// closed view alive.
struct PageChannels::Sender {
    PageChannels* channels;
    GWeakRef view;
};

namespace {

/// True when the sending view shows one of the app's own pages.
bool from_app_document(WebKitWebView* view)
{
    // A view that is already gone, or has no address yet, counts as foreign and its message is
    // refused.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && is_app_document_uri(uri);
}

/// The UTF-8 text of a message, taken out of the page's value as it is (not copied again).
struct MessageText {
    // JavaScriptCore hands out a string the caller must release with g_free, hence the deleter.
    std::unique_ptr<char, decltype(&g_free)> text{nullptr, g_free};

    std::string_view view() const { return text ? std::string_view(text.get()) : std::string_view(); }
};

// A value that is not a string gives an empty text. That is not an error here: the reader thread
// finds that it is not JSON and answers with that.
MessageText message_text(JSCValue* value)
{
    MessageText out;
    if (jsc_value_is_string(value))
        out.text.reset(jsc_value_to_string(value));
    return out;
}

} // namespace

PageChannels::PageChannels(std::string secret, CommandRouter& router, core::CoreRuntime& core,
                           std::shared_ptr<PageTextThreads> threads, std::shared_ptr<PageTransfers> transfers)
    : m_secret(std::move(secret)), m_router(router), m_core(core), m_threads(std::move(threads)),
      m_transfers(std::move(transfers))
{
    // A GWeakRef must be initialised before its first use, even when it points at nothing yet,
    // because set_event_view and the destructor both expect a valid one.
    g_weak_ref_init(&m_event_view, nullptr);
    // The sweep comes round at a quarter of the bound, so a stale text does not wait a whole
    // further bound before it is dropped. It gets the bare store pointer, which stays valid
    // because the destructor removes the timer while m_transfers still exists.
    m_sweep = g_timeout_add_seconds(
        static_cast<guint>(TRANSFER_BOUND.count() / 4),
        +[](gpointer transfers) -> gboolean {
            static_cast<PageTransfers*>(transfers)->fetches.drop_stale();
            static_cast<PageTransfers*>(transfers)->uploads.drop_stale();
            return G_SOURCE_CONTINUE;
        },
        m_transfers.get());
}

PageChannels::~PageChannels()
{
    g_source_remove(m_sweep);
    // The reader is drained first because its tasks can still post refusals to the writer. In the
    // other order, the writer could receive new work after its own drain.
    drain(m_threads->reader());
    drain(m_threads->writer());
    g_weak_ref_clear(&m_event_view);
}

void PageChannels::attach(WebKitUserContentManager* manager, WebKitWebView* view)
{
    struct Handler {
        const char* name;
        const char* signal;
        GCallback callback;
    };
    // The part after "::" in the signal must equal the registered name, since WebKit emits the
    // signal with that name as its detail.
    const Handler handlers[] = {
        {"invoke", "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke)},
        {"core", "script-message-with-reply-received::core", G_CALLBACK(on_core)},
    };
    for (const auto& handler : handlers) {
        // The connection is made before the name is registered, so no message can arrive while
        // nobody listens. The weak reference is initialised in place on the heap and must not be
        // moved afterwards, because GLib tracks its address.
        auto* sender = new Sender{this, {}};
        g_weak_ref_init(&sender->view, view);
        g_signal_connect_data(manager, handler.signal, handler.callback, sender, free_sender, GConnectFlags{});
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.name, nullptr))
            log::error("[shell]", "could not register the {} message handler", handler.name);
    }
}

void PageChannels::free_sender(gpointer data, GClosure*)
{
    auto* sender = static_cast<Sender*>(data);
    // GLib still knows the address of the weak reference, so it is cleared before the memory is
    // freed.
    g_weak_ref_clear(&sender->view);
    delete sender;
}

gboolean PageChannels::on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* sender = static_cast<Sender*>(data);
    core::watchdog::SliceLabel named("page", "invoke");
    // An exception must not pass through GLib's C frames, so it ends here.
    try {
        sender->channels->handle_invoke(*sender, value, reply);
    } catch (const std::exception& e) {
        log::error("[shell]", "invoke message failed: {}", e.what());
    }
    // TRUE tells WebKit that the reply is taken care of, although the answer usually comes later
    // from another thread's work.
    return TRUE;
}

gboolean PageChannels::on_core(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* sender = static_cast<Sender*>(data);
    core::watchdog::SliceLabel named("page", "core");
    try {
        sender->channels->handle_core(*sender, value, reply);
    } catch (const std::exception& e) {
        log::error("[shell]", "core message failed: {}", e.what());
    }
    return TRUE;
}

void PageChannels::handle_invoke(Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply)
{
    // The weak reference yields a strong one or null. It is given back as soon as the address is
    // checked, since the reply keeps its own weak reference to the view.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&sender.view));
    auto page_reply = std::make_unique<PageReply>(reply, jsc_value_get_context(value), view);
    bool trusted = from_app_document(view);
    if (view)
        g_object_unref(view);
    Reply answer = make_invoke_reply(std::move(page_reply), m_threads, m_transfers);
    if (!trusted) {
        log::warn("[shell]", "refused an invoke message: not an app document");
        answer(error_text(REFUSED));
        return;
    }
    // The text is taken out while the task is being built, still on the main thread, because the
    // JavaScript value must not be touched from the reader. If routing throws, the unanswered
    // reply is destroyed with the task, and that sends its fallback text.
    boost::asio::post(m_threads->reader(), [this, answer = std::move(answer), text = message_text(value)]() mutable {
        try {
            route_invoke(std::move(answer), text.view());
        } catch (const std::exception& e) {
            log::error("[shell]", "invoke message failed: {}", e.what());
        }
    });
}

void PageChannels::route_invoke(Reply answer, std::string_view text)
{
    // Declared here because `text` may point into it after take_upload; it must live until the
    // message is parsed. The parsed message owns its strings, so nothing refers to the text
    // afterwards.
    std::shared_ptr<const std::string> uploaded;
    if (!take_upload(text, uploaded)) {
        answer(error_text(REFUSED));
        return;
    }
    auto message = read_invoke_message(text, m_secret);
    if (!message) {
        log::warn("[shell]", "refused an invoke message: {}", message.error().message);
        answer(error_text(refusal_text(message.error())));
        return;
    }
    // Commands and facilities live on the main thread.
    run_on_main([this, message = std::move(*message), answer = std::move(answer)]() mutable {
        m_router.route(message.cmd, std::move(message.args), std::move(answer));
    });
}

void PageChannels::handle_core(Sender& sender, JSCValue* value, WebKitScriptMessageReply* reply)
{
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&sender.view));
    // The fallback is prepared in the core channel's own shape, an error object with a code and a
    // message, where the invoke channel uses a plain string.
    auto once = std::make_shared<OnceReply>(std::make_unique<PageReply>(reply, jsc_value_get_context(value), view),
                                            core_answer(makeError("internal", "the core method ended without an answer")),
                                            m_transfers);
    bool trusted = from_app_document(view);
    if (view)
        g_object_unref(view);
    if (!trusted) {
        log::warn("[shell]", "refused a core message: not an app document");
        once->send(m_threads->writer(), core_answer(makeError(REFUSED, REFUSED)));
        return;
    }
    boost::asio::post(m_threads->reader(), [this, once = std::move(once), text = message_text(value)]() mutable {
        try {
            call_core(std::move(once), text.view());
        } catch (const std::exception& e) {
            log::error("[shell]", "core message failed: {}", e.what());
        }
    });
}

// Runs on the reader thread and answers refusals itself. The order matters: an upload is first put
// in place of its token message, and the full text then has to pass the secret check again on its
// own account.
void PageChannels::call_core(std::shared_ptr<OnceReply> once, std::string_view text)
{
    std::shared_ptr<const std::string> uploaded;
    if (!take_upload(text, uploaded)) {
        once->send(m_threads->writer(), core_answer(makeError(REFUSED, REFUSED)));
        return;
    }
    auto message = read_core_message(text, m_secret);
    if (!message) {
        log::warn("[shell]", "refused a core message: {}", message.error().message);
        const zornes::Error& refusal = message.error();
        once->send(m_threads->writer(), core_answer(makeError(refusal.code, refusal_text(refusal))));
        return;
    }
    // The core only hands the value over; its text is made on the writer thread.
    m_core.invoke(std::move(message->method), std::move(message->params),
                  [once = std::move(once), threads = m_threads](Result<Json> result) {
                      // The callback holds the thread pair and the reply, not this object, so the
                      // core may answer after the channels are destroyed. Making the text later
                      // also keeps the core's thread free of the dump.
                      once->send_made(threads->writer(), [result = std::move(result)] { return core_answer(result); });
                  });
}

// Returns true with `text` untouched for an ordinary message. For a token message it takes the
// chunks out of the store, so the same token does not work twice.
bool PageChannels::take_upload(std::string_view& text, std::shared_ptr<const std::string>& uploaded)
{
    auto token = upload_token(text, m_secret);
    if (!token)
        return true;
    auto chunks = m_transfers->uploads.take(*token);
    if (!chunks) {
        log::warn("[shell]", "refused a message: it names an upload that is not kept (unknown, taken or dropped)");
        return false;
    }
    auto joined = std::make_shared<std::string>();
    // The sizes are added up first so that the join allocates once: chunks of 3 and 5 bytes
    // reserve 8.
    std::size_t size = 0;
    for (const auto& chunk : *chunks)
        size += chunk.size();
    joined->reserve(size);
    for (const auto& chunk : *chunks)
        joined->append(chunk);
    uploaded = std::move(joined);
    // The view now points into the shared string, so the caller has to hold `uploaded` for as long
    // as it reads `text`.
    text = *uploaded;
    return true;
}

void PageChannels::page_gone()
{
    // Texts kept for the old page are dropped before the core is told, as the page that would have
    // fetched them no longer exists.
    m_transfers->clear();
    // The same word as a page that stops answering: it attaches with no services.
    zornes::Json params{{"services", zornes::Json::array()}};
    m_core.invoke("pageServices.attach", std::move(params), [](Result<Json> answer) {
        if (!answer)
            log::warn("[shell]", "telling the core that the page is gone failed: {}", answer.error().message);
    });
}

void PageChannels::set_event_view(WebKitWebView* view)
{
    g_weak_ref_set(&m_event_view, view);
}

void PageChannels::push_event(const std::string& event, const nlohmann::json& data)
{
    // The data is copied into the message on the calling thread, so the caller may change its own
    // afterwards. Bytes that are not UTF-8 are replaced during the dump, which would otherwise
    // throw on the writer thread.
    boost::asio::post(m_threads->writer(), [this, message = nlohmann::json{{"event", event}, {"data", data}}] {
        push_text(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
}

void PageChannels::push_event(const std::string& event, const zornes::Json& data)
{
    // Makes the one copy that lets the caller keep changing its data while the writer thread
    // reads.
    push_event(event, std::make_shared<const zornes::Json>(data));
}

void PageChannels::push_event(const std::string& event, std::shared_ptr<const zornes::Json> data)
{
    // Only the pointer is shared with the writer thread, so the value must stay unchanged until
    // the text is made.
    boost::asio::post(m_threads->writer(), [this, event, data = std::move(data)] {
        // {"event", "data"} as one object would write it, without copying the data into one.
        push_text("{\"event\":" + zornes::dumpJson(zornes::Json(event)) + ",\"data\":" + zornes::dumpJson(*data) + "}");
    });
}

void PageChannels::push_text(std::string event_json)
{
    // Copied into a script and handed over, a large event would hold the window's thread: the page fetches it.
    if (event_json.size() > LARGE_TEXT)
        event_json = large_envelope(m_transfers->fetches.keep(std::move(event_json)));
    // The typeof test makes an event for a page that has not defined the function do nothing
    // instead of raising a script error.
    constexpr std::string_view OPENING = "if (typeof window.__zornesDispatch === 'function') window.__zornesDispatch(";
    constexpr std::string_view CLOSING = ");";
    std::string script;
    script.reserve(OPENING.size() + event_json.size() + CLOSING.size());
    script.append(OPENING);
    js::appendJsonAsScript(script, event_json);
    script.append(CLOSING);
    run_on_main([this, script = std::move(script)] {
        // The view is looked up on the main thread at the last moment, so an event made before the
        // window closed is simply dropped.
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&m_event_view));
        if (!view)
            return;
        // A view not yet loading has no page to tell, and a script would start a web process for a blank one.
        if (webkit_web_view_get_uri(view))
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        g_object_unref(view);
    });
}

} // namespace zornes::shell
