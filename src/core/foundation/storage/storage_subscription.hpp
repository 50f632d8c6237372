#pragma once
// `StorageSubscription` holds one listener of `StorageService` (what
// `onArtifactsChanged` or `onRunsChanged` handed back) and stops it when it
// goes, or at `stop`. Movable, not copyable. Core thread only.

#include <functional>
#include <utility>

namespace zornes::storage {

class StorageSubscription {
public:
    StorageSubscription() = default;
    /// Takes what a subscription call answered.
    explicit StorageSubscription(std::function<void()> stop) : m_stop(std::move(stop)) {}
    ~StorageSubscription() { stop(); }
    StorageSubscription(StorageSubscription&& other) noexcept : m_stop(std::exchange(other.m_stop, {})) {}
    StorageSubscription& operator=(StorageSubscription&& other) noexcept
    {
        if (this != &other) {
            stop();
            m_stop = std::exchange(other.m_stop, {});
        }
        return *this;
    }
    StorageSubscription(const StorageSubscription&) = delete;
    StorageSubscription& operator=(const StorageSubscription&) = delete;

    /// Stops listening now; later calls do nothing.
    void stop()
    {
        if (auto stopping = std::exchange(m_stop, {}))
            stopping();
    }

private:
    std::function<void()> m_stop;
};

} // namespace zornes::storage
