#pragma once
// For the tests that drive real web views: runs GTK's main loop until a
// condition holds, within a bound. Main thread.

#include <glib.h>

namespace zornes::shell {

/// Runs the main loop until `holds()` (true) or a bound of 30 seconds passes (false).
template <class Predicate>
bool mainLoopReaches(Predicate holds)
{
    bool expired = false;
    guint timer = g_timeout_add(30'000, [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    while (!holds() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return holds();
}

} // namespace zornes::shell
