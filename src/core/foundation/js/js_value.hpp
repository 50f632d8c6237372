#pragma once
// JavaScript value rules applied to JSON records: truthiness, and numbers
// written as JSON.stringify writes them (3, not 3.0). Pure functions, any thread.

#include "core/foundation/json.hpp"

namespace zornes::js {

/// JavaScript's Boolean(value) for a JSON value: false, 0, "", null (and a discarded value) are false.
bool jsTruthy(const Json& value);

/// A JSON number for a JavaScript number: an integer when the double is a safe integer,
/// null when it is not finite (as JSON.stringify writes NaN and Infinity).
Json jsonNumber(double value);

/// The number a JSON value holds, or `fallback` when it holds none.
double numberOr(const Json& value, double fallback);

} // namespace zornes::js
