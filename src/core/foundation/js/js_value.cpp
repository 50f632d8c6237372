/*
 * Applies JavaScript's rules for truth and numbers to JSON values by looking at the type each
 * value is stored as.
 */
#include "core/foundation/js/js_value.hpp"

#include <cmath>

namespace zornes::js {

namespace {

// 2^53 - 1: up to here every integer has its own double.
constexpr double MAX_SAFE_INTEGER = 9007199254740991.0;

} // namespace

bool jsTruthy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<uint64_t>() != 0;
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        // NaN compares unequal to 0, so it needs its own test.
        return number != 0 && !std::isnan(number);
    }
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::binary:
        return true;
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    }
    return false;
}

Json jsonNumber(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    // 3.0 becomes the integer 3 and -0.0 becomes 0, while 2.5 and 1e300 stay doubles; the limit
    // also keeps the cast within int64 range.
    if (value == std::trunc(value) && std::fabs(value) <= MAX_SAFE_INTEGER)
        return static_cast<int64_t>(value);
    return value;
}

double numberOr(const Json& value, double fallback)
{
    return value.is_number() ? value.get<double>() : fallback;
}

} // namespace zornes::js
