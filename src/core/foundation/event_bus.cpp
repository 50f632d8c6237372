/*
 * Delivers events synchronously on the emitting thread, first to the plain listeners that match,
 * then to the shared ones. Each group runs in subscription order, since its map is keyed by a
 * growing id. Both emit overloads build a shared value only if a shared listener exists; otherwise
 * the plain listeners read the caller's data directly.
 */
#include "core/foundation/event_bus.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"

#include <vector>

namespace zornes::core {

EventBus::Unsubscribe EventBus::subscribe(std::string event, Listener listener)
{
    uint64_t id = m_nextId++;
    m_listeners.emplace(id, Entry{std::move(event), std::move(listener)});
    // Calling this twice is harmless, as erasing a missing id does nothing, but it holds a bare
    // pointer to the bus and must not be called after the bus is gone.
    return [this, id] { m_listeners.erase(id); };
}

EventBus::Unsubscribe EventBus::subscribeShared(SharedListener listener)
{
    uint64_t id = m_nextId++;
    m_sharedListeners.emplace(id, std::move(listener));
    return [this, id] { m_sharedListeners.erase(id); };
}

void EventBus::emit(const std::string& event, const Json& data)
{
    if (m_sharedListeners.empty()) {
        deliver(event, data, nullptr);
        return;
    }
    auto shared = std::make_shared<const Json>(data);
    deliver(event, *shared, shared);
}

void EventBus::emit(const std::string& event, Json&& data)
{
    if (m_sharedListeners.empty()) {
        deliver(event, data, nullptr);
        return;
    }
    auto shared = std::make_shared<const Json>(std::move(data));
    // `data` has been moved from, so plain listeners must read the shared value too.
    deliver(event, *shared, shared);
}

// A listener removed during delivery still gets this event, and one added meanwhile first hears
// the next.
void EventBus::deliver(const std::string& event, const Json& data, const std::shared_ptr<const Json>& shared)
{
    // Copy first: a listener may subscribe or unsubscribe while we deliver.
    std::vector<Listener> targets;
    for (const auto& [_, entry] : m_listeners)
        if (entry.event.empty() || entry.event == event)
            targets.push_back(entry.listener);
    std::vector<SharedListener> sharedTargets;
    if (shared)
        for (const auto& [_, listener] : m_sharedListeners)
            sharedTargets.push_back(listener);
    watchdog::SliceLabel named("event", event);
    for (const auto& listener : targets) {
        // Each call has its own try, so one failure does not keep the event from later listeners.
        try {
            listener(event, data);
        } catch (const std::exception& e) {
            log::warn("[core]", "listener of {} failed: {}", event, e.what());
        }
    }
    for (const auto& listener : sharedTargets) {
        try {
            listener(event, shared);
        } catch (const std::exception& e) {
            log::warn("[core]", "listener of {} failed: {}", event, e.what());
        }
    }
}

} // namespace zornes::core
