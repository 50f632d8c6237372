#pragma once
// The fake provider's answers by task, told apart by the task's title in the
// request: the first `answering` tasks to ask are answered (at once, or after
// the wait set for the task), every other task hangs (until its run is
// cancelled); a task put on hold hangs from then on, a retry of it too. A
// gated task's next request waits until the gate opens. Requests of no task
// (planning, merges, mining) are answered at once. Thread-safe.

#include "fakes/fake_provider.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zornes::runs::testing {

class TaskAnswers {
public:
    explicit TaskAnswers(std::size_t answering) : m_answering(answering) {}

    /// Answers the fake's requests from now on; this must outlive the requests it answers.
    void install(fakes::FakeProvider& fake);
    void answerAfter(const std::string& title, std::chrono::milliseconds wait);
    void hold(const std::string& title);
    /// The task's next request waits until `open`; with `fails`, that request and every later one of the
    /// task is then refused with a 400 (until the task is gated again), else they are answered.
    void gate(const std::string& title, bool fails = false);
    void open(const std::string& title);

private:
    struct Gate {
        std::shared_ptr<std::atomic<bool>> opened;
        bool fails = false;
        bool taken = false;
    };
    std::mutex m_lock;
    std::size_t m_answering;
    std::vector<std::string> m_answered;
    std::set<std::string> m_held;
    std::map<std::string, std::chrono::milliseconds> m_waits;
    std::map<std::string, Gate> m_gates;
};

/// Waits (at most ten seconds) until the fake has seen, after its first `seen` requests, one of the task titled so.
bool awaitTaskRequest(const fakes::FakeProvider& fake, std::size_t seen, const std::string& title);

} // namespace zornes::runs::testing
