#include "core/foundation/storage/log_checkpointer.hpp"

#include "core/foundation/logger.hpp"
#include "core/foundation/storage/sqlite_database.hpp"

#include <atomic>
#include <optional>

namespace zornes::storage {

struct LogCheckpointer::State {
    std::filesystem::path database;
    /// A checkpoint is asked for and has not begun.
    std::atomic<bool> asked = false;
    /// False once the checkpointer went.
    std::atomic<bool> open = true;
    /// Made and used on the worker only.
    std::optional<SqliteDatabase> connection;

    void checkpoint()
    {
        if (!connection)
            connection.emplace(database);
        if (auto done = connection->exec("PRAGMA wal_checkpoint(PASSIVE)"); done.has_error())
            log::warn("[storageService]", "checkpointing the log failed, the next commit asks again: {}",
                      done.error().message);
    }
};

LogCheckpointer::LogCheckpointer(std::filesystem::path database, core::WorkerPool& worker)
    : m_state(std::make_shared<State>()), m_worker(worker)
{
    m_state->database = std::move(database);
}

LogCheckpointer::~LogCheckpointer()
{
    m_state->open = false;
}

void LogCheckpointer::committed(int pages)
{
    if (pages < CHECKPOINT_PAGES || m_state->asked.exchange(true))
        return;
    m_worker.post([state = m_state] {
        // A commit from here on asks for the next one.
        state->asked = false;
        if (state->open)
            state->checkpoint();
    });
}

} // namespace zornes::storage
