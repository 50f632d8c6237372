#pragma once
// The code check (code, code_patch): the artifact's program with a test the
// model writes for it, run in the sandboxed runtimes; the test prints a
// success marker. Without a model only a smoke run of the code alone, which
// can fail an artifact but never pass it. Core thread only.

#include "core/fitness/fitness_context.hpp"
#include "core/fitness/verdict.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace zornes::fitness {

inline constexpr const char* CODE_FITNESS = "codeFitness";
inline constexpr const char* FITNESS_PASS_MARKER = "__KZ_FITNESS_PASS__";

struct CodeSource {
    std::string code;
    /// The fence's language word, lower-cased; empty when none.
    std::string fenceLanguage;
};

/// The first fenced block's body, else the whole content; trimmed.
CodeSource extractCodeSource(const std::string& content);

/// "python" or "javascript" for code that runs here; otherwise the named language
/// that has no runtime (as declared, lower-cased).
std::string detectLanguage(const engine::Artifact& artifact, const CodeSource& source);

/// The test author's system instruction for "python" or "javascript".
std::string testAuthorInstruction(const std::string& language);

boost::asio::awaitable<Verdict> codeFitness(engine::Artifact artifact, FitnessContext context);

} // namespace zornes::fitness
