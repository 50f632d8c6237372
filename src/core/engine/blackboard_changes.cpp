/*
 * Compares a board with the key-to-revision map kept from the last call and updates that map while
 * reporting. Removed keys are searched for only when the map holds more keys than the board.
 */
#include "core/engine/blackboard_changes.hpp"

#include <unordered_set>

namespace zornes::engine {

void BlackboardChanges::take(const Blackboard& board, const Changed& changed, const Removed& removed)
{
    // Revisions of different instances are not comparable. The old board's keys stay in the map,
    // so those missing from the new board are reported as removed.
    const bool sameBoard = board.instance() == m_instance;
    m_instance = board.instance();
    const auto& entries = board.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [key, artifact] = entries[i];
        const uint64_t revision = board.revisionAt(i);
        auto known = m_revisions.find(key);
        if (sameBoard && known != m_revisions.end() && known->second == revision)
            continue;
        // Recorded before the callback, so an entry whose callback throws is not reported again.
        m_revisions[key] = revision;
        changed(key, artifact);
    }
    // Every key of the board is known now, so more known keys mean some left the board.
    if (m_revisions.size() == entries.size())
        return;
    std::unordered_set<std::string> present;
    for (const auto& [key, artifact] : entries)
        present.insert(key);
    for (auto it = m_revisions.begin(); it != m_revisions.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        // Copied first, because erase destroys the node that owns the key.
        std::string key = it->first;
        it = m_revisions.erase(it);
        removed(key);
    }
}

} // namespace zornes::engine
