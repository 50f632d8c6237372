#pragma once
// Mining the files a user attaches: each text-like file (by its name's ending
// or its media type) whose text holds at least 32 characters is read as UTF-8
// and given to the document miner, one file after another; a file whose
// mining fails is logged and skipped, the others go on. Core thread only.

#include "core/memory/memory_mining.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zornes::memory {

inline constexpr int64_t SHORTEST_MINED_DOCUMENT = 32;

struct AttachedFile {
    std::string name;
    std::string mediaType;
    std::vector<uint8_t> bytes;
};

struct DocumentIntake {
    /// The files mined, in order, and the memories they gave.
    std::vector<std::string> mined;
    std::vector<MemoryRecord> memories;
    /// The files left alone: not text, too short, or whose mining failed.
    std::vector<std::string> skipped;
};

boost::asio::awaitable<DocumentIntake> mineAttachedFiles(HmemStore& store, std::vector<AttachedFile> files,
                                                         MiningGenerator generator);

} // namespace zornes::memory
