#pragma once
// A page that answers the core's "localEngine" requests the way the page's
// local engine does, through the real page-service channel and its core
// methods: one resident slot, a set of downloaded models that the arbiter can
// swap in, generation that checks the resident model and streams its pieces
// back through "localEngine.stream" before the reply, scripted OpenAI-style
// chat completions, and interrupts. A generation says it started (under its
// request id) before its pieces. It keeps every request it was sent. An
// operation named in `silent` is not answered on its own (a hung or slow
// engine): the test speaks for the page with `tell` and `reply`.

#include "core/foundation/event_bus.hpp"
#include "core/foundation/method_registry.hpp"
#include "core/page_services/page_service_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zornes::fakes {

class FakeLocalEnginePage {
public:
    FakeLocalEnginePage(core::EventBus& events, core::MethodRegistry& methods, boost::asio::any_io_executor executor)
        : m_methods(methods), m_executor(std::move(executor))
    {
        m_unsubscribe = events.subscribe(page_services::REQUEST_EVENT, [this](const std::string&, const Json& data) {
            if (data.value("service", "") != "localEngine")
                return;
            const Json params = data["params"];
            const std::string op = params.value("op", "");
            requests.push_back(params);
            if (params.contains("requestId"))
                channelIds[params["requestId"].get<std::string>()] = data["id"];
            if (onRequest)
                onRequest(op);
            if (silent.contains(op))
                return;
            answer(data["id"], op, params);
        });
    }
    ~FakeLocalEnginePage() { m_unsubscribe(); }

    FakeLocalEnginePage(const FakeLocalEnginePage&) = delete;
    FakeLocalEnginePage& operator=(const FakeLocalEnginePage&) = delete;

    /// The requests of one operation, in order.
    std::vector<Json> sent(const std::string& op) const
    {
        std::vector<Json> out;
        for (const auto& request : requests)
            if (request.value("op", "") == op)
                out.push_back(request);
        return out;
    }

    std::optional<std::string> resident;
    std::set<std::string> downloaded;
    /// A swap that fails with "load_failed" and leaves the slot empty.
    bool failLoads = false;
    /// The answer of a generation: the pieces streamed, joined, are the text.
    std::function<std::vector<std::string>(const Json& params)> generate = [](const Json&) {
        return std::vector<std::string>{"local ", "answer"};
    };
    /// Streams a reset before the pieces (the engine restarted its answer).
    bool resetFirst = false;
    /// Chat completion bodies, answered in order; the last one repeats.
    std::deque<Json> completions;
    std::set<std::string> silent;
    /// Told of each request before it is answered.
    std::function<void(const std::string& op)> onRequest;
    std::vector<Json> requests;
    /// The core's answer to each stream call.
    std::vector<bool> streamAccepted;
    /// The channel's id of each generation, by its request id.
    std::map<std::string, Json> channelIds;

    /// Tells the core about generation `requestId` ({started}, {alive}, {text}, {reset}); whether it was accepted.
    boost::asio::awaitable<bool> tell(const std::string& requestId, Json what)
    {
        what["streamId"] = requestId;
        const std::string method = "localEngine.stream";
        auto telling = m_methods.call(method, std::move(what));
        auto accepted = co_await std::move(telling);
        co_return accepted && accepted->value("accepted", false);
    }
    /// Answers generation `requestId` with `result`.
    boost::asio::awaitable<void> reply(const std::string& requestId, Json result)
    {
        const std::string method = "pageServices.reply";
        auto replying = m_methods.call(method, Json{{"id", channelIds.at(requestId)}, {"result", std::move(result)}});
        co_await std::move(replying);
    }

private:
    static Json error(const std::string& code, const std::string& message)
    {
        return Json{{"code", code}, {"message", message}};
    }

    /// The engine's check at generation time.
    std::optional<Json> residencyError(const Json& params) const
    {
        if (!resident)
            return error("not_loaded", "No local model is loaded. Load a model before generating.");
        if (*resident != params.value("modelId", ""))
            return error("wrong_model", "Another local model is resident.");
        return std::nullopt;
    }

    void answer(const Json& id, const std::string& op, const Json& params)
    {
        Json reply = Json{{"id", id}};
        std::vector<Json> streamed;
        if (params.contains("requestId") && !residencyError(params))
            streamed.push_back(Json{{"streamId", params["requestId"]}, {"started", true}});
        if (op == "status") {
            reply["result"] = Json{{"residentModelId", resident ? Json(*resident) : Json()},
                                   {"loading", false},
                                   {"generating", false}};
        } else if (op == "isModelCached") {
            reply["result"] = Json{{"cached", downloaded.contains(params.value("modelId", ""))}};
        } else if (op == "requestModel") {
            const std::string model = params.value("modelId", "");
            if (failLoads || !downloaded.contains(model)) {
                resident.reset();
                reply["error"] = error("load_failed", "Could not load " + model + ".");
            } else {
                resident = model;
                reply["result"] = Json{{"residentModelId", model}};
            }
        } else if (op == "generateText") {
            if (auto problem = residencyError(params)) {
                reply["error"] = *problem;
            } else {
                std::string text;
                const bool streams = params.contains("streamId");
                if (streams && resetFirst) {
                    streamed.push_back(Json{{"streamId", params["streamId"]}, {"text", "garbage"}});
                    streamed.push_back(Json{{"streamId", params["streamId"]}, {"reset", true}});
                }
                for (const auto& piece : generate(params)) {
                    text += piece;
                    if (streams)
                        streamed.push_back(Json{{"streamId", params["streamId"]}, {"text", piece}});
                }
                reply["result"] = Json{{"text", text}};
            }
        } else if (op == "chatCompletion") {
            if (auto problem = residencyError(params)) {
                reply["error"] = *problem;
            } else if (completions.empty()) {
                reply["error"] = error("engine_error", "No completion scripted.");
            } else {
                reply["result"] = completions.front();
                if (completions.size() > 1)
                    completions.pop_front();
            }
        } else if (op == "interrupt") {
            reply["result"] = Json::object();
        } else {
            reply["error"] = error("engine_error", "Unknown operation " + op + ".");
        }
        boost::asio::co_spawn(
            m_executor,
            [this, reply = std::move(reply), streamed = std::move(streamed)]() -> boost::asio::awaitable<void> {
                // The methods' names must outlive their calls' frames.
                const std::string streamMethod = "localEngine.stream";
                const std::string replyMethod = "pageServices.reply";
                for (const auto& piece : streamed) {
                    auto streaming = m_methods.call(streamMethod, piece);
                    auto accepted = co_await std::move(streaming);
                    streamAccepted.push_back(accepted && accepted->value("accepted", false));
                }
                auto replying = m_methods.call(replyMethod, reply);
                co_await std::move(replying);
            },
            boost::asio::detached);
    }

    core::MethodRegistry& m_methods;
    boost::asio::any_io_executor m_executor;
    core::EventBus::Unsubscribe m_unsubscribe;
};

/// An OpenAI-style chat completion body with the message's text and native calls {id, name, arguments text}.
inline Json localCompletion(const std::string& content, std::vector<std::array<std::string, 3>> calls = {})
{
    Json message = Json{{"role", "assistant"}, {"content", content.empty() ? Json() : Json(content)}};
    if (!calls.empty()) {
        Json list = Json::array();
        for (const auto& [id, name, arguments] : calls) {
            Json call = Json{{"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
            if (!id.empty())
                call["id"] = id;
            list.push_back(std::move(call));
        }
        message["tool_calls"] = std::move(list);
    }
    return Json{{"choices", Json::array({Json{{"message", std::move(message)}, {"finish_reason", "stop"}}})},
                {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 5}}}};
}

} // namespace zornes::fakes
