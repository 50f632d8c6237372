#pragma once
// The `generate` entry point over a loopback fake provider, for benchmarks:
// in-memory settings and keys, no pacing, no caps, every hosted provider
// pointed at the fake. One call runs to its end on a fresh io_context.

#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/generate/cloud_model_service.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"

#include "fakes/fake_provider.hpp"

#include <memory>
#include <optional>
#include <string>

namespace zornes::bench {

struct BenchCall {
    std::optional<gateway::GenerateResult> result;
    /// The error's text when the call failed.
    std::string error;
};

class BenchGateway {
public:
    explicit BenchGateway(const fakes::FakeProvider& fake);

    /// One `generate` of "go" with `options`, waited for on the calling thread.
    BenchCall call(gateway::GenerateOptions options);

private:
    MemoryKeyValueStore m_kv;
    gateway::MemoryCredentialStore m_secrets;
    gateway::ApiKeyVault m_vault{&m_kv, &m_secrets};
    gateway::ModelRegistry m_registry{&m_kv, m_vault};
    gateway::ModelLookup m_lookup = [this](std::string_view id) { return m_registry.getModelById(id); };
    Sources m_sources = Sources::system();
    gateway::BudgetGuard m_budget{m_lookup, m_sources};
    gateway::CostLedger m_ledger{m_lookup, m_sources};
    gateway::ProviderRateLimiter m_limiter{[] { return 0.0; }};
    gateway::ProviderEndpoints m_endpoints;
};

} // namespace zornes::bench
