#pragma once
// `LogCheckpointer`: copies the write-ahead log into the database file (a
// checkpoint) on a worker, through a connection of its own, in place of the
// checkpoints SQLite runs inside the commits of the connection that writes:
// a checkpoint writes the log's pages into the file and syncs both, which
// waits on the disk for as long as the disk takes. Told each commit's log
// size, it asks the worker for a passive checkpoint once the log holds
// SQLite's own threshold of pages, one at a time. A passive checkpoint waits
// for no reader or writer and holds no lock that a writer waits for, so the
// writes go on meanwhile; what it could not copy (a reader still on older
// pages) the next one copies, and a failed one loses nothing: the log keeps
// the pages. `committed` on the writing connection's thread; the checkpoints
// on the worker.

#include "core/foundation/worker_pool.hpp"

#include <filesystem>
#include <memory>

namespace zornes::storage {

/// The log size, in pages, from which a commit asks for a checkpoint (SQLite's own threshold).
inline constexpr int CHECKPOINT_PAGES = 1000;

class LogCheckpointer {
public:
    /// Checkpoints the file at `database` on `worker`.
    LogCheckpointer(std::filesystem::path database, core::WorkerPool& worker);
    /// A checkpoint asked for and not begun is dropped; one under way ends on the worker.
    ~LogCheckpointer();

    LogCheckpointer(const LogCheckpointer&) = delete;
    LogCheckpointer& operator=(const LogCheckpointer&) = delete;

    /// A commit left `pages` pages in the log.
    void committed(int pages);

private:
    struct State;

    std::shared_ptr<State> m_state;
    core::WorkerPool& m_worker;
};

} // namespace zornes::storage
