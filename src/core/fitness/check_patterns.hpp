#pragma once
// The checks' fixed regular expressions, compiled once on first use.
// Core thread only (the cache has no lock).

#include "core/foundation/js/js_regex.hpp"

#include <string_view>

namespace zornes::fitness {

/// A fixed pattern as a check names it: its source text and flags.
struct CheckPattern {
    const char* source;
    const char* flags;
};

/// The compiled JavaScript pattern; `source` must be a valid literal of the caller.
const js::JsRegex& checkPattern(std::string_view source, std::string_view flags = {});

} // namespace zornes::fitness
