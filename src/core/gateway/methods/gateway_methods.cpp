// Registration of the gateway's method groups.
#include "core/gateway/methods/gateway_methods.hpp"

namespace zornes::gateway {

void installGatewayMethods(core::MethodRegistry& methods, core::EventBus& events, GatewayParts parts)
{
    installRoutingMethods(methods, events, parts.registry);
    installCatalogueMethods(methods, parts.registry, parts.http);
    installKeyMethods(methods, parts.registry);
    installSpendMethods(methods, events, parts);
}

} // namespace zornes::gateway
