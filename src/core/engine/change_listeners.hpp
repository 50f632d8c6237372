#pragma once
// ChangeListeners: the listeners of one object's changes (the scheduler, the
// run settings, run control), called without arguments, kept on a core event
// bus of their own. A throwing listener is logged under its owner's prefix and
// the others still run. Core thread only.

#include "core/foundation/event_bus.hpp"

#include <functional>
#include <string>

namespace zornes::engine {

class ChangeListeners {
public:
    using Listener = std::function<void()>;
    enum class Initial { Wait, CallNow };

    explicit ChangeListeners(std::string logPrefix) : m_logPrefix(std::move(logPrefix)) {}

    /// Adds a listener (called once at once with Initial::CallNow); returns the unsubscribe function.
    std::function<void()> subscribe(Listener listener, Initial initial = Initial::Wait);
    /// Calls every listener.
    void notify();

private:
    std::string m_logPrefix;
    core::EventBus m_bus;
};

} // namespace zornes::engine
