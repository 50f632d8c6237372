#pragma once
// A loopback fake provider with instant retry waits and fixed sources, and
// transports that point at it, for the wire tests.

#include "core/gateway/wire/provider_call.hpp"

#include "fakes/fake_provider.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zornes::gateway {

struct WireHarness {
    static constexpr int64_t NOW = 1700000000000;

    fakes::FakeProvider fake;
    Sources sources{[] { return NOW; }, [] { return 0.5; }};
    /// The retry waits asked for, in ms; none is waited.
    std::vector<int64_t> waits;

    CallContext context()
    {
        CallContext c;
        c.sources = &sources;
        c.sleep = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
            waits.push_back(d.count());
            co_return;
        };
        return c;
    }

    ProviderTransport transport(const std::string& label, const std::string& versionPath)
    {
        ProviderTransport t;
        t.label = label;
        t.baseUrl = fake.baseUrl() + versionPath;
        t.apiKey = "sk-test-0123456789";
        t.remoteModelId = "model-1";
        return t;
    }
};

} // namespace zornes::gateway
