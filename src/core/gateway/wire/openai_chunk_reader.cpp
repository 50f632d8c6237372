/*
 * Tries the hand-written scan first, turns to the SAX reader only when that scan is undecided, and
 * empties both output fields if the chunk is declined.
 */
#include "core/gateway/wire/openai_chunk_reader.hpp"

#include "core/gateway/wire/openai_chunk_sax.hpp"
#include "core/gateway/wire/openai_chunk_scan.hpp"

namespace zornes::gateway {

bool readOpenAiChunk(std::string_view data, OpenAiChunk& out)
{
    const ChunkScan scanned = scanOpenAiChunk(data, out);
    const bool taken = scanned == ChunkScan::Undecided ? saxReadOpenAiChunk(data, out) : scanned == ChunkScan::Taken;
    if (!taken) {
        out.content.clear();
        out.finishReason.clear();
    }
    return taken;
}

} // namespace zornes::gateway
