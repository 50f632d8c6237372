#pragma once
// A runtime client wired to a fake runtime on loopback, with a key slot, a
// recording sleeper and its own io_context for running one coroutine at a time.

#include "core/foundation/memory_key_value_store.hpp"
#include "core/runtime/runtime_client.hpp"
#include "fakes/fake_runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zornes::runtime::testing {

namespace asio = boost::asio;

/// A loopback base on which nothing listens.
inline std::string closedBase()
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = acceptor.local_endpoint().port();
    acceptor.close();
    return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

/// Runs one coroutine on `io` to its end and hands back its value or rethrows its failure.
template <class T>
T runOn(asio::io_context& io, asio::awaitable<T> operation)
{
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T value) {
        failure = e;
        if (!e)
            result.emplace(std::move(value));
    });
    io.restart();
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

class RuntimeClientFixture : public ::testing::Test {
protected:
    asio::io_context io;
    fakes::FakeRuntime fake;
    MemoryKeyValueStore kv;
    std::optional<std::string> key;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<bool> reachability;
    std::vector<std::string> candidates;
    ChatWaits chatWaits;
    RuntimeConnection connection{&kv,
                                 RuntimeConnection::KeyAccess{[this] { return key; },
                                                              [this](const std::string& k) {
                                                                  key = k.empty() ? std::nullopt : std::optional(k);
                                                              }},
                                 [this] { client.clearModeCache(); }};
    net::HttpClient http{io.get_executor()};
    RuntimeClient client{RuntimeClientDeps{
        .http = http,
        .connection = connection,
        .kv = &kv,
        .sources = Sources{[] { return int64_t{1000}; }, [] { return 0.5; }},
        .sleep = [this](std::chrono::milliseconds wait) -> asio::awaitable<void> {
            waits.push_back(wait);
            co_return;
        },
        .waits = [this] { return chatWaits; },
        .onReachability = [this](bool connected) { reachability.push_back(connected); },
        .candidates = [this](const std::string& saved) {
            std::vector<std::string> list{saved};
            list.insert(list.end(), candidates.begin(), candidates.end());
            return list;
        }}};

    void SetUp() override { connection.setBaseUrl(fake.baseUrl()); }

    template <class T>
    T run(asio::awaitable<T> operation)
    {
        return runOn(io, std::move(operation));
    }

    /// The message of the failure `operation` ends with ("" when it succeeds).
    template <class T>
    std::string failureOf(asio::awaitable<T> operation)
    {
        try {
            run(std::move(operation));
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

} // namespace zornes::runtime::testing
