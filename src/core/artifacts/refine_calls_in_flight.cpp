/*
 * Maps call ids to cancel signals, with an entry's constructor and destructor adding and removing
 * its own signal.
 */
#include "core/artifacts/refine_calls_in_flight.hpp"

namespace zornes::artifacts {

RefineCallsInFlight::Entry::Entry(RefineCallsInFlight& calls, std::string callId)
    : m_calls(calls), m_callId(std::move(callId)), m_signal(CancelSource::create())
{
    // Must precede the insert, or the new call would cancel itself.
    m_calls.cancel(m_callId);
    m_calls.m_running[m_callId] = m_signal;
}

RefineCallsInFlight::Entry::~Entry()
{
    // A later call under the same id owns the entry now.
    auto found = m_calls.m_running.find(m_callId);
    if (found != m_calls.m_running.end() && found->second == m_signal)
        m_calls.m_running.erase(found);
}

bool RefineCallsInFlight::cancel(const std::string& callId)
{
    auto found = m_running.find(callId);
    if (found == m_running.end())
        return false;
    // Copied because the erase destroys the map's signal; the id is already free when cancellation
    // runs.
    CancelSignal signal = found->second;
    m_running.erase(found);
    signal->cancel("Cancelled");
    return true;
}

} // namespace zornes::artifacts
