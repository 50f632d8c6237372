#pragma once
// Server-sent events read from a byte stream that arrives in arbitrary
// pieces: a line or a multi-byte character split across pieces is carried
// over to the next one. Lines end in LF, CRLF or CR; "data:" lines of one
// event are joined with LF; "event:", "id:" and "retry:" are kept; comment
// lines (":") are ignored; a blank line ends an event. Pure, one owner.

#include <functional>
#include <string>
#include <string_view>

namespace zornes::net {

struct SseEvent {
    /// "message" unless the event named its type.
    std::string type = "message";
    std::string data;
    std::string id;
};

class SseParser {
public:
    using Handler = std::function<void(const SseEvent&)>;

    explicit SseParser(Handler handler) : m_handler(std::move(handler)) {}

    /// Feeds the next bytes; complete events go to the handler at once.
    void feed(std::string_view bytes);
    /// The stream ended: a last line without its line end, and an event
    /// without its closing blank line, are delivered too.
    void finish();

private:
    void line(std::string_view text);
    void dispatch();

    Handler m_handler;
    std::string m_pending;
    bool m_skipLeadingLf = false;
    bool m_firstLine = true;
    SseEvent m_event;
    bool m_hasData = false;
};

} // namespace zornes::net
