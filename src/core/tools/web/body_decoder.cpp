/*
 * Undoes the compression of a response body with zlib, or passes the body through when it has
 * none. The constructor picks the mode, each received piece then goes through decoding in order,
 * and the finishing check comes last, once the input is complete. The zlib state carries over
 * between pieces, so they may be cut anywhere.
 */
#include "core/tools/web/body_decoder.hpp"

#include "core/foundation/js/js_text.hpp"
#include "core/tools/web/page_fetcher.hpp"

#include <zlib.h>

namespace zornes::tools::web {

namespace {

/// Decoded bytes handed to the sink at a time.
constexpr std::size_t DECODED_PIECE = 64 * 1024;
/// zlib's window bits with automatic detection of a gzip or zlib header.
constexpr int GZIP_OR_ZLIB = 15 + 32;

} // namespace

// Zeroed fields make zlib use its default allocator.
struct BodyDecoder::Stream {
    z_stream z{};
};

BodyDecoder::BodyDecoder(std::string_view contentEncoding)
{
    const std::string coding = js::lowerForMatching(js::jsTrim(contentEncoding));
    if (coding.empty() || coding == "identity")
        return;
    if (coding != "gzip" && coding != "x-gzip" && coding != "deflate")
        throw WebReadError("unsupported content encoding (" + coding + ")");
    m_stream = std::make_unique<Stream>();
    // On failure the destructor does not run, so inflateEnd is not called on a stream that was
    // never set up.
    if (inflateInit2(&m_stream->z, GZIP_OR_ZLIB) != Z_OK)
        throw WebReadError("the page's " + coding + " body could not be decoded");
}

BodyDecoder::~BodyDecoder()
{
    if (m_stream)
        inflateEnd(&m_stream->z);
}

bool BodyDecoder::decode(std::string_view piece, const Sink& sink)
{
    if (!m_stream)
        return sink(piece);
    // Bytes after the end of the compressed stream are ignored.
    if (m_ended)
        return true;
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    std::string out(DECODED_PIECE, '\0');
    // Until the input is used up and zlib holds no more output for a full buffer.
    do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            throw WebReadError("the page's compressed body is damaged");
        m_ended = status == Z_STREAM_END;
        const std::size_t produced = out.size() - z.avail_out;
        // Input left over when the sink stops is dropped, so decoding cannot resume afterwards.
        if (produced > 0 && !sink(std::string_view(out.data(), produced)))
            return false;
        // No progress was possible, as when the last output exactly filled the buffer. This is not
        // damage; the next piece continues.
        if (status == Z_BUF_ERROR && produced == 0)
            break;
    } while (!m_ended && (z.avail_in > 0 || z.avail_out == 0));
    return true;
}

void BodyDecoder::finish() const
{
    if (m_stream && !m_ended)
        throw WebReadError("the page's compressed body ended early");
}

} // namespace zornes::tools::web
