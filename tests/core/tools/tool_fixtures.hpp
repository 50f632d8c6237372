#pragma once
// Small files made in the tests (images, PDFs, ZIPs, a WAV tone) and the real
// readers that check what the file tools made (libvips, poppler, libarchive).

#include "core/foundation/json.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zornes::tools::testing {

using Bytes = std::vector<uint8_t>;

/// An image of the size in the format's encoding (".png", ".jpg", ".webp"); left half red, right half blue.
Bytes makeImage(int width, int height, const char* suffix = ".png");
/// A white PNG with `text` in large black letters.
Bytes textImage(const std::string& text);
/// A PNG whose header claims the size but whose pixel data is a few bytes.
Bytes pngHeaderOnly(uint32_t width, uint32_t height);
/// A PDF of `pages` pages, page k showing "Page k".
Bytes makePdf(int pages);
/// A PDF of one page whose content (deflated) moves the text position a little and shows a letter, `repeats`
/// times: a few KB that keep a text reader busy for minutes.
Bytes hostilePdf(int repeats);
/// A ZIP of the entries as named (names are not checked).
Bytes makeZip(const std::vector<std::pair<std::string, Bytes>>& entries);
/// A ZIP of one entry of `size` zero bytes.
Bytes zipOfZeros(int64_t size);
/// A 16-bit mono WAV of a 440 Hz tone.
Bytes wavTone(int sampleRate, int milliseconds);

/// A resolved file argument {name, data (Base64), mimeType}.
Json fileArg(const std::string& name, const Bytes& bytes, const std::string& mimeType);

struct ImageInfo {
    int width = 0;
    int height = 0;
    std::string loader;
};
/// The decoded size and the loader libvips picked ("pngload_buffer", "jpegload_buffer", ...).
ImageInfo readImage(const Bytes& bytes);
/// The text of each page, read with poppler.
std::vector<std::string> readPdfPages(const Bytes& bytes);
/// The colour {r, g, b} at (x, y) of the first page drawn at one pixel per point.
std::array<int, 3> pdfPixel(const Bytes& bytes, int x, int y);
/// Each file entry of a ZIP with its bytes, read with libarchive.
std::vector<std::pair<std::string, Bytes>> readZip(const Bytes& bytes);

} // namespace zornes::tools::testing
