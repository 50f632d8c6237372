#include "core/fitness/runtime_code_runner.hpp"

#include "core/page_services/page_service_channel.hpp"
#include "core/tools/code/code_execution_service.hpp"
#include "core/tools/code/python_runtime.hpp"

#include <stdexcept>

namespace zornes::fitness {

namespace {
/// How much longer than the run itself the page may take to answer.
constexpr std::chrono::milliseconds PAGE_ANSWER_GRACE{5000};
}

std::string javascriptCapturingConsole(const std::string& program)
{
    // The program runs in a function of its own, so its declarations cannot clash with the collector.
    return "const __kzLines = [];\n"
           "const __kzWrite = (...args) => { __kzLines.push(args.map((a) => typeof a === \"string\" ? a : "
           "(() => { try { return JSON.stringify(a) ?? String(a); } catch { return String(a); } })()).join(\" \")); };\n"
           "const __kzConsole = { log: __kzWrite, error: __kzWrite, warn: __kzWrite, info: __kzWrite };\n"
           "try {\n"
           "  ((console) => {\n" +
        program +
        "\n  })(__kzConsole);\n"
        "} catch (error) {\n"
        "  const output = __kzLines.join(\"\\n\");\n"
        "  const message = error && error.stack ? String(error.stack) : String(error);\n"
        "  throw new Error(output ? message + \"\\n--- output ---\\n\" + output : message);\n"
        "}\n"
        "return __kzLines.join(\"\\n\");\n";
}

boost::asio::awaitable<CodeRunOutcome> RuntimeCodeRunner::run(std::string language, std::string program,
    CancelSignal signal)
{
    if (language == "python") {
        auto running = m_python.execute(std::move(program), {}, std::move(signal));
        auto run = co_await std::move(running);
        co_return CodeRunOutcome{run.success, run.output, run.error};
    }
    const auto limit = m_runTimeout();
    Json params = {{"code", javascriptCapturingConsole(program)}, {"variables", Json::object()}, {"timeoutMs", limit.count()}};
    auto asking = m_page.request(tools::code::RUN_JAVASCRIPT_SERVICE, std::move(params), limit + PAGE_ANSWER_GRACE,
        std::move(signal));
    Json answer = co_await std::move(asking);
    if (!answer.is_object())
        throw std::runtime_error("the page answered the JavaScript run with no result");
    CodeRunOutcome outcome;
    outcome.success = answer.value("success", false);
    outcome.error = answer.value("error", "");
    if (outcome.success && answer.contains("result") && answer["result"].is_string())
        outcome.output = answer["result"].get<std::string>();
    co_return outcome;
}

} // namespace zornes::fitness
