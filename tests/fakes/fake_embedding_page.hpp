#pragma once
// A page that answers the core's "embed.texts" requests the way the page's
// sentence-model worker does, through the real page-service channel and its
// core methods: the readiness probe (no texts) with no vectors, texts with one
// vector each (Base64 Float32). It can stay silent, answer the model's error,
// report a failed worker, or hold its answers back until asked to send them.

#include "core/embedding/dense_vector.hpp"
#include "core/embedding/embedding_service.hpp"
#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/page_services/page_service_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zornes::fakes {

class FakeEmbeddingPage {
public:
    enum class Mode { Answer, Silent, ModelError, WorkerFailed, Hold };

    /// The model: a text's vector (an empty one: the model gives none for it).
    using Model = std::function<embedding::DenseVector(const std::string&)>;

    FakeEmbeddingPage(core::EventBus& events, core::MethodRegistry& methods, boost::asio::any_io_executor executor,
                      Model model)
        : m_methods(methods), m_executor(std::move(executor)), m_model(std::move(model))
    {
        m_unsubscribe = events.subscribe(page_services::REQUEST_EVENT, [this](const std::string&, const Json& data) {
            if (data.value("service", "") != embedding::EMBED_SERVICE)
                return;
            std::vector<std::string> texts = data["params"]["texts"].get<std::vector<std::string>>();
            (texts.empty() ? probes : requests).push_back(texts);
            Mode mode = texts.empty() ? probeMode : requestMode;
            Json reply = replyFor(data["id"], texts, mode);
            if (mode == Mode::Hold)
                held.push_back(reply);
            else if (!reply.is_null())
                send(reply);
        });
    }
    ~FakeEmbeddingPage() { m_unsubscribe(); }

    FakeEmbeddingPage(const FakeEmbeddingPage&) = delete;
    FakeEmbeddingPage& operator=(const FakeEmbeddingPage&) = delete;

    /// Sends the held answers; the channel's acceptance of each lands in `accepted`.
    void release()
    {
        for (auto& reply : std::exchange(held, {}))
            send(reply);
    }

    Mode probeMode = Mode::Answer;
    Mode requestMode = Mode::Answer;
    std::vector<std::vector<std::string>> probes;
    std::vector<std::vector<std::string>> requests;
    std::vector<Json> held;
    std::vector<bool> accepted;

private:
    Json replyFor(const Json& id, const std::vector<std::string>& texts, Mode mode) const
    {
        switch (mode) {
        case Mode::Silent: return nullptr;
        case Mode::ModelError: return Json{{"id", id}, {"result", {{"error", "Could not load the model."}}}};
        case Mode::WorkerFailed:
            return Json{{"id", id}, {"error", {{"code", embedding::WORKER_FAILED}, {"message", "The worker failed."}}}};
        case Mode::Answer:
        case Mode::Hold: break;
        }
        Json vectors = Json::array();
        for (const auto& text : texts)
            vectors.push_back(embedding::encodeDenseVector(m_model(text)));
        return Json{{"id", id}, {"result", {{"vectors", vectors}}}};
    }

    void send(Json reply)
    {
        boost::asio::co_spawn(
            m_executor,
            [this, reply = std::move(reply)]() -> boost::asio::awaitable<void> {
                auto answer = co_await m_methods.call("pageServices.reply", reply);
                accepted.push_back(answer && answer->value("accepted", false));
            },
            boost::asio::detached);
    }

    core::MethodRegistry& m_methods;
    boost::asio::any_io_executor m_executor;
    Model m_model;
    core::EventBus::Unsubscribe m_unsubscribe;
};

} // namespace zornes::fakes
