#pragma once
// What a memory gains when it is made: its domain (from domain tags, its type
// or the domain table), namespace, sparse vector and named entities; and its
// relationships to the memories already stored (the one it corrects, up to
// five related ones). Pure; any thread.

#include "core/memory/memory_record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zornes::memory {

/// The domain of a memory from its tags, then its type, then the domain table; "general" otherwise.
std::string inferDomain(const MemoryRecord& record);
/// The namespace of a domain: "default" when empty, the domain when it has no "/", else the part after it.
std::string namespaceOf(const std::string& domain);
/// At most 10 entities: technologies, capitalised runs, then "user" for first-person content.
std::vector<MemoryEntity> extractEntities(const std::string& content);
/// Whether a content contains a correction phrase ("actually", "instead", ...).
bool hasCorrectionPhrase(const std::string& content);

/// Fills domain, sparse vector, namespace, entities and confidence where missing.
MemoryRecord enrich(MemoryRecord record);

struct Relationships {
    std::optional<std::string> supersedes;
    std::vector<std::string> relatedTo;
};

/// The memory `fresh` corrects and those related to it, among `stored` (a stored memory of its id is passed over).
Relationships discoverRelationships(const MemoryRecord& fresh, const std::vector<MemoryRecord>& stored,
                                    std::size_t maxRelated = 5);

} // namespace zornes::memory
