/*
 * Reloads a web view after its web process ends unexpectedly, within a budget. The termination
 * signal asks the budget and schedules an idle callback, and that callback does the reload. The
 * pending source id links the two steps: while it is set, further terminations are ignored.
 */
#include "shell/page_recovery.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::shell {

bool ReloadBudget::take(gint64 now_us)
{
    // Times are added in rising order, so the oldest is in front. With reloads at 0, 1 and 2
    // minutes, a request at 5 is refused and not recorded; at 10 the first has expired and the
    // request is granted.
    while (!m_taken.empty() && now_us - m_taken.front() >= WINDOW_US)
        m_taken.pop_front();
    if (m_taken.size() >= static_cast<std::size_t>(MOST))
        return false;
    m_taken.push_back(now_us);
    return true;
}

PageRecovery::PageRecovery(WebKitWebView* view)
{
    g_weak_ref_init(&m_view, view);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

PageRecovery::~PageRecovery()
{
    // The idle source and the signal both hold a bare pointer to this object, so both must go
    // before it does.
    if (m_reload_source)
        g_source_remove(m_reload_source);
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&m_view))) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_unref(view);
    }
    g_weak_ref_clear(&m_view);
}

void PageRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    // We end the web process ourselves only when the view goes.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    auto* recovery = static_cast<PageRecovery*>(self);
    if (recovery->m_reload_source)
        return;
    if (!recovery->m_budget.take(g_get_monotonic_time())) {
        // Three reloads were granted, so the refused one is the fourth crash, hence the added one.
        log::error("[shell]", "the page crashed {} times within {} minutes; it is not loaded again",
                   ReloadBudget::MOST + 1, ReloadBudget::WINDOW_US / (60 * G_USEC_PER_SEC));
        return;
    }
    log::warn("[shell]", "loading the page again in a new web process");
    // Not from within the signal: WebKit is still tearing the old process down.
    recovery->m_reload_source = g_idle_add(reload_soon, recovery);
}

gboolean PageRecovery::reload_soon(gpointer self)
{
    auto* recovery = static_cast<PageRecovery*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is cleared; the destructor would
    // otherwise remove an id that no longer exists.
    recovery->m_reload_source = 0;
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&recovery->m_view))) {
        webkit_web_view_reload(view);
        g_object_unref(view);
    }
    return G_SOURCE_REMOVE;
}

} // namespace zornes::shell
