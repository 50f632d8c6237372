#pragma once
// Numbers from outside (bridge calls, phone messages, stored records) turned
// into integers without the undefined cast of a double past the range of
// int64: held to that range instead. Pure; any thread.

#include "core/foundation/json.hpp"

#include <cstdint>

namespace zornes {

/// `number` cut toward zero and held to the range of int64 (NaN reads as 0).
int64_t clampedInteger(double number);
/// The JSON number as an int64: integers exactly (held to the range), fractions as `clampedInteger`.
int64_t clampedInteger(const Json& number);
/// `number` cut toward zero and held to the range of int.
int clampedInt(double number);

} // namespace zornes
