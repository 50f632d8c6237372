#include "core/foundation/method_registry.hpp"

#include "core/foundation/labelled_executor.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/method_params.hpp"

#include <stdexcept>

namespace zornes::core {

void MethodRegistry::add(std::string name, MethodHandler handler)
{
    if (m_methods.contains(name))
        throw std::logic_error("core method registered twice: " + name);
    m_methods.emplace(std::move(name), std::move(handler));
}

bool MethodRegistry::has(const std::string& name) const
{
    return m_methods.contains(name);
}

std::vector<std::string> MethodRegistry::names() const
{
    std::vector<std::string> out;
    out.reserve(m_methods.size());
    for (const auto& [name, _] : m_methods)
        out.push_back(name);
    return out;
}

boost::asio::awaitable<Result<Json>> MethodRegistry::call(std::string name, Json params) const
{
    auto it = m_methods.find(name);
    if (it == m_methods.end())
        co_return makeError("not_found", "Unknown core method " + name);
    try {
        Json object = paramsObject(params, name);
        auto answering = watchdog::runLabelled("core", name, it->second(std::move(object)));
        Json value = co_await std::move(answering);
        co_return ok(std::move(value));
    } catch (const CoreError& e) {
        co_return e.error();
    } catch (const Json::exception& e) {
        // Methods read their params through the params readers; this is a value read some other way.
        log::warn("[core]", "{} met a value of the wrong kind: {}", name, e.what());
        co_return makeError("bad_request", "Invalid parameters for " + name + ": a value is of the wrong kind.");
    } catch (const std::exception& e) {
        log::error("[core]", "{} failed: {}", name, e.what());
        co_return makeError("internal", e.what());
    }
}

} // namespace zornes::core
