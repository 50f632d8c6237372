#pragma once
// The JSON check: content that parses, validated against the built-in schema
// its artifact declares, with a small subset of JSON Schema (type, enum,
// minLength, required, properties, minItems, items). Pure; any thread.

#include "core/fitness/verdict.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::fitness {

inline constexpr const char* JSON_FITNESS = "jsonFitness";

/// The built-in schema of that id, or none.
std::optional<Json> builtInSchema(std::string_view schemaId);

/// Every error of `value` against `schema`, depth first, paths from "$".
std::vector<std::string> validateSchema(const Json& value, const Json& schema, const std::string& path = "$");

Verdict jsonFitness(const engine::Artifact& artifact);

} // namespace zornes::fitness
