#include "shell/main_loop_watchdog.hpp"

#include "core/foundation/slice_watchdog.hpp"
#include "shell/main_thread.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <array>

namespace zornes::shell {

namespace {

namespace watchdog = core::watchdog;

GPollFunc g_poll_before = nullptr;

gint timed_poll(GPollFD* fds, guint count, gint timeout)
{
    watchdog::endSlice("main");
    gint ready = g_poll_before(fds, count, timeout);
    watchdog::beginSlice();
    return ready;
}

struct Kind {
    const char* name;
    GSourceFuncs* funcs;
    decltype(GSourceFuncs::dispatch) dispatch = nullptr;
};

std::array<Kind, 5> g_kinds = {{{"idle", &g_idle_funcs},
                                {"timeout", &g_timeout_funcs},
                                {"io", &g_io_watch_funcs},
                                {"fd", &g_unix_fd_source_funcs},
                                {"child", &g_child_watch_funcs}}};

template <std::size_t I>
gboolean timed_dispatch(GSource* source, GSourceFunc callback, gpointer data)
{
    const Kind& kind = g_kinds[I];
    // Other threads' contexts dispatch these kinds too; only the main thread's slices are timed.
    if (!on_main_thread())
        return kind.dispatch(source, callback, data);
    const char* name = g_source_get_name(source);
    watchdog::SliceLabel named(kind.name, name ? name : "(unnamed)");
    return kind.dispatch(source, callback, data);
}

template <std::size_t... I>
void wrap_dispatch(std::index_sequence<I...>)
{
    ((g_kinds[I].dispatch = g_kinds[I].funcs->dispatch, g_kinds[I].funcs->dispatch = timed_dispatch<I>), ...);
}

} // namespace

void install_main_loop_watchdog()
{
    if (!watchdog::enabled() || g_poll_before)
        return;
    wrap_dispatch(std::make_index_sequence<g_kinds.size()>());
    GMainContext* context = g_main_context_default();
    g_poll_before = g_main_context_get_poll_func(context);
    g_main_context_set_poll_func(context, timed_poll);
    watchdog::beginSlice();
}

} // namespace zornes::shell
