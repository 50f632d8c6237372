#pragma once
// The render host of the HTML fitness check: each render gets a hidden web
// view of its own (its own web context and web process, an ephemeral network
// session, no message handlers, a content security policy that lets nothing
// load from the network, every navigation but the document's own refused).
// Its page holds the artifact in a frame sandboxed to scripts only, 1,024 by
// 768 pixels, off screen and hidden from assistive technology, and hands the
// first result message of the frame with the render's token back through
// the page title. A render that sends nothing in time has its web process
// terminated (a script loop cannot hold it) and yields nothing. The core
// awaits `render` on its own thread; the web view lives on the GTK main thread,
// which only takes the title: it is decoded and parsed on a thread of its own.

#include "core/fitness/fitness_context.hpp"
#include "core/foundation/worker_pool.hpp"

namespace zornes::shell {

/// The page that frames `document` and reports the first message carrying `token`.
std::string harness_page(const std::string& document, const std::string& token);

class OffscreenHtmlHarness : public fitness::HtmlRenderHost {
public:
    /// Resumes on the caller's executor; ends within `timeout` (plus the main loop's latency).
    boost::asio::awaitable<std::optional<Json>> render(std::string document, std::string token,
        std::chrono::milliseconds timeout, CancelSignal signal) override;

private:
    core::WorkerPool m_reader{1};
};

} // namespace zornes::shell
