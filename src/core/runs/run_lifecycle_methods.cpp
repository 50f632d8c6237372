#include "core/runs/run_lifecycle_methods.hpp"

#include "core/foundation/json_fields.hpp"
#include "core/foundation/method_params.hpp"
#include "core/runs/send_options_on_pool.hpp"

namespace zornes::runs {

namespace asio = boost::asio;

namespace {

/// A named coroutine: GCC 12 mishandles lambda coroutines that move their captures.
asio::awaitable<Json> sendRun(RunLifecycle& lifecycle, core::WorkerPool& decoder, Json params)
{
    std::string prompt = core::requireText(params, "prompt", core::EmptyText::Allowed);
    auto reading = readSendOptionsOnPool(decoder, std::move(params));
    SendOptions options = co_await std::move(reading);
    options.promptOverride = std::move(prompt);
    auto sending = lifecycle.handleSend(std::move(options));
    SendOutcome outcome = co_await std::move(sending);
    if (outcome.cancelled)
        throw CoreError("cancelled", *outcome.rejection);
    if (outcome.startFailed)
        throw CoreError("start_failed", outcome.failureMessage);
    if (outcome.rejection)
        throw CoreError("rejected", *outcome.rejection);
    co_return Json{{"runId", *outcome.runId}};
}

asio::awaitable<Json> enhancePrompt(RunLifecycle& lifecycle, Json params)
{
    std::string text = core::requireText(params, "text", core::EmptyText::Allowed);
    auto enhancing = lifecycle.handleEnhancePrompt(std::move(text));
    std::string enhanced = co_await std::move(enhancing);
    co_return Json{{"enhanced", enhanced}};
}

} // namespace

void installRunLifecycleMethods(core::MethodRegistry& methods, RunLifecycle& lifecycle, core::WorkerPool& decoder)
{
    methods.add("runs.send",
                [&lifecycle, &decoder](Json params) { return sendRun(lifecycle, decoder, std::move(params)); });
    methods.add("runs.enhancePrompt", [&lifecycle](Json params) { return enhancePrompt(lifecycle, std::move(params)); });
    methods.add("runs.state", [&lifecycle](Json) -> asio::awaitable<Json> { co_return lifecycle.state(); });
    methods.add("runs.startupNotice", [&lifecycle](Json) -> asio::awaitable<Json> {
        const std::string& text = lifecycle.startupNotice();
        co_return Json{{"text", text.empty() ? Json(nullptr) : Json(text)}};
    });
}

} // namespace zornes::runs
