/*
 * Builds, merges, splits and reads PDFs, with a different library for each kind of work. Images
 * are decoded one at a time and painted by cairo onto a page each; merging and splitting go to the
 * qpdf functions, whose errors are turned into CoreError; text comes from poppler. Page ranges are
 * counted from zero with both ends included once parsePageRange has read them. The input files
 * must outlive each call, since their bytes are used in place.
 */
#include "core/tools/files/pdf_operations.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/foundation/result.hpp"
#include "core/tools/files/image_operations.hpp"
#include "core/tools/files/processed_file.hpp"
#include "core/tools/files/qpdf_pages.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <charconv>
#include <memory>
#include <mutex>

namespace zornes::tools {

namespace {

/// A PDF tool's input as qpdf's unit takes it.
PdfSource pdfSource(const InputFile& file)
{
    // Points into `file.data`, so the file must stay alive and unchanged while the source is in
    // use.
    return PdfSource{file.name, file.data.data(), file.data.size()};
}

// ---- cairo ------------------------------------------------------------------

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    // `closure` is the output vector given to cairo_pdf_surface_create_for_stream; cairo calls
    // this whenever it has bytes to write, the last time while the surface is finished.
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

/// The image as a cairo surface (premultiplied ARGB); the bytes of a JPEG ride along to be embedded unchanged.
cairo_surface_t* imageSurface(const InputFile& file, const DecodedImage& image)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw CoreError("pdf_failed", "The image \"" + file.name + "\" could not be placed on a page.");
    }
    // cairo requires a flush before its pixels are written directly and a mark_dirty afterwards,
    // or it may work from stale contents.
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < image.height; ++y) {
        // Rows start at multiples of cairo's own stride, which is counted in bytes.
        auto* row = reinterpret_cast<uint32_t*>(rows + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * image.bands];
            const uint32_t a = image.bands == 4 ? p[3] : 255;
            // Scales a colour by its alpha, as cairo's format demands; adding 127 rounds to the
            // nearest value. 201 at alpha 128 is 100.9 and gives 101, where plain division would
            // give 100. At alpha 255 the colour is unchanged.
            auto pre = [a](uint8_t c) { return static_cast<uint32_t>((c * a + 127) / 255); };
            row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    // Decided by what the bytes decoded as: a PNG named .jpg must not be declared a JPEG stream.
    if (image.jpeg) {
        // cairo may keep the data after this function returns, so it gets a copy of its own, made
        // with malloc because `free` is what cairo calls to release it.
        auto* copy = static_cast<unsigned char*>(malloc(file.data.size()));
        std::copy(file.data.begin(), file.data.end(), copy);
        cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, copy, file.data.size(), free, copy);
    }
    // The caller owns the surface and must destroy it.
    return surface;
}

// ---- poppler ----------------------------------------------------------------

void quietPoppler()
{
    static std::once_flag once;
    // The handler is set for the whole process, so once is enough. Messages are dropped; failures
    // are seen from what poppler returns.
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

std::string utf8(const poppler::ustring& text)
{
    // The byte array has no terminating zero, so the string is built from its two ends.
    auto bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

int64_t pageNumber(std::string_view text, const std::string& whole)
{
    // Spaces around the number are allowed, so "2 - 5" reads like "2-5".
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared to refuse
    // "2x". A number too large for 64 bits sets `error`, and zero or a negative number fails the
    // last test.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 1)
        throw CoreError("bad_input", "The page range \"" + whole + "\" is not a page number or a range like \"2-5\".");
    return value;
}

} // namespace

// ---- operations -------------------------------------------------------------

PageRange parsePageRange(const std::string& text)
{
    // Split at the first dash: "2-5" gives pages 2 and 5, returned as 1 and 4. "-5" leaves an
    // empty first part and "2--5" a negative second one; both are refused. Whether the document
    // has these pages is not known here.
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        int64_t page = pageNumber(text, text);
        return PageRange{page - 1, page - 1};
    }
    int64_t first = pageNumber(std::string_view(text).substr(0, dash), text);
    int64_t last = pageNumber(std::string_view(text).substr(dash + 1), text);
    if (last < first)
        throw CoreError("bad_input", "The page range \"" + text + "\" ends before it starts.");
    return PageRange{first - 1, last - 1};
}

gateway::ToolBinary createPdfFromImages(const std::vector<InputFile>& files, const FileLimits& limits)
{
    if (static_cast<int64_t>(files.size()) > limits.maxPdfPages)
        throw CoreError("pdf_too_large", "A PDF of " + std::to_string(files.size()) + " pages is refused; at most " +
                                             std::to_string(limits.maxPdfPages) + " pages are made.");
    std::vector<uint8_t> out;
    // The 1 × 1 size is replaced before each page is drawn. `out` must outlive the surface, which
    // writes into it until it is finished.
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(appendBytes, &out, 1, 1);
    cairo_t* cr = cairo_create(pdf);
    // An error is held back until the cairo objects, which have no destructors, are released
    // below.
    std::exception_ptr failure;
    int64_t pixelsLeft = limits.maxCallPixels;
    try {
        for (const auto& file : files) {
            DecodedImage image = decodeImage(file, limits, &pixelsLeft);
            // Must be set before anything is drawn on the page. One pixel becomes one point, 1/72
            // inch, so a 600 × 800 image gives a page of 600 × 800 points.
            cairo_pdf_surface_set_size(pdf, image.width, image.height);
            cairo_surface_t* surface = imageSurface(file, image);
            cairo_set_source_surface(cr, surface, 0, 0);
            cairo_paint(cr);
            // Setting another source makes the context let go of the image surface; otherwise it
            // would hold on to it until the next image.
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_surface_destroy(surface);
            cairo_show_page(cr);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    cairo_destroy(cr);
    // Finishing writes the end of the PDF through appendBytes, so the status is read after it, and
    // before the surface is destroyed. A failed image is reported ahead of that status, since it
    // is the cause the user can act on.
    cairo_surface_finish(pdf);
    const cairo_status_t status = cairo_surface_status(pdf);
    cairo_surface_destroy(pdf);
    if (failure)
        std::rethrow_exception(failure);
    if (status != CAIRO_STATUS_SUCCESS)
        throw CoreError("pdf_failed", std::string("The PDF could not be written: ") + cairo_status_to_string(status));
    return processedFile("document.pdf", std::move(out), "application/pdf",
                         Json{{"pageCount", static_cast<int64_t>(files.size())}});
}

gateway::ToolBinary mergePdfs(const std::vector<InputFile>& files, const FileLimits& limits)
{
    std::vector<PdfSource> sources;
    for (const auto& file : files)
        sources.push_back(pdfSource(file));
    try {
        return processedFile("merged.pdf", mergePdfPages(sources, limits.maxPdfPages, limits.maxOutputBytes), "application/pdf",
                             Json{{"sourceFiles", static_cast<int64_t>(files.size())}});
    } catch (const PdfPagesError& error) {
        // Passes on the code and message unchanged, so callers have one type of error to handle.
        throw CoreError(error.code, error.what());
    }
}

std::vector<gateway::ToolBinary> splitPdf(const InputFile& file, const std::vector<PageRange>& ranges,
                                          const FileLimits& limits)
{
    if (ranges.empty())
        throw CoreError("bad_input", "No page range was given to split \"" + file.name + "\" by.");
    // Each range makes a PDF of its own, so their number is limited before any is written.
    if (static_cast<int64_t>(ranges.size()) > limits.maxPdfPages)
        throw CoreError("pdf_too_large", "At most " + std::to_string(limits.maxPdfPages) + " page ranges are split.");
    std::vector<std::pair<int64_t, int64_t>> bounds;
    for (const auto& range : ranges)
        bounds.emplace_back(range.start, range.end);
    std::vector<std::vector<uint8_t>> pdfs;
    try {
        pdfs = splitPdfPages(pdfSource(file), bounds, limits.maxPdfPages, limits.maxOutputBytes);
    } catch (const PdfPagesError& error) {
        throw CoreError(error.code, error.what());
    }
    std::vector<gateway::ToolBinary> parts;
    // The PDFs are matched to the ranges by position. Both ends count, so a range of 1 to 4 holds
    // 4 pages; names are numbered from one while the range in the metadata stays counted from
    // zero.
    for (size_t i = 0; i < pdfs.size(); ++i)
        parts.push_back(processedFile("split_" + std::to_string(i + 1) + ".pdf", std::move(pdfs[i]), "application/pdf",
                                      Json{{"pages", ranges[i].end - ranges[i].start + 1},
                                           {"range", {{"start", ranges[i].start}, {"end", ranges[i].end}}}}));
    return parts;
}

Json extractPdfText(const InputFile& file, const FileLimits& limits)
{
    quietPoppler();
    // poppler reads the bytes in place, so `file` must outlive the document.
    std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(file.data.data()), static_cast<int>(file.data.size())));
    if (!document)
        throw CoreError("pdf_failed", "The PDF \"" + file.name + "\" could not be read.");
    // A PDF that needs a password still loads, but its pages cannot be read, so it is refused
    // here.
    if (document->is_locked())
        throw CoreError("pdf_failed", "The PDF \"" + file.name + "\" is protected by a password.");
    const int count = document->pages();
    if (count > limits.maxPdfPages)
        throw CoreError("pdf_too_large", "The PDF \"" + file.name + "\" has " + std::to_string(count) +
                                             " pages; PDFs over " + std::to_string(limits.maxPdfPages) +
                                             " pages are refused.");
    Json pages = Json::array();
    std::string full;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        std::string text;
        // A page that cannot be opened adds an empty text, so the list keeps one entry per page in
        // page order. The text boxes are joined by single spaces, without the page's line breaks.
        if (page)
            for (const auto& item : page->text_list()) {
                if (!text.empty())
                    text += ' ';
                text += utf8(item.text());
            }
        text = js::jsTrim(text);
        // Appended before `text` is moved into the list below. Pages are separated by a blank
        // line, also around an empty page.
        full += (i ? "\n\n" : "") + text;
        pages.push_back(std::move(text));
    }
    return Json{{"pages", std::move(pages)}, {"full", std::move(full)}, {"pageCount", count}};
}

} // namespace zornes::tools
