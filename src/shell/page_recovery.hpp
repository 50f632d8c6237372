#pragma once
// Loads a web view's page again when its web process ends on its own (a
// crash, the memory limit), so the window does not stay blank until the user
// quits. A page that keeps crashing is left after a few tries. Main thread.

#include <webkit/webkit.h>

#include <deque>

namespace zornes::shell {

/// How many reloads a page may have within a window of time.
class ReloadBudget {
public:
    static constexpr int MOST = 3;
    static constexpr gint64 WINDOW_US = 10 * 60 * G_USEC_PER_SEC;

    /// Whether one more reload may happen at `now_us` (a monotonic time); counts it if so.
    bool take(gint64 now_us);

private:
    std::deque<gint64> m_taken;
};

class PageRecovery {
public:
    explicit PageRecovery(WebKitWebView* view);
    ~PageRecovery();
    PageRecovery(const PageRecovery&) = delete;
    PageRecovery& operator=(const PageRecovery&) = delete;

private:
    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean reload_soon(gpointer self);

    GWeakRef m_view;
    ReloadBudget m_budget;
    guint m_reload_source = 0;
};

} // namespace zornes::shell
