#pragma once
// BlackboardChanges: which entries of a blackboard changed since the last
// look, told by the entries' revisions, so that a reader who keeps its own
// picture of a board pays for what changed, not for the size of the board.
// A board that is another instance than the one looked at before counts as
// changed in every entry. Core thread only.

#include "core/engine/run_types.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace zornes::engine {

class BlackboardChanges {
public:
    using Changed = std::function<void(const std::string& key, const Artifact& artifact)>;
    using Removed = std::function<void(const std::string& key)>;

    /// Calls `changed` for each entry new or changed since the call before, in the board's order, then
    /// `removed` for each key that left the board.
    void take(const Blackboard& board, const Changed& changed, const Removed& removed);

private:
    uint64_t m_instance = 0;
    std::unordered_map<std::string, uint64_t> m_revisions;
};

} // namespace zornes::engine
