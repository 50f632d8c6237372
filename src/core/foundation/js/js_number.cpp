#include "core/foundation/js/js_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace zornes::js {

namespace {

constexpr int MAX_FIXED_DIGITS = 100;
// Every double's exact decimal expansion ends within 1074 fractional digits.
constexpr int EXACT_FRACTION_DIGITS = 1074;

/// Adds one to the last digit of a decimal text of digits (and one dot), carrying left.
void incrementDecimal(std::string& digits)
{
    for (auto i = digits.size(); i-- > 0;) {
        if (digits[i] == '.')
            continue;
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

} // namespace

double mathRound(double value)
{
    if (!std::isfinite(value) || value == 0)
        return value;
    const double floor = std::floor(value);
    // value - floor is exact for every double, so exact halves are seen as halves.
    double rounded = value - floor >= 0.5 ? floor + 1 : floor;
    if (rounded == 0 && value < 0)
        return -0.0;
    return rounded;
}

std::string toFixed(double value, int digits)
{
    if (digits < 0 || digits > MAX_FIXED_DIGITS)
        throw std::invalid_argument("toFixed() digits argument must be between 0 and 100");
    if (std::isnan(value))
        return "NaN";
    if (std::fabs(value) >= 1e21)
        return numberToString(value);

    const bool negative = value < 0;
    const double magnitude = std::fabs(value);
    // glibc prints the exact decimal expansion of the double.
    std::string exact(EXACT_FRACTION_DIGITS + 32, '\0');
    const int written = std::snprintf(exact.data(), exact.size(), "%.*f", EXACT_FRACTION_DIGITS, magnitude);
    exact.resize(static_cast<std::size_t>(written));

    const auto dot = exact.find('.');
    std::string out = exact.substr(0, digits == 0 ? dot : dot + 1 + static_cast<std::size_t>(digits));
    // Of two equally near results the larger is taken, so a next digit of 5 always rounds up.
    if (exact[dot + 1 + static_cast<std::size_t>(digits)] >= '5')
        incrementDecimal(out);
    return negative ? "-" + out : out;
}

std::string numberToString(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (value == 0)
        return "0";
    if (std::isinf(value))
        return value < 0 ? "-Infinity" : "Infinity";
    if (value < 0)
        return "-" + numberToString(-value);

    // Shortest round-trip digits and exponent: value = 0.d1d2...dk x 10^n.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const auto e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.')
            digits.push_back(c);
    const int exponent = std::stoi(std::string(text.substr(e + 1)));
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;

    if (k <= n && n <= 21)
        return digits + std::string(static_cast<std::size_t>(n - k), '0');
    if (0 < n && n <= 21)
        return digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
    if (-6 < n && n <= 0)
        return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
    std::string mantissa = k == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1);
    return mantissa + "e" + (n - 1 >= 0 ? "+" : "-") + std::to_string(std::abs(n - 1));
}

} // namespace zornes::js
