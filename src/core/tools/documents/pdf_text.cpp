/*
 * Turns PDF bytes held in memory into plain text with poppler: it opens the document, walks the
 * leading pages in order and gathers each page's text boxes into one string.
 */
#include "core/tools/documents/pdf_text.hpp"

#include "core/foundation/js/js_text.hpp"
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace zornes::tools::documents {

namespace {

std::string utf8(const poppler::ustring& text)
{
    poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

std::string pdfText(std::string_view bytes, int maxPages)
{
    // Poppler reports damaged files on stderr; the failure is ours to report.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document)
        throw std::runtime_error("the PDF could not be opened");
    if (document->is_locked())
        throw std::runtime_error("the PDF is encrypted");
    std::string out;
    const int pages = std::min(document->pages(), maxPages);
    for (int i = 0; i < pages; ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page)
            continue;
        std::string text;
        for (const poppler::text_box& box : page->text_list()) {
            std::string item = utf8(box.text());
            // Skipped before the separator is added, so an empty box cannot leave a double space.
            if (item.empty())
                continue;
            text += (text.empty() ? "" : " ") + item;
        }
        // The separator depends on the page index, not on the text: a blank page between "A" and
        // "B" leaves four line breaks. The last trim removes those left by blank pages at either
        // end.
        out += (i ? "\n\n" : "") + js::jsTrim(text);
    }
    return js::jsTrim(out);
}

} // namespace zornes::tools::documents
