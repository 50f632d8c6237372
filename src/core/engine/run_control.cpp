/*
 * Keeps pause flags and numbered steering directives per run id and tells listeners when they
 * change. Changes go through one map entry per run and end in notify, while the queries treat an
 * unknown run as unpaused and without directives. A waiting run is not woken by listeners; it
 * polls the flag through waitWhilePaused.
 */
#include "core/engine/run_control.hpp"

#include "core/engine/run_clock.hpp"
#include "core/foundation/js/js_text.hpp"

namespace zornes::engine {

// Creates the entry if needed, so a run can be paused before anything else is known about it.
void RunControl::pause(const std::string& runId)
{
    auto& entry = m_runs[runId];
    if (entry.paused)
        return;
    entry.paused = true;
    notify();
}

void RunControl::resume(const std::string& runId)
{
    auto it = m_runs.find(runId);
    if (it == m_runs.end() || !it->second.paused)
        return;
    it->second.paused = false;
    notify();
}

bool RunControl::togglePause(const std::string& runId)
{
    if (isPaused(runId))
        resume(runId);
    else
        pause(runId);
    return isPaused(runId);
}

bool RunControl::isPaused(const std::string& runId) const
{
    auto it = m_runs.find(runId);
    return it != m_runs.end() && it->second.paused;
}

// Only the directive just before counts as a repeat: "a", "a", "b", "a" stores a, b, a as versions
// 1, 2, 3.
void RunControl::injectDirective(const std::string& runId, const std::string& text)
{
    std::string trimmed = js::jsTrim(text);
    if (trimmed.empty())
        return;
    auto& entry = m_runs[runId];
    if (!entry.directives.empty() && entry.directives.back().text == trimmed)
        return;
    entry.counter += 1;
    entry.directives.push_back(Directive{trimmed, entry.counter});
    notify();
}

std::vector<Directive> RunControl::getDirectives(const std::string& runId) const
{
    auto it = m_runs.find(runId);
    return it == m_runs.end() ? std::vector<Directive>{} : it->second.directives;
}

int64_t RunControl::directiveVersion(const std::string& runId) const
{
    auto it = m_runs.find(runId);
    return it == m_runs.end() ? 0 : it->second.counter;
}

bool RunControl::hasDirectives(const std::string& runId) const
{
    auto it = m_runs.find(runId);
    return it != m_runs.end() && !it->second.directives.empty();
}

void RunControl::clear(const std::string& runId)
{
    auto it = m_runs.find(runId);
    if (it == m_runs.end())
        return;
    // Read before the erase, which invalidates the iterator. Forgetting the counter makes the
    // run's next directive version 1 again.
    bool removed = it->second.paused || !it->second.directives.empty() || it->second.counter > 0;
    m_runs.erase(it);
    if (removed)
        notify();
}

void RunControl::reset()
{
    m_runs.clear();
    notify();
}

// A resume takes effect at the next poll, so up to one interval late. Returning does not tell the
// caller whether the run was resumed or cancelled.
boost::asio::awaitable<void> RunControl::waitWhilePaused(std::string runId, CancelSignal signal,
    std::chrono::milliseconds poll)
{
    while (isPaused(runId)) {
        bool slept = co_await cancellableSleep(poll, signal);
        if (!slept)
            co_return;
    }
}

std::function<void()> RunControl::subscribe(Listener listener)
{
    return m_listeners.subscribe(std::move(listener));
}

Json RunControl::snapshot(const std::string& runId) const
{
    Json directives = Json::array();
    for (const auto& d : getDirectives(runId))
        directives.push_back(Json{{"text", d.text}, {"version", d.version}});
    return Json{{"paused", isPaused(runId)}, {"directives", directives}, {"version", directiveVersion(runId)}};
}

void RunControl::notify()
{
    m_listeners.notify();
}

} // namespace zornes::engine
