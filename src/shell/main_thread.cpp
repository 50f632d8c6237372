#include "shell/main_thread.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"

#include <glib.h>

#include <atomic>
#include <exception>
#include <thread>

namespace zornes::shell {

namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_work(gpointer data)
{
    auto* work = static_cast<std::function<void()>*>(data);
    core::watchdog::SliceLabel named("shell", "run_on_main");
    try {
        (*work)();
    } catch (const std::exception& e) {
        log::error("[shell]", "main-thread task failed: {}", e.what());
    }
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

} // namespace

void mark_main_thread()
{
    g_main_thread = std::this_thread::get_id();
}

bool on_main_thread()
{
    return g_main_thread.load() == std::this_thread::get_id();
}

void run_on_main(std::function<void()> work)
{
    if (on_main_thread()) {
        auto* heap = new std::function<void()>(std::move(work));
        run_work(heap);
        free_work(heap);
        return;
    }
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)), free_work);
}

} // namespace zornes::shell
