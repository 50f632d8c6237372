#pragma once
// The sending end of a server's stop channel: `send`, or dropping the handle,
// starts the server's graceful shutdown, once. Move-only; any thread.

#include <functional>
#include <utility>

namespace zornes::net_server {

class StopSignal {
public:
    StopSignal() = default;
    explicit StopSignal(std::function<void()> stop) : m_stop(std::move(stop)) {}
    StopSignal(StopSignal&& other) noexcept : m_stop(std::exchange(other.m_stop, nullptr)) {}
    StopSignal& operator=(StopSignal&& other) noexcept
    {
        if (this != &other) {
            send();
            m_stop = std::exchange(other.m_stop, nullptr);
        }
        return *this;
    }
    ~StopSignal() { send(); }

    /// Starts the shutdown; later calls do nothing.
    void send()
    {
        if (auto stop = std::exchange(m_stop, nullptr))
            stop();
    }

private:
    std::function<void()> m_stop;
};

} // namespace zornes::net_server
