#pragma once
// JavaScript number semantics the core relies on: Math.round, toFixed and the
// number-to-text conversion, computed from the exact value of the double so
// that halves come out as they do in a browser. Pure functions, any thread.

#include <string>

namespace zornes::js {

/// JavaScript's Math.round: the nearest integer, halves toward +infinity (-2.5 gives -2).
double mathRound(double value);

/// JavaScript's value.toFixed(digits), digits in 0..100 (std::invalid_argument otherwise).
/// 1.005 gives "1.00" at 2 digits because the double lies below the half; 1.125 gives "1.13".
std::string toFixed(double value, int digits);

/// JavaScript's String(value): the shortest text that reads back as the same double.
std::string numberToString(double value);

} // namespace zornes::js
