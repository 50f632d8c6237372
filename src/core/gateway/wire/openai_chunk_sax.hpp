#pragma once
// The chunk reader as a SAX pass of the core's JSON parser, whose lexer decides
// what is JSON: the reader for the chunks the hand scanner leaves undecided.
// Pure, any thread.

#include "core/gateway/wire/openai_chunk_reader.hpp"

#include <string_view>

namespace zornes::gateway {

/// What `readOpenAiChunk` answers, read by the parser; `out` is meaningful only when it answers true.
bool saxReadOpenAiChunk(std::string_view data, OpenAiChunk& out);

} // namespace zornes::gateway
