#include "core/net/sse_parser.hpp"

#include <cstring>

namespace zornes::net {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

} // namespace

void SseParser::feed(std::string_view bytes)
{
    std::size_t start = 0;
    if (m_skipLeadingLf && !bytes.empty()) {
        // The LF of a CRLF whose CR ended the previous piece.
        if (bytes.front() == '\n' && m_pending.empty())
            start = 1;
        m_skipLeadingLf = false;
    }
    const char* base = bytes.data();
    while (start < bytes.size()) {
        const auto* lf = static_cast<const char*>(std::memchr(base + start, '\n', bytes.size() - start));
        const std::size_t lfAt = lf ? static_cast<std::size_t>(lf - base) : bytes.size();
        const auto* cr = static_cast<const char*>(std::memchr(base + start, '\r', lfAt - start));
        const std::size_t i = cr ? static_cast<std::size_t>(cr - base) : lfAt;
        if (i == bytes.size())
            break;
        // A whole line in this piece is read where it lies; only a carried-over start is copied.
        if (m_pending.empty()) {
            line(bytes.substr(start, i - start));
        } else {
            m_pending.append(bytes.substr(start, i - start));
            line(m_pending);
            m_pending.clear();
        }
        std::size_t next = i + 1;
        if (bytes[i] == '\r') {
            if (next < bytes.size()) {
                if (bytes[next] == '\n')
                    ++next;
            } else {
                m_skipLeadingLf = true;
            }
        }
        start = next;
    }
    m_pending.append(bytes.substr(start));
}

void SseParser::finish()
{
    if (!m_pending.empty()) {
        line(m_pending);
        m_pending.clear();
    }
    dispatch();
}

void SseParser::line(std::string_view text)
{
    if (m_firstLine) {
        m_firstLine = false;
        if (text.starts_with(UTF8_BOM))
            text.remove_prefix(UTF8_BOM.size());
    }
    if (text.empty()) {
        dispatch();
        return;
    }
    if (text.front() == ':')
        return;
    std::string_view field = text;
    std::string_view value;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
    }
    if (field == "data") {
        if (m_hasData)
            m_event.data.push_back('\n');
        m_event.data.append(value);
        m_hasData = true;
    } else if (field == "event") {
        m_event.type = value.empty() ? "message" : std::string(value);
    } else if (field == "id") {
        m_event.id = std::string(value);
    }
    // "retry" and unknown fields change nothing a reader of providers needs.
}

void SseParser::dispatch()
{
    if (m_hasData)
        m_handler(m_event);
    // Cleared, not replaced, so the next event reuses the buffers.
    m_event.type = "message";
    m_event.data.clear();
    m_event.id.clear();
    m_hasData = false;
}

} // namespace zornes::net
