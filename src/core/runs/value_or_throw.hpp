#pragma once
// Turns an error value into the exception that abandons the current step.

#include "core/foundation/result.hpp"

#include <utility>

namespace zornes::runs {

template <class T>
T valueOrThrow(Result<T> result)
{
    if (result.has_error())
        throw CoreError(result.error());
    return std::move(*result);
}

inline void valueOrThrow(Result<void> result)
{
    if (result.has_error())
        throw CoreError(result.error());
}

} // namespace zornes::runs
