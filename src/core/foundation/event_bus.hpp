#pragma once
// Core events ("quelt:model-routing-changed", "runs.live", ...): delivered to
// core subscribers and, through a catch-all subscriber, pushed to the page.
// Core thread only.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace zornes::core {

class EventBus {
public:
    using Listener = std::function<void(const std::string& event, const Json& data)>;
    using Unsubscribe = std::function<void()>;

    /// Listens to one event, or to every event when `event` is empty.
    Unsubscribe subscribe(std::string event, Listener listener);

    /// Calls every listener of the event; a failing listener is logged and skipped.
    void emit(const std::string& event, const Json& data);

private:
    struct Entry {
        std::string event;
        Listener listener;
    };
    std::map<uint64_t, Entry> m_listeners;
    uint64_t m_nextId = 1;
};

} // namespace zornes::core
