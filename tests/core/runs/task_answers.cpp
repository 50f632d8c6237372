/*
 * Picks the fake provider's reply by reading the task's title out of the request body and looking
 * it up in tables the test fills. One mutex guards the tables, so a test can change them while
 * requests come in. A gate is looked up first and settles the reply alone; without one, holds,
 * free answering places and waits decide. awaitTaskRequest tells a test that a task's request has
 * arrived.
 */
#include "task_answers.hpp"

#include "lifecycle_harness.hpp"

#include <algorithm>
#include <thread>

namespace zornes::runs::testing {

using namespace std::chrono_literals;

void TaskAnswers::install(fakes::FakeProvider& fake)
{
    fake.setResponder([this](const fakes::RecordedRequest& request) {
        const std::string marker = "Title of your task: ";
        const auto at = request.body.find(marker);
        if (at == std::string::npos)
            return slowEcho(request, 0ms);
        // The body is JSON text, where a line break is written as a backslash and "n": "Title of
        // your task: Draft\nBrief" gives "Draft". With no backslash after it, the title runs to
        // the end of the body.
        const std::string title =
            request.body.substr(at + marker.size(), request.body.find('\\', at) - at - marker.size());
        std::lock_guard<std::mutex> guard(m_lock);
        if (auto gated = m_gates.find(title); gated != m_gates.end()) {
            Gate& gate = gated->second;
            fakes::ScriptedResponse response =
                gate.fails ? fakes::ScriptedResponse::json(400, Json{{"error", {{"message", "Refused by the test."}}}})
                           : slowEcho(request, 0ms);
            // Only the first request after gating waits; a later one gets the gate's reply at
            // once. The response holds its own share of the flag, so it still sees the opening
            // after the gate was replaced.
            if (!gate.taken) {
                gate.taken = true;
                response.heldUntil = [opened = gate.opened] { return opened->load(); };
            }
            return response;
        }
        const bool answered = std::find(m_answered.begin(), m_answered.end(), title) != m_answered.end();
        // With two places, tasks A and B take them and C hangs. A retry of A is already listed and
        // takes no second place, and a held task takes none.
        if (!answered && !m_held.contains(title) && m_answered.size() < m_answering)
            m_answered.push_back(title);
        const bool answers =
            !m_held.contains(title) && std::find(m_answered.begin(), m_answered.end(), title) != m_answered.end();
        fakes::ScriptedResponse response = slowEcho(request, answers ? 0ms : 60s);
        if (auto wait = m_waits.find(title); answers && wait != m_waits.end())
            response.statusDelay = wait->second;
        return response;
    });
}

void TaskAnswers::answerAfter(const std::string& title, std::chrono::milliseconds wait)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_waits[title] = wait;
}

void TaskAnswers::hold(const std::string& title)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_held.insert(title);
}

void TaskAnswers::gate(const std::string& title, bool fails)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Gate& gate = m_gates[title];
    // A request still held by the gate before goes (its client may have gone already).
    if (gate.opened)
        gate.opened->store(true);
    // A new flag and a cleared `taken` make the next request wait again.
    gate = Gate{std::make_shared<std::atomic<bool>>(false), fails, false};
}

void TaskAnswers::open(const std::string& title)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Opening a title that was never gated does nothing.
    if (auto gated = m_gates.find(title); gated != m_gates.end())
        gated->second.opened->store(true);
}

bool awaitTaskRequest(const fakes::FakeProvider& fake, std::size_t seen, const std::string& title)
{
    for (int i = 0; i < 1000; ++i) {
        const auto requests = fake.requests();
        // Looks through the whole body, so a request that merely mentions the title counts too.
        for (std::size_t at = seen; at < requests.size(); ++at)
            if (requests[at].body.find(title) != std::string::npos)
                return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace zornes::runs::testing
