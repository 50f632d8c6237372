#pragma once
// The open connections of one server, so that a stop reaches every one of
// them (event streams included). The registry owns the only mutex of a
// server; it copies the list under it and calls `stop` outside it. Any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zornes::agent_bridge {

/// A connection that can be asked to finish and close. `stop` is safe from any thread.
class StoppableConnection {
public:
    virtual ~StoppableConnection() = default;
    virtual void stop() = 0;
};

class ConnectionRegistry {
public:
    /// Adds a connection; nothing when the server is already stopping (the caller closes it).
    std::optional<uint64_t> add(std::weak_ptr<StoppableConnection> connection);
    void remove(uint64_t id);
    /// Marks the server stopping and asks every open connection to finish.
    void stop_all();
    std::size_t size();

private:
    std::mutex m_mutex;
    std::map<uint64_t, std::weak_ptr<StoppableConnection>> m_connections;
    uint64_t m_next_id = 1;
    bool m_stopping = false;
};

} // namespace zornes::agent_bridge
