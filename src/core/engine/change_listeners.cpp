/*
 * Wraps each listener in a handler that catches whatever it throws and puts it on the bus under
 * one event name, which `notify` emits.
 */
#include "core/engine/change_listeners.hpp"

#include "core/foundation/logger.hpp"

namespace zornes::engine {

namespace {

const std::string CHANGED = "changed";

} // namespace

std::function<void()> ChangeListeners::subscribe(Listener listener, Initial initial)
{
    auto guarded = [prefix = m_logPrefix, listener = std::move(listener)](const std::string&, const Json&) {
        try {
            listener();
        } catch (const std::exception& e) {
            log::warn(prefix, "listener threw: {}", e.what());
        } catch (...) {
            log::warn(prefix, "listener threw");
        }
    };
    // Runs before the subscription, so a `notify` made inside this first call does not reach the
    // new listener.
    if (initial == Initial::CallNow)
        guarded(CHANGED, Json());
    return m_bus.subscribe(CHANGED, std::move(guarded));
}

void ChangeListeners::notify()
{
    m_bus.emit(CHANGED, Json());
}

} // namespace zornes::engine
