/*
 * Reads a stream chunk through nlohmann's SAX callbacks, without building a document. A stack of
 * frames records which known container each open bracket belongs to, and m_key holds the latest
 * key as that frame understands it. scalar() and open() use the two to store a string, ignore a
 * value or decline the chunk. A callback that returns false ends the parse, and that becomes the
 * result of saxReadOpenAiChunk.
 */
#include "core/gateway/wire/openai_chunk_sax.hpp"

#include "core/foundation/bounded_json.hpp"

#include <utility>
#include <vector>

namespace zornes::gateway {

namespace {

/// Where the reader is: the chunk, its `choices`, the first choice, its `delta`, or anywhere else.
enum class Frame : unsigned char { Chunk, Choices, Choice, Delta, Elsewhere };

/// The key just read, as far as the frame it was read in cares.
enum class Key : unsigned char { Choices, Error, Usage, FinishReason, Delta, Content, ToolCalls, Other };

// For {"choices":[{"delta":{"content":"Hi"}}]} the stack grows through Chunk, Choices, Choice and
// Delta, and "Hi" is stored when the innermost frame is Delta and the key is Content.
class ChunkReader final : public nlohmann::json_sax<Json> {
public:
    explicit ChunkReader(OpenAiChunk& out) : m_out(out) { m_frames.reserve(8); }

    bool null() override { return scalar(Scalar::Null, nullptr); }
    bool boolean(bool) override { return scalar(Scalar::Other, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(Scalar::Other, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Scalar::Other, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Other, nullptr); }
    bool string(string_t& value) override { return scalar(Scalar::Text, &value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // Returning false reports malformed text as a declined chunk instead of an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // Nested keys overwrite m_key and close() does not restore it. That works because a member's
    // key arrives before its value, and the Choices and Elsewhere frames do not consult m_key.
    // Names are matched per frame, so a "content" deeper down is ignored.
    bool key(string_t& name) override
    {
        switch (m_frames.back()) {
        case Frame::Chunk:
            m_key = name == "choices" ? Key::Choices : name == "error" ? Key::Error : name == "usage" ? Key::Usage : Key::Other;
            break;
        case Frame::Choice: m_key = name == "finish_reason" ? Key::FinishReason : name == "delta" ? Key::Delta : Key::Other; break;
        case Frame::Delta: m_key = name == "content" ? Key::Content : name == "tool_calls" ? Key::ToolCalls : Key::Other; break;
        default: m_key = Key::Other;
        }
        return true;
    }

private:
    enum class Scalar : unsigned char { Null, Text, Other };

    /// A value that is not a list or an object; false declines the chunk.
    bool scalar(Scalar kind, const std::string* text)
    {
        if (m_frames.empty())
            return false;
        switch (m_frames.back()) {
        // A usage that is null or another scalar passes; only a usage object makes open() decline.
        case Frame::Chunk:
            // A present error is the whole parse's to report; `choices` must be a list.
            return !(m_key == Key::Error && kind != Scalar::Null) && m_key != Key::Choices;
        // The first choice must be an object, so a scalar there declines; scalars later in the
        // list are skipped.
        case Frame::Choices: return m_choicesSeen++ != 0;
        case Frame::Choice:
            // A repeated finish_reason replaces the earlier one, and a value that is not text
            // empties it. Content in a delta behaves the same way.
            if (m_key == Key::FinishReason)
                m_out.finishReason = kind == Scalar::Text ? *text : std::string();
            // A null delta is accepted but counts as seen, so a second delta of whatever type
            // declines the chunk.
            return !(m_key == Key::Delta && std::exchange(m_deltaSeen, true));
        case Frame::Delta:
            if (m_key == Key::Content)
                m_out.content = kind == Scalar::Text ? *text : std::string();
            // The mere presence of tool_calls declines, even when it is null.
            return m_key != Key::ToolCalls;
        case Frame::Elsewhere: return true;
        }
        return true;
    }

    bool open(bool object)
    {
        // Checked before the push, so at most MAX_JSON_DEPTH containers are open at once, the same
        // limit JsonScanner::skipValue keeps.
        if (m_frames.size() >= static_cast<std::size_t>(MAX_JSON_DEPTH))
            return false;
        if (m_frames.empty()) {
            if (!object)
                return false;
            m_frames.push_back(Frame::Chunk);
            return true;
        }
        Frame next = Frame::Elsewhere;
        switch (m_frames.back()) {
        case Frame::Chunk:
            if (m_key == Key::Error || (m_key == Key::Usage && object))
                return false;
            if (m_key == Key::Choices) {
                if (object || std::exchange(m_choicesListSeen, true))
                    return false;
                next = Frame::Choices;
            }
            break;
        case Frame::Choices:
            // Only the first element gets the Choice frame. Later ones are pushed as Elsewhere, so
            // their text cannot replace that of the first.
            if (m_choicesSeen++ == 0) {
                if (!object)
                    return false;
                next = Frame::Choice;
            }
            break;
        case Frame::Choice:
            if (m_key == Key::Delta) {
                if (std::exchange(m_deltaSeen, true))
                    return false;
                // A delta that is a list stays Elsewhere: it is parsed, but nothing in it is
                // stored.
                if (object)
                    next = Frame::Delta;
            }
            break;
        case Frame::Delta:
            if (m_key == Key::ToolCalls)
                return false;
            break;
        case Frame::Elsewhere: break;
        }
        m_frames.push_back(next);
        return true;
    }

    bool close()
    {
        // The parser pairs each end with a start that open() accepted, so the stack is not empty
        // here.
        m_frames.pop_back();
        return true;
    }

    OpenAiChunk& m_out;
    std::vector<Frame> m_frames;
    Key m_key = Key::Other;
    // Counts elements of any type in `choices`. It needs no reset, because a second choices list
    // is declined.
    std::size_t m_choicesSeen = 0;
    bool m_choicesListSeen = false;
    bool m_deltaSeen = false;
};

} // namespace

bool saxReadOpenAiChunk(std::string_view data, OpenAiChunk& out)
{
    // An earlier attempt may have left text in `out`. On false this function can leave partial
    // text too, which readOpenAiChunk clears.
    out.content.clear();
    out.finishReason.clear();
    ChunkReader reader(out);
    // sax_parse is strict by default, so anything but whitespace after the closing brace also
    // gives false.
    return Json::sax_parse(data.begin(), data.end(), &reader);
}

} // namespace zornes::gateway
