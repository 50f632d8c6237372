/*
 * Turns two WebKit signals, a committed load and an ended web process, into one callback that
 * carries a reason. Both handlers get the watch as a bare pointer, so the destructor disconnects
 * them if the view still lives. The view is held weakly and is not kept alive by the watch.
 */
#include "shell/page_watch.hpp"

#include "core/foundation/logger.hpp"

#include <utility>

namespace zornes::shell {

namespace {

const char* termination_reason(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "its web process crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "its web process exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "its web process was ended";
    }
    // Reached only for a reason value the switch does not name.
    return "its web process ended";
}

} // namespace

PageWatch::PageWatch(WebKitWebView* view, std::function<void(const std::string&)> on_gone)
    : m_on_gone(std::move(on_gone))
{
    g_weak_ref_init(&m_view, view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

PageWatch::~PageWatch()
{
    // Yields a strong reference, or null when the view is already gone and its handlers with it;
    // the reference is given back below.
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view))) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_unref(view);
    }
    g_weak_ref_clear(&m_view);
}

void PageWatch::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    // Until a new document commits, the old page still runs and may still answer.
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* watch = static_cast<PageWatch*>(self);
    // The first commit finds false, sets the flag and returns; the second finds true and reports
    // the first document as replaced.
    if (!std::exchange(watch->m_had_document, true))
        return;
    log::info("[shell]", "the page was replaced by another document");
    watch->gone("another document replaced it");
}

void PageWatch::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    const char* why = termination_reason(reason);
    log::warn("[shell]", "the page is gone: {}", why);
    static_cast<PageWatch*>(self)->gone(why);
}

void PageWatch::gone(const std::string& why)
{
    if (!m_on_gone)
        return;
    // The callers are GLib signal handlers, and an exception must not unwind through C code.
    try {
        m_on_gone(why);
    } catch (const std::exception& e) {
        log::error("[shell]", "telling that the page is gone failed: {}", e.what());
    }
}

} // namespace zornes::shell
