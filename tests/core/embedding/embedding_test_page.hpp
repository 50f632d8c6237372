#pragma once
// The pieces every embedding test sets up: the channel and its core methods, the
// service over it, and the fake page answering "embed.texts".
#include "core/embedding/embedding_service.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/page_services/page_service_channel.hpp"
#include "fakes/fake_embedding_page.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cctype>
#include <cmath>

namespace zornes::embedding {

/// A small "sentence model": letters a–z counted, scaled to unit length; no vector for "<none>".
inline DenseVector letterModel(const std::string& text)
{
    if (text == "<none>")
        return {};
    DenseVector vector(26, 0.f);
    for (char c : text)
        if (std::isalpha(static_cast<unsigned char>(c)))
            vector[std::tolower(static_cast<unsigned char>(c)) - 'a'] += 1.f;
    float length = 0;
    for (float x : vector)
        length += x * x;
    for (float& x : vector)
        x = length > 0 ? x / std::sqrt(length) : 0.f;
    return vector;
}

struct EmbeddingWorld {
    explicit EmbeddingWorld(boost::asio::any_io_executor executor)
        : executor(executor), channel(events, executor), service(channel, executor),
          page(events, methods, executor, letterModel)
    {
        page_services::installPageServiceMethods(methods, channel);
    }

    /// The page says it answers the embeddings (a page load).
    boost::asio::awaitable<void> attach()
    {
        Json params = Json::object();
        params["services"] = Json::array({EMBED_SERVICE});
        auto answer = co_await methods.call("pageServices.attach", std::move(params));
        if (!answer)
            throw CoreError(answer.error());
    }

    /// Lets queued work run until `done` holds (at most a bounded number of turns).
    template <class Done>
    boost::asio::awaitable<bool> settle(Done done)
    {
        for (int turn = 0; turn < 1'000 && !done(); ++turn)
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
        co_return done();
    }

    /// The page goes away: whatever still waits for it ends before the world does.
    boost::asio::awaitable<void> finish()
    {
        page.release();
        channel.detach();
        for (int turn = 0; turn < 100; ++turn)
            co_await boost::asio::post(executor, boost::asio::use_awaitable);
    }

    boost::asio::any_io_executor executor;
    core::EventBus events;
    core::MethodRegistry methods;
    page_services::PageServiceChannel channel;
    EmbeddingService service;
    fakes::FakeEmbeddingPage page;
};

} // namespace zornes::embedding
