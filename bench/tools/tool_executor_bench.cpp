// The cost of one agent tool call through the tool loop and the executor, with
// an instant in-process model: each turn asks for a batch of calls at once and
// the next turn answers. Measured for a tool that does nothing (the loop and
// dispatch alone) and for real file tools on small inputs (the worker pool
// hop and the engine's own work included).
#include "core/foundation/base64.hpp"
#include "core/foundation/worker_pool.hpp"
#include "core/gateway/tools/tool_loop.hpp"
#include "core/tools/agent_tool_executor.hpp"
#include "core/tools/documents/document_workers.hpp"
#include "core/tools/files/file_tools.hpp"
#include "core/tools/tool_declarations.hpp"

#include "fakes/run_async.hpp"

#include <benchmark/benchmark.h>

namespace zornes {
namespace {

using namespace gateway;

/// Answers at once: the first turn asks for `calls` calls of one tool, the second gives text.
class InstantModel : public ToolAdapter {
public:
    InstantModel(std::string tool, Json args, int calls) : m_tool(std::move(tool)), m_args(std::move(args)), m_calls(calls) {}

    std::string_view name() const override { return "openai"; }
    boost::asio::awaitable<ToolTurnResult> sendTurn(const ToolTurnRequest& request, const ProviderTransport&,
                                                    const ModelInfo&) override
    {
        ToolTurnResult turn;
        if (!request.prompt.empty()) {
            for (int i = 0; i < m_calls; ++i)
                turn.calls.push_back(ToolCall{"c" + std::to_string(i), m_tool, m_args});
            turn.rawAssistantTurn = Json{{"role", "assistant"}};
        } else {
            turn.text = "done";
        }
        co_return turn;
    }
    Json userMessage(const std::string& prompt) const override { return Json{{"role", "user"}, {"content", prompt}}; }
    Json toolResultMessage(const std::string& id, const std::string& text, const std::string&) const override
    {
        return Json{{"role", "tool"}, {"tool_call_id", id}, {"content", text}};
    }

private:
    std::string m_tool;
    Json m_args;
    int m_calls;
};

void runCalls(benchmark::State& state, const std::string& tool, const Json& args)
{
    const int batch = static_cast<int>(state.range(0));
    core::WorkerPool pool(2);
    tools::AgentToolExecutor executor;
    // No call here reaches a document worker: its context is never run.
    boost::asio::io_context documentsContext;
    tools::documents::DocumentWorkers documents(documentsContext.get_executor());
    tools::addFileTools(executor.operations(), pool, documents);
    executor.operations()["noop"] = [](Json, CancelSignal) -> boost::asio::awaitable<ToolOutput> {
        co_return ToolOutput{Json("ok"), std::nullopt};
    };
    ModelInfo model;
    model.id = "instant";
    model.provider = "openai";
    ProviderTransport transport{"Instant", "http://127.0.0.1:9", "", "instant", {}, nullptr};
    GenerateOptions options;
    options.tools = tools::getActiveTools();
    const std::string prompt = "go";
    for (auto _ : state) {
        InstantModel adapter(tool, args, batch);
        GenerateResult result = fakes::runAsync([&](auto) -> boost::asio::awaitable<GenerateResult> {
            ToolLoopCall call{.model = model,
                              .remoteModelId = model.id,
                              .prompt = prompt,
                              .options = options,
                              .adapter = adapter,
                              .transport = transport,
                              .executor = executor,
                              .plainCall = {}};
            auto looping = runToolLoop(std::move(call));
            co_return co_await std::move(looping);
        });
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["us_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations() * batch), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

Json smallFile(const std::string& name, size_t size, const std::string& mime)
{
    return Json{{"name", name}, {"data", base64Encode(std::vector<uint8_t>(size, 'a'))}, {"mimeType", mime}};
}

void BM_NoopToolCall(benchmark::State& state)
{
    runCalls(state, "noop", Json::object());
}

void BM_ArchiveCreateCall(benchmark::State& state)
{
    runCalls(state, "archive_create", Json{{"inputs", {smallFile("notes.txt", 1024, "text/plain")}}});
}

void BM_UnknownToolCall(benchmark::State& state)
{
    runCalls(state, "no_such_tool", Json::object());
}

BENCHMARK(BM_NoopToolCall)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnknownToolCall)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArchiveCreateCall)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace zornes

BENCHMARK_MAIN();
