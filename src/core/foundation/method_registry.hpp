#pragma once
// The table of core methods ("runs.list", "settings.get", ...) that the page's
// `core` channel and the agent bridge call. Core thread only.

#include "core/foundation/json.hpp"
#include "core/foundation/result.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zornes::core {

/// A method takes its JSON params (always an object: null reads as {}, anything
/// else is refused before the method runs) and returns its JSON result; it reads
/// them with the readers of method_params.hpp and throws CoreError to answer
/// with a {code, message} error.
using MethodHandler = std::function<boost::asio::awaitable<Json>(Json params)>;

class MethodRegistry {
public:
    /// Adds a method; a second method of the same name is a programming error.
    void add(std::string name, MethodHandler handler);

    bool has(const std::string& name) const;
    std::vector<std::string> names() const;

    /// Runs a method; no exception leaves it. An unknown name answers "not_found".
    boost::asio::awaitable<Result<Json>> call(std::string name, Json params) const;

private:
    std::map<std::string, MethodHandler> m_methods;
};

} // namespace zornes::core
