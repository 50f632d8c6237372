#pragma once
// The PDF printer of generated documents: each request gets a hidden web view
// of its own (its own web context and web process, an ephemeral network
// session, no script, no message handlers, a content security policy that
// lets nothing load but `data:` pictures and inline styles, every navigation
// refused) which loads the HTML and prints it to a PDF file in a private
// temporary folder. A request that takes longer than its time-out has its web
// process terminated and fails. The core awaits `render` on its own thread;
// the web view lives and dies on the GTK main thread, which must be running.

#include "core/tools/docs/html_pdf_renderer.hpp"

#include <chrono>

namespace zornes::shell {

class OffscreenPdfRenderer : public tools::HtmlPdfRenderer {
public:
    static constexpr std::chrono::seconds DEFAULT_TIMEOUT{30};

    explicit OffscreenPdfRenderer(std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) : m_timeout(timeout) {}

    /// Resumes on the caller's executor. Cancelling the awaiting coroutine ends the print job.
    boost::asio::awaitable<std::vector<uint8_t>> render(std::string html, tools::PdfPageLayout page) override;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace zornes::shell
