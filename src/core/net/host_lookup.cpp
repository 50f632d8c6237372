/*
 * Races a host lookup against a timer and gives the addresses, nothing on a timeout, or the
 * lookup's own exception. The lookup is wrapped so that its failure travels as a value through the
 * race and is thrown again afterwards.
 */
#include "core/net/host_lookup.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>
#include <variant>

namespace zornes::net {

namespace asio = boost::asio;

HostLookup systemHostLookup()
{
    // Host and port are taken by value, so they live in the coroutine's frame while the resolver
    // works. The lambda captures nothing and so leaves no closure state to outlive.
    return [](std::string host, std::string port) -> asio::awaitable<std::vector<asio::ip::address>> {
        asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
        auto results = co_await resolver.async_resolve(host, port, asio::use_awaitable);
        std::vector<asio::ip::address> addresses;
        // Entries keep the resolver's order, and repeated addresses are not removed.
        for (const auto& entry : results)
            addresses.push_back(entry.endpoint().address());
        co_return addresses;
    };
}

namespace {

using Addresses = std::vector<asio::ip::address>;

/// The lookup's answer or its failure, as a value: a race waits for the first to succeed, so a lookup
/// that fails must still finish it.
asio::awaitable<std::pair<Addresses, std::exception_ptr>> settled(asio::awaitable<Addresses> lookingUp)
{
    try {
        co_return std::pair{co_await std::move(lookingUp), std::exception_ptr{}};
    } catch (...) {
        co_return std::pair{Addresses{}, std::current_exception()};
    }
}

} // namespace

asio::awaitable<std::optional<Addresses>> lookUpHostUntil(const HostLookup& lookup, std::string host, std::string port,
                                                          std::chrono::steady_clock::time_point until)
{
    using namespace asio::experimental::awaitable_operators;
    // The limit is a point in time, so time spent before this call counts against it.
    asio::steady_timer deadline(co_await asio::this_coro::executor, until);
    // Named steps: GCC 12 destroys temporaries made inside a co_await expression twice.
    auto lookingUp = settled(lookup(std::move(host), std::move(port)));
    auto waiting = deadline.async_wait(asio::use_awaitable);
    auto racing = std::move(lookingUp) || std::move(waiting);
    auto outcome = co_await std::move(racing);
    // Indexes follow the operands of the race: 0 is the lookup, 1 the timer.
    if (outcome.index() == 1)
        co_return std::nullopt;
    auto& [addresses, failure] = std::get<0>(outcome);
    // A failure must be checked before the addresses are used, since settled() pairs it with an
    // empty list.
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(addresses);
}

} // namespace zornes::net
