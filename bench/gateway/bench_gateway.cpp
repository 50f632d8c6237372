/*
 * Sends single `generate` calls through the cloud model service to a fake provider. The
 * constructor sets the keys and endpoints and begins the ledger once. Each call then builds its
 * own client and service around those shared members, so ledger, budget and limiter state carries
 * over between calls.
 */
#include "gateway/bench_gateway.hpp"

#include "core/net/http_client.hpp"
#include "core/net/system_tls.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace zornes::bench {

namespace asio = boost::asio;

BenchGateway::BenchGateway(const fakes::FakeProvider& fake)
{
    for (const char* provider : {"openai", "google", "anthropic"})
        m_registry.setApiKey(provider, "sk-bench-0000000000");
    m_endpoints.openai = fake.baseUrl() + "/v1";
    m_endpoints.google = fake.baseUrl() + "/v1beta";
    m_endpoints.anthropic = fake.baseUrl() + "/v1";
    m_ledger.begin("bench");
}

BenchCall BenchGateway::call(gateway::GenerateOptions options)
{
    asio::io_context context;
    BenchCall out;
    // `context.run()` below returns only once the coroutine has finished, so the captured
    // references to `options` and `out` stay valid.
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            net::HttpClient client(co_await asio::this_coro::executor, net::systemTlsContext());
            gateway::CloudModelService service(gateway::CloudModelServiceDeps{
                .registry = m_registry,
                .limiter = m_limiter,
                .budget = m_budget,
                .ledger = m_ledger,
                .http = gateway::ProviderHttp{client, &m_sources, {}},
                .endpoints = [this] { return m_endpoints; }});
            auto generating = service.generate("go", std::move(options));
            out.result = co_await std::move(generating);
        },
        [&](std::exception_ptr e) {
            if (!e)
                return;
            // Only a `std::exception` becomes error text; anything else leaves through
            // `context.run()` to the caller.
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& failure) {
                out.error = failure.what();
            }
        });
    context.run();
    return out;
}

} // namespace zornes::bench
