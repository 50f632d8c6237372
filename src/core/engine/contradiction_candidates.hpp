#pragma once
// Candidate contradictions across artifacts. Each statement is read once: its
// terms (distinct words of three or more characters that are not negation
// words), the parity of its negations, the antonym words it holds and its
// first number. Only statements that share a term are compared, through an
// index from term to statements, so pairs with nothing in common cost
// nothing. Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::engine {

enum class ContradictionKind : uint8_t { Negation, Antonym, Numeric };

/// "negation", "antonym" or "numeric".
std::string_view kindName(ContradictionKind kind);

/// Two statements, by their index in `CandidateSet::statements`.
struct Candidate {
    uint32_t a = 0;
    uint32_t b = 0;
    ContradictionKind kind = ContradictionKind::Negation;
};

struct CandidateSet {
    /// The statements of every artifact, artifact by artifact.
    std::vector<std::string> statements;
    /// The artifact of each statement.
    std::vector<uint32_t> artifactOf;
    /// For every pair of artifacts in order, every statement of the first against every statement of the
    /// second; at most `maxPairs`.
    std::vector<Candidate> candidates;
};

CandidateSet contradictionCandidates(const std::vector<std::string>& contents, size_t maxStatementsPerArtifact, size_t maxPairs);

/// The kind of contradiction two statements form, if any.
std::optional<ContradictionKind> classifyStatements(std::string_view a, std::string_view b);

} // namespace zornes::engine
