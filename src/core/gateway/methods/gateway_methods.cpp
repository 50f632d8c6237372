// Registration of the gateway's method groups.
#include "core/gateway/methods/gateway_methods.hpp"

#include <memory>

namespace zornes::gateway {

namespace {

namespace asio = boost::asio;

/// One gateway method, answered once the stored keys are read; its key changes are written before it answers.
asio::awaitable<Json> withKeys(std::shared_ptr<const core::MethodRegistry> group, std::string name,
                               ModelRegistry& registry, Json params)
{
    co_await registry.ready();
    auto calling = group->call(name, std::move(params));
    Result<Json> answer = co_await std::move(calling);
    co_await registry.saveKeys();
    if (answer.has_error())
        throw CoreError(answer.error());
    co_return std::move(*answer);
}

} // namespace

void installGatewayMethods(core::MethodRegistry& methods, core::EventBus& events, GatewayParts parts)
{
    auto group = std::make_shared<core::MethodRegistry>();
    installRoutingMethods(*group, events, parts.registry);
    installCatalogueMethods(*group, parts.registry, parts.http);
    installKeyMethods(*group, parts.registry);
    installSpendMethods(*group, events, parts);
    ModelRegistry& registry = parts.registry;
    for (const auto& name : group->names())
        methods.add(name, [group, name, &registry](Json params) { return withKeys(group, name, registry, std::move(params)); });
}

} // namespace zornes::gateway
