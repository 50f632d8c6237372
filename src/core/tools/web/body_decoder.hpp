#pragma once
// The content coding of a response body. We never ask for one, but a server
// may send gzip or deflate anyway: those are inflated piece by piece, so the
// caller can stop as soon as the decoded body passes its limit (a small
// compressed body can inflate without bound). Any other coding is refused.
// One body per decoder; any thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zornes::tools::web {

class BodyDecoder {
public:
    /// Takes decoded bytes; false stops the decoding.
    using Sink = std::function<bool(std::string_view decoded)>;

    /// For the response's Content-Encoding; throws WebReadError for a coding it cannot read.
    explicit BodyDecoder(std::string_view contentEncoding);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    /// Whether the body passes unchanged ("identity", or no coding named).
    bool identity() const { return !m_stream; }

    /// Decodes the next piece of the body into `sink`; false when the sink stopped it.
    /// Throws WebReadError when the coded body is damaged.
    bool decode(std::string_view piece, const Sink& sink);
    /// Throws WebReadError when the coded body ended before its end.
    void finish() const;

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    bool m_ended = false;
};

} // namespace zornes::tools::web
