#pragma once
// The message of a caught failure, for logs and records. Any thread.

#include <exception>
#include <string>

namespace zornes {

/// The failure's what(), or "unknown error" for a throw of anything else.
inline std::string exceptionMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

} // namespace zornes
