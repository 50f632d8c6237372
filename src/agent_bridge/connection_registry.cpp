/*
 * Tracks connections by id through weak pointers, so being listed keeps no session alive. Adding
 * and stopping share one mutex and one flag: a connection either gets in before stop_all copies
 * the list, or is refused from then on.
 */
#include "agent_bridge/connection_registry.hpp"

#include <vector>

namespace zornes::agent_bridge {

std::optional<uint64_t> ConnectionRegistry::add(std::weak_ptr<StoppableConnection> connection)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return std::nullopt;
    uint64_t id = m_next_id++;
    m_connections.emplace(id, std::move(connection));
    return id;
}

void ConnectionRegistry::remove(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_connections.erase(id);
}

void ConnectionRegistry::stop_all()
{
    // Strong pointers keep each connection alive until its stop has been called. Calling stop
    // under the lock would deadlock if it led back to remove on the same thread.
    std::vector<std::shared_ptr<StoppableConnection>> open;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& [id, weak] : m_connections)
            if (auto connection = weak.lock())
                open.push_back(std::move(connection));
    }
    for (auto& connection : open)
        connection->stop();
}

std::size_t ConnectionRegistry::size()
{
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

} // namespace zornes::agent_bridge
