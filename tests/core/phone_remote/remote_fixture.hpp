#pragma once
// The desktop side of the remote's tests: a real remote server on loopback,
// its pool, and a `ZorneRemote` on the test's io_context.

#include "core/phone_remote/zorne_remote.hpp"
#include "core/phone_remote/test_phone.hpp"
#include "remote/remote_commands.hpp"
#include "remote/remote_state.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace zornes::phone_remote::testing {

inline remote::RemoteOptions loopbackRemote()
{
    remote::RemoteOptions options;
    options.detect_lan_ipv4 = [] { return ok(std::string("127.0.0.1")); };
    options.controller_page = [] { return std::optional<std::string>("<!doctype html>"); };
    // Two loopback addresses stand for a machine with two networks.
    options.list_lan_ipv4 = []() -> Result<Json> {
        return ok(Json::parse(R"([{"address":"127.0.0.1","interface":"lo","defaultRoute":true,"vpn":false},
                                  {"address":"127.0.0.2","interface":"lo","defaultRoute":false,"vpn":false}])"));
    };
    return options;
}

struct RemoteFixture {
    explicit RemoteFixture(bool withShell = true, EnhanceLimits enhanceLimits = {})
        : remote(context.get_executor(), ZorneRemoteOptions{.native = withShell ? &native : nullptr,
                                                            .serverPool = pool.get_executor(),
                                                            .gstreamer = gstreamer,
                                                            .pingInterval = std::chrono::milliseconds(100),
                                                            .silenceLimit = std::chrono::milliseconds(400),
                                                            .peerLeftGrace = std::chrono::milliseconds(300),
                                                            .enhanceLimits = enhanceLimits})
    {
    }
    ~RemoteFixture()
    {
        run(remote.stop());
        // Closed peers tear their pipelines down on the context a moment later, and closed sockets say goodbye.
        context.restart();
        context.run_for(std::chrono::milliseconds(800));
        // Relay connections outlive a stop until their peers go; the pool ends them.
        pool.stop();
        pool.join();
    }

    /// Runs one of the service's steps to its end on the test's context.
    void run(boost::asio::awaitable<void> step)
    {
        bool finished = false;
        boost::asio::co_spawn(context, std::move(step), [&finished](std::exception_ptr) { finished = true; });
        EXPECT_TRUE(runUntil(context, [&finished] { return finished; }));
    }
    bool waitFor(const std::function<bool()>& done) { return runUntil(context, done); }
    bool waitForStatus(const std::string& status)
    {
        return waitFor([this, &status] { return remote.getState().status == status; });
    }
    Json nativeStatus()
    {
        return boost::asio::co_spawn(pool, remote::remote_server_status(native), boost::asio::use_future).get();
    }
    std::string wsUrl() const { return remote.getState().server ? textOr(*remote.getState().server, "ws_url") : ""; }

    boost::asio::io_context context;
    boost::asio::thread_pool pool{2};
    remote::RemoteState native{loopbackRemote()};
    std::shared_ptr<GstWorker> gstreamer = std::make_shared<GstWorker>();
    ZorneRemote remote;
};

} // namespace zornes::phone_remote::testing
