#include "core/engine/graded_artifacts.hpp"

namespace zornes::engine {

GradedArtifacts::GradedArtifacts(const Blackboard& board, const std::vector<std::string>& keys)
{
    for (const auto& key : keys)
        if (const Artifact* artifact = board.get(key))
            m_graded.insert_or_assign(key, std::make_pair(artifact->id, artifact->content));
}

Artifact* GradedArtifacts::stillGraded(Blackboard& board, const std::string& key) const
{
    auto graded = m_graded.find(key);
    const Artifact* current = board.get(key);
    if (graded == m_graded.end() || !current || current->id != graded->second.first ||
        current->content != graded->second.second)
        return nullptr;
    return board.find(key);
}

} // namespace zornes::engine
