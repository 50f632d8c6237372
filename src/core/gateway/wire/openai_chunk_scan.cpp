#include "core/gateway/wire/openai_chunk_scan.hpp"

#include "core/gateway/wire/json_scanner.hpp"

#include <utility>

namespace zornes::gateway {

namespace {

/// Depths of the containers the reader walks: the chunk, `choices`, the first choice, its `delta`.
enum Depth : int { ChunkDepth = 1, ChoicesDepth, ChoiceDepth, DeltaDepth };

class ChunkWalk {
public:
    ChunkWalk(std::string_view data, OpenAiChunk& out) : m_scan(data), m_out(out) {}

    bool chunk()
    {
        if (!m_scan.consume('{'))
            return false;
        const bool read = m_scan.members([&](std::string_view key) {
            if (key == "choices") {
                // One list whose first element is a choice object.
                if (std::exchange(m_choicesSeen, true) || !m_scan.consume('['))
                    return false;
                return choices();
            }
            if (key == "error") // a present error is the whole parse's to report
                return m_scan.peek() == 'n' && m_scan.skipValue(ChunkDepth);
            if (key == "usage" && m_scan.peek() == '{')
                return false;
            return m_scan.skipValue(ChunkDepth);
        });
        return read && m_scan.atEnd();
    }

    /// Whether the walk stopped at a number only the parser can judge.
    bool undecided() const { return m_scan.stoppedAtLargeNumber(); }

private:
    bool choices()
    {
        bool first = true;
        return m_scan.elements([&] {
            if (!std::exchange(first, false))
                return m_scan.skipValue(ChoicesDepth);
            return m_scan.consume('{') && choice();
        });
    }

    bool choice()
    {
        bool deltaSeen = false;
        return m_scan.members([&](std::string_view key) {
            if (key == "finish_reason")
                return text(m_out.finishReason, ChoiceDepth);
            if (key != "delta")
                return m_scan.skipValue(ChoiceDepth);
            if (std::exchange(deltaSeen, true))
                return false;
            return m_scan.consume('{') ? delta() : m_scan.skipValue(ChoiceDepth);
        });
    }

    bool delta()
    {
        return m_scan.members([&](std::string_view key) {
            if (key == "content")
                return text(m_out.content, DeltaDepth);
            if (key == "tool_calls")
                return false;
            return m_scan.skipValue(DeltaDepth);
        });
    }

    /// A field kept when it is text: any other scalar empties it, a list or an object leaves it.
    bool text(std::string& field, int depth)
    {
        switch (m_scan.peek()) {
        case '"': {
            std::string_view value;
            if (!m_scan.string(value))
                return false;
            field.assign(value);
            return true;
        }
        case '{':
        case '[': return m_scan.skipValue(depth);
        default: field.clear(); return m_scan.skipValue(depth);
        }
    }

    JsonScanner m_scan;
    OpenAiChunk& m_out;
    bool m_choicesSeen = false;
};

} // namespace

ChunkScan scanOpenAiChunk(std::string_view data, OpenAiChunk& out)
{
    out.content.clear();
    out.finishReason.clear();
    ChunkWalk walk(data, out);
    if (walk.chunk())
        return ChunkScan::Taken;
    return walk.undecided() ? ChunkScan::Undecided : ChunkScan::Declined;
}

} // namespace zornes::gateway
