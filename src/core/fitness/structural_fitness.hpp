#pragma once
// The structural floor for prose artifacts (markdown, render): long enough,
// no leftover scaffolding, balanced code fences. Pure; any thread.

#include "core/fitness/verdict.hpp"

namespace zornes::fitness {

inline constexpr const char* STRUCTURAL_FITNESS = "structuralFitness";
inline constexpr int64_t STRUCTURAL_MIN_LENGTH = 40;

Verdict structuralFitness(const engine::Artifact& artifact);

} // namespace zornes::fitness
