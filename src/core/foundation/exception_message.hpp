#pragma once
// The message of a caught exception, for answers and logs that must name
// what failed. Pure; any thread.

#include <exception>
#include <string>

namespace zornes {

/// `what()` of a standard exception, else "unknown error".
inline std::string exceptionMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what()[0] ? error.what() : "unknown error";
    } catch (...) {
        return "unknown error";
    }
}

} // namespace zornes
