#pragma once
// The chunk reader as one strict pass by hand (json_scanner.hpp): it decodes
// the first choice's content and finish reason and checks the rest in place.
// The one thing it leaves undecided is a number so large that the parser's
// conversion to a double might overflow, which the parser refuses. Pure, any
// thread.

#include "core/gateway/wire/openai_chunk_reader.hpp"

#include <string_view>

namespace zornes::gateway {

enum class ChunkScan : unsigned char {
    /// An ordinary chunk; `out` holds its fields.
    Taken,
    /// Not an ordinary chunk, or not JSON.
    Declined,
    /// Only the parser can tell (see above).
    Undecided,
};

/// Reads `data` as `readOpenAiChunk` does, but for the chunks it leaves undecided.
ChunkScan scanOpenAiChunk(std::string_view data, OpenAiChunk& out);

} // namespace zornes::gateway
