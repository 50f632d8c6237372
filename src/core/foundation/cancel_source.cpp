#include "core/foundation/cancel_source.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace zornes {

namespace detail {

/// What a source and its registrations share: the flag, the reason and the callbacks by id.
struct CancelState {
    mutable std::mutex mutex;
    std::atomic<bool> cancelled{false};
    std::string reason;
    /// In registration order (ids only grow).
    std::vector<std::pair<uint64_t, std::shared_ptr<const CancelSource::Callback>>> callbacks;
    uint64_t nextId = 1;
};

} // namespace detail

CancelSource::Registration::Registration(Registration&& other) noexcept
    : m_state(std::move(other.m_state)), m_id(std::exchange(other.m_id, 0))
{
}

CancelSource::Registration& CancelSource::Registration::operator=(Registration&& other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CancelSource::Registration::reset() noexcept
{
    auto state = std::exchange(m_state, nullptr);
    const uint64_t id = std::exchange(m_id, 0);
    if (!state)
        return;
    std::shared_ptr<const Callback> removed;
    {
        std::lock_guard lock(state->mutex);
        for (auto it = state->callbacks.begin(); it != state->callbacks.end(); ++it)
            if (it->first == id) {
                removed = std::move(it->second);
                state->callbacks.erase(it);
                break;
            }
    }
    // `removed` (and what the callback holds) is let go outside the lock.
}

CancelSource::CancelSource() : m_state(std::make_shared<detail::CancelState>()) {}

CancelSource::~CancelSource() = default;

std::shared_ptr<CancelSource> CancelSource::makeChild()
{
    auto child = create();
    child->m_parentLink = onCancel([weakChild = std::weak_ptr<CancelSource>(child)](const std::string& reason) {
        if (auto alive = weakChild.lock())
            alive->cancel(reason);
    });
    return child;
}

bool CancelSource::cancelled() const
{
    return m_state->cancelled.load(std::memory_order_acquire);
}

std::string CancelSource::reason() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->reason;
}

void CancelSource::cancel(std::string reason)
{
    // The state outlives this source should a callback drop the source's last owner.
    const auto state = m_state;
    {
        std::lock_guard lock(state->mutex);
        if (state->cancelled.load(std::memory_order_relaxed))
            return;
        state->reason = std::move(reason);
        state->cancelled.store(true, std::memory_order_release);
    }
    // One at a time, so that a callback may release a later one (or cancel again, a no-op).
    for (;;) {
        std::shared_ptr<const Callback> next;
        {
            std::lock_guard lock(state->mutex);
            if (state->callbacks.empty())
                break;
            next = std::move(state->callbacks.front().second);
            state->callbacks.erase(state->callbacks.begin());
        }
        (*next)(state->reason);
    }
}

CancelSource::Registration CancelSource::onCancel(Callback callback)
{
    uint64_t id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load(std::memory_order_relaxed)) {
            id = m_state->nextId++;
            m_state->callbacks.emplace_back(id, std::make_shared<const Callback>(std::move(callback)));
        }
    }
    if (id == 0) {
        callback(reason());
        return {};
    }
    return Registration(m_state, id);
}

} // namespace zornes
