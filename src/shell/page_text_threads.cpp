/*
 * Makes and ends the two single-worker pools; one worker each is what keeps their work in order.
 */
#include "shell/page_text_threads.hpp"

#include <boost/asio/post.hpp>

#include <future>
#include <pthread.h>

namespace zornes::shell {

namespace {

// Linux refuses names over 15 characters; "zornes-page-out" has exactly 15.
void name_thread(boost::asio::thread_pool& pool, const char* name)
{
    boost::asio::post(pool, [name] { pthread_setname_np(pthread_self(), name); });
}

} // namespace

PageTextThreads::PageTextThreads()
{
    name_thread(m_reader, "zornes-page-in");
    name_thread(m_writer, "zornes-page-out");
}

PageTextThreads::~PageTextThreads()
{
    m_reader.join();
    m_writer.join();
}

void drain(const boost::asio::any_io_executor& executor)
{
    std::promise<void> reached;
    // `reached` may be captured by reference because this frame waits for the task.
    boost::asio::post(executor, [&reached] { reached.set_value(); });
    reached.get_future().wait();
}

} // namespace zornes::shell
