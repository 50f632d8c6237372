/*
 * Joins or cuts PDFs held in memory and returns the results as bytes. Both public functions parse
 * their input through openPdf, append page handles to an empty QPDF and serialise it with
 * writePdf. Page counts are checked before pages are copied, byte sizes only after writing, when
 * they are known. The code in PdfPagesError tells a refused size from an unreadable file or a bad
 * range.
 */
#include "core/tools/files/qpdf_pages.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>

namespace zornes::tools {

namespace {

/// A parsed PDF whose page count is within the cap. `source` must outlive it.
std::unique_ptr<QPDF> openPdf(const PdfSource& source, int64_t maxPages, std::vector<QPDFPageObjectHelper>& pages)
{
    // The handles put in `pages` refer to objects of this QPDF, so the caller must keep the
    // returned pointer while it uses them.
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    try {
        pdf->processMemoryFile(source.name.c_str(), reinterpret_cast<const char*>(source.data), source.size);
        pages = QPDFPageDocumentHelper(*pdf).getAllPages();
    } catch (const std::exception& error) {
        throw PdfPagesError("pdf_failed", "The PDF \"" + source.name + "\" could not be read: " + error.what());
    }
    // Tested outside the try: PdfPagesError is a std::exception too, and the catch above would
    // turn "pdf_too_large" into "pdf_failed".
    if (static_cast<int64_t>(pages.size()) > maxPages)
        throw PdfPagesError("pdf_too_large", "The PDF \"" + source.name + "\" has " + std::to_string(pages.size()) +
                                                 " pages; PDFs over " + std::to_string(maxPages) +
                                                 " pages are refused.");
    return pdf;
}

std::vector<uint8_t> writePdf(QPDF& pdf)
{
    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::vector<uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

std::string megabytes(int64_t bytes)
{
    // Whole division rounds down: 26214400 bytes give "25 MB", 1572864 give "1 MB".
    return std::to_string(bytes / (1024 * 1024)) + " MB";
}

} // namespace

std::vector<uint8_t> mergePdfPages(const std::vector<PdfSource>& sources, int64_t maxPages, int64_t maxBytes)
{
    // Keeps each source open until the merged PDF is written, since qpdf may read a copied page's
    // streams from their source only during the write.
    std::vector<std::unique_ptr<QPDF>> opened;
    QPDF merged;
    merged.emptyPDF();
    QPDFPageDocumentHelper target(merged);
    int64_t total = 0;
    try {
        for (const auto& source : sources) {
            std::vector<QPDFPageObjectHelper> pages;
            opened.push_back(openPdf(source, maxPages, pages));
            total += static_cast<int64_t>(pages.size());
            // openPdf caps one source, this caps the sum: with maxPages 100, sources of 60 and 50
            // pages both open, but the second makes 110 and is refused before its pages are added.
            if (total > maxPages)
                throw PdfPagesError("pdf_too_large", "The merged PDF would have more than " + std::to_string(maxPages) +
                                                         " pages; it is refused.");
            for (auto& page : pages)
                target.addPage(page, false);
        }
        std::vector<uint8_t> bytes = writePdf(merged);
        if (static_cast<int64_t>(bytes.size()) > maxBytes)
            throw PdfPagesError("pdf_too_large", "The merged PDF would be over " + megabytes(maxBytes) +
                                                     "; it is refused.");
        return bytes;
    } catch (const PdfPagesError&) {
        // Passed on unchanged so its code survives; the handler below would relabel it
        // "pdf_failed".
        throw;
    } catch (const std::exception& error) {
        throw PdfPagesError("pdf_failed", std::string("The PDFs could not be merged: ") + error.what());
    }
}

std::vector<std::vector<uint8_t>> splitPdfPages(const PdfSource& source,
                                                const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                                int64_t maxPages, int64_t maxBytes)
{
    std::vector<QPDFPageObjectHelper> pages;
    auto pdf = openPdf(source, maxPages, pages);
    std::vector<std::vector<uint8_t>> parts;
    int64_t total = 0;
    try {
        for (const auto& [start, end] : ranges) {
            // With 5 pages the valid indices are 0 to 4. The message adds 1 to both ends, so the
            // range {4, 6} is reported as 5-7.
            if (start < 0 || end < start || end >= static_cast<int64_t>(pages.size()))
                throw PdfPagesError("bad_input", "The page range " + std::to_string(start + 1) + "-" +
                                                     std::to_string(end + 1) + " is outside the " +
                                                     std::to_string(pages.size()) + " pages of \"" + source.name +
                                                     "\".");
            QPDF part;
            part.emptyPDF();
            QPDFPageDocumentHelper target(part);
            for (int64_t page = start; page <= end; ++page)
                target.addPage(pages[static_cast<std::size_t>(page)], false);
            parts.push_back(writePdf(part));
            // The sum runs over all parts and is tested after each one, so at most one part is
            // built past the cap.
            total += static_cast<int64_t>(parts.back().size());
            if (total > maxBytes)
                throw PdfPagesError("pdf_too_large", "The parts of \"" + source.name + "\" would be over " +
                                                         megabytes(maxBytes) + " in all (each keeps what its pages "
                                                         "use); splits past that are refused.");
        }
    } catch (const PdfPagesError&) {
        throw;
    } catch (const std::exception& error) {
        throw PdfPagesError("pdf_failed", "The PDF \"" + source.name + "\" could not be split: " + error.what());
    }
    return parts;
}

} // namespace zornes::tools
