#pragma once
// Helpers of the chunked engine's tests: a fixed clock, a scripted model that
// answers from a list and records every request, and a runner that drives a
// coroutine on an io_context to its end.

#include "core/chunked/markovian_engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zornes::chunked::testing {

struct FixedClock {
    int64_t now = 1'700'000'000'000;
    Sources sources()
    {
        return Sources{[this] { return now; }, [] { return 0.5; }};
    }
};

/// Answers each request with the next scripted reply; an entry of nothing throws.
struct ScriptedModel {
    std::deque<std::optional<std::string>> replies;
    std::vector<ChunkRequest> requests;
    /// Runs before each answer (to cancel mid-chain, say).
    std::function<void(std::size_t index)> beforeAnswer;

    ChunkGenerate generate()
    {
        return [this](ChunkRequest request) -> boost::asio::awaitable<ChunkReply> {
            requests.push_back(request);
            if (beforeAnswer)
                beforeAnswer(requests.size() - 1);
            if (replies.empty())
                throw std::runtime_error("no scripted reply");
            std::optional<std::string> next = replies.front();
            replies.pop_front();
            if (!next)
                throw std::runtime_error("provider exploded");
            co_return ChunkReply{*next, std::string("model-answered")};
        };
    }
};

template <class T>
T runToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> work)
{
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr error, T value) {
        failure = error;
        if (!error)
            result = std::move(value);
    });
    io.restart();
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

} // namespace zornes::chunked::testing
