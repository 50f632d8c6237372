/*
 * Builds small images, PDFs, archives and sounds in memory for the tool tests, and reads tools'
 * output back so that tests can check it. Inputs are made at run time from sizes and texts, with
 * libraries where they serve and byte by byte where a file must be odd, such as a PNG that claims
 * more pixels than it holds. The readers decode results with the libraries themselves and throw
 * when the bytes are not of the expected kind. Files pass between helpers as plain Bytes, and each
 * helper frees the library objects it opened before returning normally.
 */
#include "tool_fixtures.hpp"

#include "core/foundation/base64.hpp"
#include "core/tools/files/image_operations.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cairo.h>
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <vips/vips.h>
#include <zlib.h>

#include <cmath>
#include <stdexcept>

namespace zornes::tools::testing {

namespace {

// The closure is the Bytes given to archive_write_open. The return value tells libarchive how much
// was taken, so it has to be the full length for the write to count as complete.
la_ssize_t appendBytes(archive*, void* closure, const void* data, size_t length)
{
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return static_cast<la_ssize_t>(length);
}

cairo_status_t appendCairo(void* closure, const unsigned char* data, unsigned int length)
{
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// PNG stores its numbers with the highest byte first: 900 is 0x384 and is written as 00 00 03 84.
void put32(Bytes& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// The length covers the data alone, while the checksum covers the four letters of the type and the
// data. That is why the two are joined before crc32 runs.
void chunk(Bytes& out, const char* type, const Bytes& data)
{
    put32(out, static_cast<uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// Opens a ZIP that writes into a local buffer, lets the callback add entries, then finishes it.
// The archive keeps a pointer to that buffer, so the buffer must outlive it.
template <class Write>
Bytes writeZip(Write write)
{
    Bytes out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression=deflate");
    archive_write_open(a, &out, nullptr, appendBytes, nullptr);
    write(a);
    // Closing writes the ZIP's central directory; the bytes are not a complete archive until then.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// Starts a regular file entry. The size has to be known beforehand, and exactly that many bytes
// should follow. The entry can be freed at once because the archive keeps what it needs from it.
void header(archive* a, const std::string& name, int64_t size)
{
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_size(entry, size);
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(a, entry);
    archive_entry_free(entry);
}

} // namespace

// Paints the left half red and the right half blue, so a test can tell a crop or a flip by colour.
// The suffix, such as .png, chooses the encoder.
Bytes makeImage(int width, int height, const char* suffix)
{
    ensureImageEngine();
    Bytes pixels(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            // With an odd width the middle column belongs to the right half: for width 5 the
            // halves are columns 0 to 1 and 2 to 4.
            const bool right = x >= width / 2;
            p[0] = right ? 30 : 220;
            p[1] = 30;
            p[2] = right ? 220 : 30;
        }
    // This variant copies the pixels, so the image does not depend on the vector afterwards.
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    size_t length = 0;
    if (!image || vips_image_write_to_buffer(image, suffix, &buffer, &length, nullptr) != 0)
        throw std::runtime_error(vips_error_buffer());
    // The encoder's buffer belongs to the caller and comes from GLib, so it is copied and then
    // released with g_free.
    Bytes bytes(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
    g_free(buffer);
    g_object_unref(image);
    return bytes;
}

// Draws black bold text on white for reading tests. The canvas is fixed at 900 by 200, so a long
// text runs off the right edge.
Bytes textImage(const std::string& text)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 900, 200);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 72);
    cairo_move_to(cr, 40, 130);
    cairo_show_text(cr, text.c_str());
    cairo_destroy(cr);
    Bytes out;
    cairo_surface_write_to_png_stream(surface, appendCairo, &out);
    cairo_surface_destroy(surface);
    return out;
}

// The header claims any size asked for, while the data chunk inflates to only 64 zero bytes. A
// reader can thus be tested on its size check with a tiny file.
Bytes pngHeaderOnly(uint32_t width, uint32_t height)
{
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    // Eight bits per channel, RGB colour, and the standard compression, filter and no interlacing.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    Bytes raw(64, 0);
    Bytes packed(compressBound(static_cast<uLong>(raw.size())));
    // This holds the room available before compress and the bytes used after it, hence the resize.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

namespace {

/// A PDF of one page per content stream; with `deflate`, the streams are compressed.
Bytes pdfOfPages(const std::vector<std::string>& streams, bool deflate)
{
    const int pages = static_cast<int>(streams.size());
    // Objects: 1 catalog, 2 page tree, 3 font, then per page its page and its content.
    std::vector<std::string> objects;
    std::string kids;
    // Page k is object 4 + 2k and its content is 5 + 2k, so two pages give the kids 4 and 6 with
    // contents 5 and 7. The order of the pushes below has to keep to these numbers.
    for (int k = 0; k < pages; ++k)
        kids += std::to_string(4 + 2 * k) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int k = 0; k < pages; ++k) {
        std::string stream = streams[static_cast<size_t>(k)];
        std::string filter;
        if (deflate) {
            uLongf packedSize = compressBound(static_cast<uLong>(stream.size()));
            std::string packed(packedSize, '\0');
            compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                     reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
            packed.resize(packedSize);
            stream = std::move(packed);
            filter = " /Filter /FlateDecode";
        }
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> "
                          ">> /Contents " +
                          std::to_string(5 + 2 * k) + " 0 R >>");
        // The length is that of the stored bytes, so it is taken after any compression.
        objects.push_back("<< /Length " + std::to_string(stream.size()) + filter + " >>\nstream\n" + stream +
                          "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The cross-reference table needs the byte position of each object, so it is noted just
        // before the object is added.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table starts with an entry for object 0, the head of the free list, so it counts one
    // more than the objects written.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // Each entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the
        // letter n, a space and a newline. The 21st is for the closing zero.
        char line[21];
        snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return Bytes(pdf.begin(), pdf.end());
}

} // namespace

Bytes makePdf(int pages)
{
    std::vector<std::string> streams;
    for (int k = 0; k < pages; ++k)
        streams.push_back("BT /F1 24 Tf 40 100 Td (Page " + std::to_string(k + 1) + ") Tj ET");
    return pdfOfPages(streams, false);
}

// Td moves from the start of the current line, so each letter lands 0.01 to the right of the last.
// The page is 300 wide, which leaves room for about 30,000 of them. The stream is compressed
// because its endless repetition shrinks well.
Bytes hostilePdf(int repeats)
{
    // Letters a hundredth of a point apart stay on the page and apart from each other: each is a word
    // the text reader keeps and sorts.
    std::string stream = "BT /F1 0.01 Tf 0 100 Td ";
    for (int i = 0; i < repeats; ++i)
        stream += "0.01 0 Td (a) Tj ";
    stream += "ET";
    return pdfOfPages({stream}, true);
}

Bytes makeZip(const std::vector<std::pair<std::string, Bytes>>& entries)
{
    return writeZip([&](archive* a) {
        for (const auto& [name, data] : entries) {
            header(a, name, static_cast<int64_t>(data.size()));
            if (!data.empty())
                archive_write_data(a, data.data(), data.size());
        }
    });
}

// Writes the zeros in blocks of 1 MiB, so memory holds one block and the packed output, not the
// whole size. For 1.5 MiB the loop writes 1,048,576 bytes and then the remaining 524,288.
Bytes zipOfZeros(int64_t size)
{
    return writeZip([&](archive* a) {
        header(a, "zeros.bin", size);
        const Bytes block(1 << 20, 0);
        for (int64_t written = 0; written < size; written += static_cast<int64_t>(block.size()))
            archive_write_data(a, block.data(), static_cast<size_t>(std::min<int64_t>(block.size(), size - written)));
    });
}

// A 440 Hz sine as mono 16-bit PCM. At 16,000 Hz, 500 ms gives 8,000 samples and 16,000 data
// bytes. The product of rate and duration is formed in 32 bits and has to fit there.
Bytes wavTone(int sampleRate, int milliseconds)
{
    const uint32_t samples = static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(milliseconds) / 1000;
    auto le = [](Bytes& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    Bytes out = {'R', 'I', 'F', 'F'};
    // The size counts all that follows this field: 4 bytes for WAVE, 24 for the format chunk and 8
    // for the data chunk's head make 36, then two bytes per sample.
    le(out, 36 + samples * 2, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, 1, 2);
    le(out, static_cast<uint32_t>(sampleRate), 4);
    le(out, static_cast<uint32_t>(sampleRate) * 2, 4);
    le(out, 2, 2);
    le(out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    le(out, samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i) {
        auto value = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / sampleRate));
        le(out, static_cast<uint16_t>(value), 2);
    }
    return out;
}

Json fileArg(const std::string& name, const Bytes& bytes, const std::string& mimeType)
{
    return Json{{"name", name}, {"data", base64Encode(bytes)}, {"mimeType", mimeType}};
}

ImageInfo readImage(const Bytes& bytes)
{
    ensureImageEngine();
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image)
        throw std::runtime_error(std::string("not an image: ") + vips_error_buffer());
    ImageInfo info;
    info.width = vips_image_get_width(image);
    info.height = vips_image_get_height(image);
    // The string belongs to the image, so it is copied into the result before the image is
    // released.
    const char* loader = nullptr;
    if (vips_image_get_string(image, "vips-loader", &loader) == 0 && loader)
        info.loader = loader;
    g_object_unref(image);
    return info;
}

std::vector<std::string> readPdfPages(const Bytes& bytes)
{
    // Poppler reads from the caller's bytes without copying them, so they have to stay in place
    // while the document is in use.
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    if (!document)
        throw std::runtime_error("not a PDF");
    std::vector<std::string> pages;
    for (int i = 0; i < document->pages(); ++i) {
        std::unique_ptr<poppler::page> page(document->create_page(i));
        // The result is a byte array with no closing zero, so the string is built from its range.
        auto text = page->text().to_utf8();
        pages.emplace_back(text.begin(), text.end());
    }
    return pages;
}

std::array<int, 3> pdfPixel(const Bytes& bytes, int x, int y)
{
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())));
    if (!document || document->pages() < 1)
        throw std::runtime_error("not a PDF");
    std::unique_ptr<poppler::page> page(document->create_page(0));
    poppler::page_renderer renderer;
    // At 72 dots per inch one point is one pixel, so x and y are points counted from the top left
    // corner, while positions in the PDF's own text count from the bottom.
    poppler::image drawn = renderer.render_page(page.get(), 72, 72);
    if (!drawn.is_valid() || x >= drawn.width() || y >= drawn.height())
        throw std::runtime_error("the page did not render");
    // ARGB32 in native order: blue, green, red, alpha.
    const auto* row = reinterpret_cast<const uint8_t*>(drawn.const_data()) + static_cast<size_t>(y) * drawn.bytes_per_row();
    const uint8_t* p = row + static_cast<size_t>(x) * 4;
    return {p[2], p[1], p[0]};
}

std::vector<std::pair<std::string, Bytes>> readZip(const Bytes& bytes)
{
    std::vector<std::pair<std::string, Bytes>> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        archive_read_free(a);
        throw std::runtime_error("not a ZIP");
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // The size comes from the entry's header. Name and data are taken before the next header
        // is read, since the archive reuses the entry.
        Bytes data(static_cast<size_t>(archive_entry_size(entry)));
        if (!data.empty())
            archive_read_data(a, data.data(), data.size());
        entries.emplace_back(archive_entry_pathname(entry), std::move(data));
    }
    archive_read_free(a);
    return entries;
}

} // namespace zornes::tools::testing
