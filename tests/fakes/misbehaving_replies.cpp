/*
 * Reworks a well-formed reply around its fill marker. The huge and repeating variants rely on the
 * server sending chunks first, then the repeated piece, then the tail, so whatever follows the
 * marker has to move to the tail. Replies are taken by value, which leaves the caller's copy
 * unchanged.
 */
#include "fakes/misbehaving_replies.hpp"

#include <stdexcept>

namespace zornes::fakes {

namespace {

/// The index of the chunk holding the marker; throws when none does (a test's own mistake).
std::size_t markedChunk(const ScriptedResponse& reply)
{
    for (std::size_t i = 0; i < reply.chunks.size(); ++i)
        if (reply.chunks[i].bytes.find(FILL_MARKER) != std::string::npos)
            return i;
    throw std::logic_error("no chunk of the reply holds the fill marker");
}

/// The chunks after `index` moved to the front of the tail.
void moveRestToTail(ScriptedResponse& reply, std::size_t index)
{
    // Copied before the resize drops them, and put ahead of an existing tail to keep the sending
    // order.
    std::vector<ScriptedChunk> rest(reply.chunks.begin() + static_cast<std::ptrdiff_t>(index) + 1, reply.chunks.end());
    reply.chunks.resize(index + 1);
    reply.tail.insert(reply.tail.begin(), rest.begin(), rest.end());
}

} // namespace

// Splits the marked chunk in two: "A@@FILL@@B" with piece "x" and count 3 goes out as "A", "x"
// three times, then "B".
ScriptedResponse withHugeText(ScriptedResponse reply, const std::string& piece, std::size_t count)
{
    const std::size_t index = markedChunk(reply);
    moveRestToTail(reply, index);
    std::string& marked = reply.chunks[index].bytes;
    const std::size_t at = marked.find(FILL_MARKER);
    // Inserted after the later chunks were moved, so it ends up in front of them, and before the
    // resize below cuts it off.
    reply.tail.insert(reply.tail.begin(), ScriptedChunk{marked.substr(at + FILL_MARKER.size())});
    marked.resize(at);
    reply.repeated = {piece, count};
    return reply;
}

ScriptedResponse withRepeatedEvent(ScriptedResponse stream, const std::string& text, std::size_t count,
                                   std::chrono::milliseconds pause)
{
    const std::size_t index = markedChunk(stream);
    moveRestToTail(stream, index);
    std::string event = stream.chunks[index].bytes;
    event.replace(event.find(FILL_MARKER), FILL_MARKER.size(), text);
    // The marked event is now the last chunk; it is removed because the repeats replace it.
    stream.chunks.pop_back();
    stream.repeated = {std::move(event), count, pause};
    return stream;
}

ScriptedResponse withRawText(ScriptedResponse reply, const std::string& bytes)
{
    std::string& marked = reply.chunks[markedChunk(reply)].bytes;
    // Works on the serialized text, so the bytes get no JSON escaping.
    marked.replace(marked.find(FILL_MARKER), FILL_MARKER.size(), bytes);
    return reply;
}

ScriptedResponse withLateStatus(ScriptedResponse reply, std::chrono::milliseconds delay)
{
    reply.statusDelay = delay;
    return reply;
}

ScriptedResponse redirectTo(const std::string& location, int status)
{
    ScriptedResponse response = ScriptedResponse::text(status, "moved");
    response.headers.emplace_back("Location", location);
    return response;
}

ScriptedResponse serverErrorWithHugeBody(std::size_t bytes)
{
    ScriptedResponse response = ScriptedResponse::json(
        500, {{"error", {{"message", std::string(FILL_MARKER)}, {"type", "server_error"}}}});
    const std::size_t piece = 64 * 1024;
    // Rounds the fill up to whole 64 KiB pieces: 100,000 bytes become two pieces, 131,072 bytes.
    return withHugeText(std::move(response), std::string(piece, 'x'), (bytes + piece - 1) / piece);
}

} // namespace zornes::fakes
