#pragma once
// The renderer that prints a generated HTML document to PDF. HTML layout needs
// the web engine, which lives on the shell's main thread, so the core sees only
// this interface: the shell installs its off-screen renderer into the slot at
// start-up, before the core thread runs; core-only runs (tests, tools) leave it
// empty and the PDF writer then fails with a clear message. `render` is called
// and resumes on the core thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zornes::tools {

/// The printed page: paper size and one margin on every side, in millimetres.
struct PdfPageLayout {
    double widthMm = 210;
    double heightMm = 297;
    double marginMm = 10;
};

class HtmlPdfRenderer {
public:
    virtual ~HtmlPdfRenderer() = default;

    /// The PDF bytes of `html` printed on `page`. The page may load nothing but
    /// `data:` URLs and runs no script. Throws with the user's message on failure.
    virtual boost::asio::awaitable<std::vector<uint8_t>> render(std::string html, PdfPageLayout page) = 0;
};

/// Where the shell puts its renderer. Filled before the core thread starts; read on it.
class HtmlPdfRendererSlot {
public:
    void install(std::shared_ptr<HtmlPdfRenderer> renderer) { m_renderer = std::move(renderer); }
    /// The installed renderer, or null when there is none.
    std::shared_ptr<HtmlPdfRenderer> renderer() const { return m_renderer; }

private:
    std::shared_ptr<HtmlPdfRenderer> m_renderer;
};

} // namespace zornes::tools
