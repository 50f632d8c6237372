#pragma once
// The refine calls in flight, under the call ids the page gives them, so that
// the page can cancel the one it no longer wants and stop paying for it. A
// call's entry lives as long as its `Entry`. Core thread only.

#include "core/foundation/cancel_source.hpp"

#include <string>
#include <unordered_map>

namespace zornes::artifacts {

class RefineCallsInFlight {
public:
    /// One call under its id while it runs, with a fresh signal; a call still running under the
    /// same id is cancelled first. Dropping it removes the id.
    class Entry {
    public:
        Entry(RefineCallsInFlight& calls, std::string callId);
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

        const CancelSignal& signal() const { return m_signal; }

    private:
        RefineCallsInFlight& m_calls;
        std::string m_callId;
        CancelSignal m_signal;
    };

    /// Cancels the call under the id; false when none runs under it.
    bool cancel(const std::string& callId);

private:
    std::unordered_map<std::string, CancelSignal> m_running;
};

} // namespace zornes::artifacts
