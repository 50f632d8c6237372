#pragma once
// The fields an ordinary chat-completions stream chunk carries for its reader
// (the first choice's text delta and finish reason), read straight from the
// event's text in one strict pass by hand that decodes only those two strings
// and checks the rest without building the chunk's document; the rare chunk it
// leaves undecided is read by the parser's SAX pass. A chunk that carries
// more (an error, usage, tool calls), has another shape, nests too deep or is
// not well-formed JSON is declined, for the caller to parse whole. Pure, any
// thread.

#include <string>
#include <string_view>

namespace zornes::gateway {

struct OpenAiChunk {
    /// `choices[0].delta.content` when it is text, else empty.
    std::string content;
    /// `choices[0].finish_reason` when it is text, else empty.
    std::string finishReason;
};

/// Fills `out` and returns true for an ordinary chunk; false, with `out` empty, leaves the chunk to a whole parse.
bool readOpenAiChunk(std::string_view data, OpenAiChunk& out);

} // namespace zornes::gateway
