#pragma once
// The two threads beside the window's on which the page channels read what a
// page posts (its JSON parsed, the call handed on) and write what the page
// receives (answers and events made into text). Each runs what it is handed
// in the order it was handed, so the messages of a page reach the core, and
// answers and events reach the page, in their order. Shared by the channels
// and by every answer not yet given, so it outlives both; never released by
// work running on one of its own threads. Any thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zornes::shell {

class PageTextThreads {
public:
    PageTextThreads();
    /// Finishes what was handed over, then joins both threads.
    ~PageTextThreads();
    PageTextThreads(const PageTextThreads&) = delete;
    PageTextThreads& operator=(const PageTextThreads&) = delete;

    /// Reads and parses the page's messages.
    boost::asio::any_io_executor reader() { return m_reader.get_executor(); }
    /// Makes the text of answers and events.
    boost::asio::any_io_executor writer() { return m_writer.get_executor(); }

private:
    boost::asio::thread_pool m_reader{1};
    boost::asio::thread_pool m_writer{1};
};

/// Waits until everything handed to `executor` before this call has run. Never from that executor.
void drain(const boost::asio::any_io_executor& executor);

} // namespace zornes::shell
