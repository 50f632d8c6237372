/*
 * Turns doubles and JSON numbers into integers by testing the range before casting. JSON fractions
 * take the double path, and the int version narrows that same int64 result.
 */
#include "core/foundation/clamped_integer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zornes {

int64_t clampedInteger(double number)
{
    // 2^63 is exact as a double; INT64_MAX is not, so compare against the bound itself.
    constexpr double TWO_TO_63 = 9223372036854775808.0;
    if (std::isnan(number))
        return 0;
    if (number >= TWO_TO_63)
        return std::numeric_limits<int64_t>::max();
    // -2^63 itself fits an int64 and falls through to the cast, while 2^63 is one past the maximum
    // and is held above.
    if (number < -TWO_TO_63)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

int64_t clampedInteger(const Json& number)
{
    // Unsigned is tested first because is_number_integer also holds for unsigned values; 2^64-1
    // must become the int64 maximum, not wrap to -1.
    if (number.is_number_unsigned())
        return static_cast<int64_t>(std::min<uint64_t>(number.get<uint64_t>(), std::numeric_limits<int64_t>::max()));
    if (number.is_number_integer())
        return number.get<int64_t>();
    return number.is_number() ? clampedInteger(number.get<double>()) : 0;
}

int clampedInt(double number)
{
    return static_cast<int>(std::clamp<int64_t>(clampedInteger(number), std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

} // namespace zornes
