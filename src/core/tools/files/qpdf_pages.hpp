#pragma once
// Merge and split of PDFs with qpdf: bytes in, bytes out. Compiled as C++17
// in a library of its own, because qpdf's headers do not compile with Clang
// in C++20 mode; so this header holds only what C++17 has. Blocking: run in
// the document worker only.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zornes::tools {

/// A PDF as bytes the caller keeps alive, with the name its messages use.
struct PdfSource {
    std::string name;
    const uint8_t* data = nullptr;
    std::size_t size = 0;
};

/// Why qpdf refused: `code` is "pdf_failed", "pdf_too_large" or "bad_input"; the message is the user's.
struct PdfPagesError : std::runtime_error {
    PdfPagesError(std::string errorCode, const std::string& message)
        : std::runtime_error(message), code(std::move(errorCode))
    {
    }
    std::string code;
};

/// The pages of every source in order, as one PDF of at most `maxPages` pages and `maxBytes` bytes.
std::vector<uint8_t> mergePdfPages(const std::vector<PdfSource>& sources, int64_t maxPages, int64_t maxBytes);

/// One PDF per range of the source's pages (counted from 0, both ends included); refused as soon as the
/// parts made so far hold more than `maxBytes` in all.
std::vector<std::vector<uint8_t>> splitPdfPages(const PdfSource& source,
                                                const std::vector<std::pair<int64_t, int64_t>>& ranges,
                                                int64_t maxPages, int64_t maxBytes);

} // namespace zornes::tools
