#pragma once
// What the graded artifacts were when their grading began. Grading and judging
// wait on models and runtimes, and a task operation may replace or remove an
// artifact meanwhile (a retry, a reset): a verdict or a judge rank belongs to
// the artifact that was graded, so it is stamped only while its key still
// holds that artifact. Core thread only.

#include "core/engine/run_types.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zornes::engine {

class GradedArtifacts {
public:
    GradedArtifacts(const Blackboard& board, const std::vector<std::string>& keys);

    /// The artifact under `key` when it is still the one graded, else null.
    Artifact* stillGraded(Blackboard& board, const std::string& key) const;

private:
    /// Key → the graded artifact's id and content.
    std::unordered_map<std::string, std::pair<std::string, std::string>> m_graded;
};

} // namespace zornes::engine
