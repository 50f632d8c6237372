#include "core/foundation/event_bus.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/slice_watchdog.hpp"

#include <vector>

namespace zornes::core {

EventBus::Unsubscribe EventBus::subscribe(std::string event, Listener listener)
{
    uint64_t id = m_nextId++;
    m_listeners.emplace(id, Entry{std::move(event), std::move(listener)});
    return [this, id] { m_listeners.erase(id); };
}

void EventBus::emit(const std::string& event, const Json& data)
{
    // Copy first: a listener may subscribe or unsubscribe while we deliver.
    std::vector<Listener> targets;
    for (const auto& [_, entry] : m_listeners)
        if (entry.event.empty() || entry.event == event)
            targets.push_back(entry.listener);
    watchdog::SliceLabel named("event", event);
    for (const auto& listener : targets) {
        try {
            listener(event, data);
        } catch (const std::exception& e) {
            log::warn("[core]", "listener of {} failed: {}", event, e.what());
        }
    }
}

} // namespace zornes::core
