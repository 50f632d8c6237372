#pragma once
// Core events ("quelt:model-routing-changed", "runs.live", ...): delivered to
// core subscribers and, through a catch-all subscriber, pushed to the page.
// A shared subscriber is handed the data as one immutable value it may keep
// and read on another thread (the page's copy is written out there); an event
// emitted from a temporary reaches it without a copy. Core thread only.

#include "core/foundation/json.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zornes::core {

class EventBus {
public:
    using Listener = std::function<void(const std::string& event, const Json& data)>;
    using SharedListener = std::function<void(const std::string& event, std::shared_ptr<const Json> data)>;
    using Unsubscribe = std::function<void()>;

    /// Listens to one event, or to every event when `event` is empty.
    Unsubscribe subscribe(std::string event, Listener listener);
    /// Listens to every event, given the data as a shared value that nothing changes afterwards.
    Unsubscribe subscribeShared(SharedListener listener);

    /// Calls every listener of the event; a failing listener is logged and skipped. A shared
    /// listener gets a copy of `data`.
    void emit(const std::string& event, const Json& data);
    /// The same for a temporary, which becomes the shared value itself.
    void emit(const std::string& event, Json&& data);

private:
    struct Entry {
        std::string event;
        Listener listener;
    };
    void deliver(const std::string& event, const Json& data, const std::shared_ptr<const Json>& shared);

    std::map<uint64_t, Entry> m_listeners;
    std::map<uint64_t, SharedListener> m_sharedListeners;
    uint64_t m_nextId = 1;
};

} // namespace zornes::core
