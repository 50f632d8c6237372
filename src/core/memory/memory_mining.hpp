#pragma once
// Mining: a prompt, a run's result, a refine instruction or an attached text
// is offered to a model that extracts short statements worth remembering;
// each becomes a memory. Without a model, or when its answer holds nothing
// usable, the content itself is captured. Secrets are redacted from what is
// mined (on the store's worker) before anything is stored or put in a prompt.
// Core thread only.

#include "core/foundation/json.hpp"
#include "core/memory/memory_store.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::memory {

/// The model's text for a prompt and a system instruction; empty or throwing means nothing usable.
using MiningGenerator =
    std::function<boost::asio::awaitable<std::string>(std::string prompt, std::string systemInstruction)>;

struct InteractionEvent {
    /// "correction", "file_save", "chat_message", "ai_response" or "plan_complete".
    std::string type;
    std::string content;
    Json metadata = Json::object();
};

/// At most this many items are taken from one answer, each cut to this many characters.
inline constexpr std::size_t MOST_MINED_ITEMS = 20;
inline constexpr int64_t LONGEST_MINED_ITEM = 500;

/// The model answer's items: a JSON list (fences removed) of texts of at least 8 characters, trimmed;
/// the first MOST_MINED_ITEMS, each cut to LONGEST_MINED_ITEM characters.
std::vector<std::string> parseMinedItems(std::string_view answer);

/// The system instruction for an event type, and the memory type its memories get.
std::string miningInstruction(const std::string& eventType);
std::string miningMemoryType(const std::string& eventType);
extern const std::string DOCUMENT_MINING_INSTRUCTION;

/// Whether an attached file is read as text for mining (by its name's ending or its media type).
bool isMineableFile(std::string_view name, std::string_view mediaType);

boost::asio::awaitable<std::vector<MemoryRecord>> mineInteraction(HmemStore& store, InteractionEvent event,
                                                                  MiningGenerator generator);

struct DocumentInput {
    std::string fileName;
    std::string body;
};

boost::asio::awaitable<std::vector<MemoryRecord>> mineDocument(HmemStore& store, DocumentInput document,
                                                               MiningGenerator generator);

} // namespace zornes::memory
