#pragma once
// Error values of the core: every expected failure is a Result carrying the
// {code, message} pair that the core channel and the agent bridge answer with,
// and, for the few failures a caller acts on, the data it acts on.

#include "core/foundation/json.hpp"

#include <boost/system/result.hpp>

#include <stdexcept>
#include <type_traits>
#include <string>
#include <utility>

namespace zornes {

/// One failure as the page and the bridge see it: a stable code and a message for the user.
struct Error {
    std::string code;
    std::string message;
    /// What a caller needs to act on the failure (a refused write's current revision), else null.
    Json data = nullptr;

    bool operator==(const Error&) const = default;
};

/// Thrown only to abandon an operation; caught once at the channel boundary.
class CoreError : public std::runtime_error {
public:
    explicit CoreError(Error error) : std::runtime_error(error.message), m_error(std::move(error)) {}
    CoreError(std::string code, std::string message) : CoreError(Error{std::move(code), std::move(message)}) {}

    const Error& error() const { return m_error; }
    const std::string& code() const { return m_error.code; }

private:
    Error m_error;
};

[[noreturn]] inline void throw_exception_from_error(const Error& error, const boost::source_location&)
{
    throw CoreError(error);
}

template <class T>
using Result = boost::system::result<T, Error>;

inline Error makeError(std::string code, std::string message)
{
    return Error{std::move(code), std::move(message)};
}

/// A success value. Use it where T converts from too much (JSON) for plain `return value;`.
template <class T>
Result<std::decay_t<T>> ok(T&& value)
{
    return Result<std::decay_t<T>>(boost::system::in_place_value, std::forward<T>(value));
}

} // namespace zornes
