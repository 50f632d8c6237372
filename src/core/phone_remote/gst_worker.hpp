#pragma once
// `GstWorker`: the one thread on which GStreamer is initialised and WebRTC
// pipelines are built and torn down, so that the core thread never waits on
// the plugin registry's first scan, a pipeline's start or the join of
// webrtcbin's threads. Jobs run one at a time in the order they were posted;
// a teardown holds the thread until its pipeline is gone, so the next
// pipeline is built only after the previous one has ended. The destructor
// lets every posted job finish and joins. Owned by a shared_ptr, so work
// that outlives its owner can tell whether the worker is still there. Post
// from any thread.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <memory>

namespace zornes::phone_remote {

class GstWorker : public std::enable_shared_from_this<GstWorker> {
public:
    GstWorker() = default;
    ~GstWorker() { m_thread.join(); }

    GstWorker(const GstWorker&) = delete;
    GstWorker& operator=(const GstWorker&) = delete;

    boost::asio::any_io_executor executor() { return m_thread.get_executor(); }
    /// Pipelines built and not yet torn down, by any peer of this worker.
    std::size_t livePipelines() const { return m_live->load(); }
    /// The counter a pipeline holds while it exists; it may outlive the worker.
    const std::shared_ptr<std::atomic<std::size_t>>& liveCounter() const { return m_live; }

private:
    boost::asio::thread_pool m_thread{1};
    std::shared_ptr<std::atomic<std::size_t>> m_live = std::make_shared<std::atomic<std::size_t>>(0);
};

} // namespace zornes::phone_remote
