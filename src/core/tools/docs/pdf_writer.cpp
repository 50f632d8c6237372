/*
 * Checks the PDF options, builds the HTML page and has the installed renderer print it.
 * `parsePdfOptions` ignores values it can't use and keeps the defaults, while `pageLayout` throws
 * on a paper size or orientation it does not know. `generatePdf` then runs as a coroutine that
 * waits for the renderer and checks the start of its result before returning the document.
 */
#include "core/tools/docs/pdf_writer.hpp"

#include "core/tools/docs/html_writer.hpp"
#include "core/tools/docs/output_name.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace zornes::tools {

namespace {

constexpr double PAGE_MARGIN_MM = 10;

struct PaperSize {
    const char* name;
    double widthMm;
    double heightMm;
};

// Portrait measures, width first. Names must be lower case, because `pageLayout` lowers the
// requested size before comparing.
constexpr std::array<PaperSize, 6> PAPER_SIZES{{{"a3", 297, 420},
                                               {"a4", 210, 297},
                                               {"a5", 148, 210},
                                               {"letter", 215.9, 279.4},
                                               {"legal", 215.9, 355.6},
                                               {"tabloid", 279.4, 431.8}}};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Overwrites `field` only with a non-empty string; a missing key, a number or an empty text leaves
// its default in place.
void takeText(const Json& options, const char* key, std::string& field)
{
    if (auto found = options.find(key); found != options.end() && found->is_string() && !found->get<std::string>().empty())
        field = found->get<std::string>();
}

} // namespace

PdfOptions parsePdfOptions(const Json& options)
{
    PdfOptions parsed;
    if (!options.is_object())
        return parsed;
    takeText(options, "title", parsed.title);
    takeText(options, "filename", parsed.filename);
    takeText(options, "pageSize", parsed.pageSize);
    takeText(options, "orientation", parsed.orientation);
    // Runs after the options are taken, so a chosen name is reduced to a base name before it
    // leaves this function.
    parsed.filename = outputFileName(parsed.filename, "document.pdf");
    return parsed;
}

PdfPageLayout pageLayout(const PdfOptions& options)
{
    std::string size = lower(options.pageSize);
    auto paper = std::find_if(PAPER_SIZES.begin(), PAPER_SIZES.end(),
                              [&size](const PaperSize& candidate) { return size == candidate.name; });
    // The message repeats the size as the user wrote it, not the lowered copy.
    if (paper == PAPER_SIZES.end())
        throw std::runtime_error("Unknown page size \"" + options.pageSize +
                                 "\": use a3, a4, a5, letter, legal or tabloid.");
    std::string orientation = lower(options.orientation);
    bool landscape = orientation == "landscape" || orientation == "l";
    if (!landscape && orientation != "portrait" && orientation != "p")
        throw std::runtime_error("Unknown orientation \"" + options.orientation + "\": use portrait or landscape.");
    PdfPageLayout layout{paper->widthMm, paper->heightMm, PAGE_MARGIN_MM};
    // The table holds portrait sizes, so landscape swaps them: a4 becomes 297 by 210. The margin
    // is equal on all sides and needs no change.
    if (landscape)
        std::swap(layout.widthMm, layout.heightMm);
    return layout;
}

// Sections, styles and options are taken by value so that the coroutine owns them while suspended.
// The slot is a reference and must still exist when the coroutine starts running.
boost::asio::awaitable<GeneratedDocument> generatePdf(std::vector<DocumentSection> sections, DocumentStyles styles,
                                                      PdfOptions options, const HtmlPdfRendererSlot& renderers)
{
    // Worked out first, so a wrong option is reported before a renderer is looked up or any HTML
    // is built.
    PdfPageLayout layout = pageLayout(options);
    // This shared pointer lives in the coroutine frame and keeps the renderer alive through the
    // wait below.
    auto renderer = renderers.renderer();
    if (!renderer)
        throw std::runtime_error(NO_PDF_RENDERER_MESSAGE);
    std::string html = generateHtml(sections, styles, options.title);
    auto rendering = renderer->render(std::move(html), layout);
    std::vector<uint8_t> bytes = co_await std::move(rendering);
    static constexpr std::string_view PDF_MAGIC = "%PDF-";
    // The size is tested first, since the comparison would read past the end of a shorter result.
    if (bytes.size() < PDF_MAGIC.size() || !std::equal(PDF_MAGIC.begin(), PDF_MAGIC.end(), bytes.begin()))
        throw std::runtime_error("The renderer did not produce a PDF document.");
    co_return GeneratedDocument{std::move(bytes), options.filename, PDF_MIME};
}

} // namespace zornes::tools
