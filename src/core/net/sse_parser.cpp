#include "core/net/sse_parser.hpp"

namespace zornes::net {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

} // namespace

void SseParser::feed(std::string_view bytes)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\n' && m_skipLeadingLf && i == start && m_pending.empty()) {
            // The LF of a CRLF whose CR ended the previous piece.
            m_skipLeadingLf = false;
            start = i + 1;
            continue;
        }
        m_skipLeadingLf = false;
        if (c != '\n' && c != '\r')
            continue;
        m_pending.append(bytes.substr(start, i - start));
        line(m_pending);
        m_pending.clear();
        if (c == '\r') {
            if (i + 1 < bytes.size()) {
                if (bytes[i + 1] == '\n')
                    ++i;
            } else {
                m_skipLeadingLf = true;
            }
        }
        start = i + 1;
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
    m_event = SseEvent{};
    m_hasData = false;
}

} // namespace zornes::net
