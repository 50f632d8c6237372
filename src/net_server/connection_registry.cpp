#include "net_server/connection_registry.hpp"

#include "core/foundation/logger.hpp"

#include <vector>

namespace zornes::net_server {

// ---- slot -------------------------------------------------------------------

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept
{
    if (this != &other) {
        release();
        m_registry = std::move(other.m_registry);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void ConnectionSlot::leave_server()
{
    if (m_registry)
        m_registry->detach(m_id);
}

void ConnectionSlot::release()
{
    if (auto registry = std::exchange(m_registry, nullptr))
        registry->remove(m_id);
}

// ---- registry ---------------------------------------------------------------

std::pair<Admission, ConnectionSlot> ConnectionRegistry::admit(const boost::asio::ip::address& peer)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return {Admission::stopping, ConnectionSlot()};
    Admission refusal = Admission::admitted;
    if (m_connections.size() >= m_limits.max_connections)
        refusal = Admission::server_full;
    else if (m_limits.max_per_peer > 0 && m_per_peer[peer] >= m_limits.max_per_peer)
        refusal = Admission::peer_full;
    if (refusal != Admission::admitted) {
        ++m_refused;
        if (!m_flooded) {
            m_flooded = true;
            m_flood_peer = refusal == Admission::peer_full ? std::optional(peer) : std::nullopt;
            if (refusal == Admission::server_full)
                log::warn(m_log_prefix, "{} connections open, the most allowed: refusing new ones",
                          m_limits.max_connections);
            else
                log::warn(m_log_prefix, "{} connections open from {}, the most allowed per address: refusing new ones",
                          m_limits.max_per_peer, peer.to_string());
        }
        return {refusal, ConnectionSlot()};
    }
    uint64_t id = m_next_id++;
    m_connections.emplace(id, Entry{peer, {}});
    ++m_per_peer[peer];
    return {Admission::admitted, ConnectionSlot(shared_from_this(), id)};
}

void ConnectionRegistry::attach(uint64_t id, std::weak_ptr<StoppableConnection> connection)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_connections.find(id); it != m_connections.end())
        it->second.connection = std::move(connection);
}

void ConnectionRegistry::detach(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_connections.find(id); it != m_connections.end())
        it->second.connection.reset();
}

void ConnectionRegistry::remove(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto it = m_connections.find(id);
    if (it == m_connections.end())
        return;
    auto peer = m_per_peer.find(it->second.peer);
    if (peer != m_per_peer.end() && --peer->second == 0)
        m_per_peer.erase(peer);
    m_connections.erase(it);
    if (!m_flooded)
        return;
    // The episode ends once the count that hit its cap is back below half of it.
    auto flood_peer = m_flood_peer ? m_per_peer.find(*m_flood_peer) : m_per_peer.end();
    std::size_t peer_count = flood_peer == m_per_peer.end() ? 0 : flood_peer->second;
    bool calm = m_flood_peer ? peer_count < m_limits.max_per_peer / 2 + 1
                             : m_connections.size() < m_limits.max_connections / 2 + 1;
    if (calm) {
        m_flooded = false;
        log::info(m_log_prefix, "accepting connections again; {} refused meanwhile", std::exchange(m_refused, 0));
    }
}

void ConnectionRegistry::stop_all()
{
    std::vector<std::shared_ptr<StoppableConnection>> open;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& [id, entry] : m_connections)
            if (auto connection = entry.connection.lock())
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

} // namespace zornes::net_server
