// The code tools as the executor calls them: the CSV summary, charts read
// back as PNG files, JavaScript through the sandbox slot with a fake sandbox,
// Python runs and the unsupported Node container.
#include "core/foundation/event_bus.hpp"
#include "core/foundation/logger.hpp"
#include "core/foundation/memory_key_value_store.hpp"
#include "core/tools/code/code_run_timeout_setting.hpp"
#include "core/tools/code/code_runtimes.hpp"
#include "core/tools/code/code_tools.hpp"
#include "core/tools/code/python_test_support.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace zornes::tools::code {
namespace {

/// The code runtimes and their tools, as the application wires them.
struct CodeToolsHarness {
    // The fixed limit of 60,000 ms stands in for the stored setting; the JavaScript test checks
    // that this value reaches the sandbox.
    explicit CodeToolsHarness(const asio::any_io_executor& executor)
        : runtimes(executor, javascript, Sources::system(), [] { return 60'000ms; })
    {
        addCodeTools(operations, runtimes);
    }

    // Calls the operation straight from the map, without the executor and its check for required
    // arguments, so a refusal seen here comes from the tool itself. An unknown tool name makes
    // at() throw. The parameters are taken by value because the coroutine body starts when it is
    // awaited, after the caller's temporaries may be gone.
    asio::awaitable<gateway::ToolOutput> call(std::string tool, Json payload)
    {
        auto task = operations.at(tool)(std::move(payload), nullptr);
        co_return co_await std::move(task);
    }

    // The order of these three members matters: the slot is built before the runtimes that receive
    // it, and the operations, filled from the runtimes, are destroyed first.
    JavaScriptSandboxSlot javascript;
    CodeRuntimes runtimes;
    ToolOperations operations;
};

/// Width and height from a PNG's header; none when the bytes are not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> pngSize(const std::vector<uint8_t>& data)
{
    static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes cover the 8 of the signature, the 4 of the chunk length, the 4 of the chunk type
    // and 4 each for width and height. The size is tested first, so the later conditions and the
    // reads below stay inside the data.
    if (data.size() < 24 || !std::equal(std::begin(signature), std::end(signature), data.begin()) ||
        std::string(data.begin() + 12, data.begin() + 16) != "IHDR")
        return std::nullopt;
    // PNG stores its numbers with the high byte first. A width of 1500 is the bytes 0, 0, 5, 220,
    // which gives 5 * 256 + 220. Each byte is widened before the shift so that a high top byte
    // does not overflow a signed int.
    auto word = [&](size_t at) {
        return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) |
               uint32_t{data[at + 3]};
    };
    return std::make_pair(word(16), word(20));
}

TEST(CodeTools, ChartFileNamesComeFromTheTitle)
{
    // Letters, digits, hyphens and underscores stay, and a run of other characters becomes one
    // underscore: "../../" turns into "_", so no path separator is left in the name. The two UTF-8
    // bytes of "ä" also give a single underscore. An empty title falls back to "chart".
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"Sales / Q1 2024", "Sales_Q1_2024.png"},
        {"", "chart.png"},
        {"../../etc/passwd", "_etc_passwd.png"},
        {"a-b_c", "a-b_c.png"},
        {"Umsatz März", "Umsatz_M_rz.png"},
    };
    for (const auto& [title, expected] : cases)
        EXPECT_EQ(chartFileName(title), expected) << title;
}

TEST(CodeTools, DataAnalysisSummarisesCsvColumns)
{
    struct Case {
        const char* name;
        Json payload;
        Json expected;
    };
    // Empty and absent cells are not counted. In the second case n holds 1 and 3, so the mean is 2
    // and the deviation is 1, which divides by the count and not by the count less one; a single
    // value has no stdev at all. One cell that is not a number makes the whole column text. With
    // the header k,k,v all three columns are counted, but the second k replaces the first, leaving
    // just the "a". Input of blank lines has no columns entry.
    const std::vector<Case> cases = {
        {"header only", {{"csvContent", "a,b\n"}},
         Json::parse(R"({"analysis":"summary","row_count":0,"column_count":2,"columns":{
             "a":{"count":0,"type":"text","distinct":0},"b":{"count":0,"type":"text","distinct":0}}})")},
        {"numeric and text columns", {{"csvContent", "n,t,one\n1,1,5\n3,2,\n,x,\n"}, {"analysisPrompt", "stats"}},
         Json::parse(R"({"analysis":"stats","row_count":3,"column_count":3,"columns":{
             "n":{"count":2,"type":"numeric","min":1.0,"max":3.0,"mean":2.0,"stdev":1.0},
             "t":{"count":3,"type":"text","distinct":3},
             "one":{"count":1,"type":"numeric","min":5.0,"max":5.0,"mean":5.0}}})")},
        {"short rows and a repeated header", {{"csvContent", "k,k,v\n1,a\n2\n"}},
         Json::parse(R"({"analysis":"summary","row_count":2,"column_count":3,"columns":{
             "k":{"count":1,"type":"text","distinct":1},"v":{"count":0,"type":"text","distinct":0}}})")},
        {"no rows at all", {{"csvContent", "\n\n"}}, Json::parse(R"({"analysis":"summary","row_count":0,"column_count":0})")},
        {"csvContent comes before csvData", {{"csvContent", "x\n4\n"}, {"csvData", "y\n1\n"}},
         Json::parse(R"({"analysis":"summary","row_count":1,"column_count":1,"columns":{
             "x":{"count":1,"type":"numeric","min":4.0,"max":4.0,"mean":4.0}}})")},
        {"csvData when csvContent is missing", {{"csvData", "y\nq\n"}},
         Json::parse(R"({"analysis":"summary","row_count":1,"column_count":1,"columns":{
             "y":{"count":1,"type":"text","distinct":1}}})")},
    };
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        CodeToolsHarness harness(executor);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto calling1 = harness.call("data_analysis", c.payload);
            auto output = co_await std::move(calling1);
            const Json& value = output.value;
            EXPECT_EQ(value["success"], true) << value.dump();
            EXPECT_EQ(value["result"], c.expected);
            // The output field carries the same summary as text. It is parsed before comparing, so
            // spacing and key order do not matter.
            EXPECT_EQ(parseJsonOrDiscarded(value["output"].get<std::string>()), c.expected);
        }
    });
}

TEST(CodeTools, ChartsComeBackAsPngFilesOrAsTheRuntimesFailure)
{
    // The sales values are numeric, so the same data serves the charts over two columns and those
    // that take xColumn alone.
    const std::string csv = "month,sales\nJan,10\nFeb,20\nMar,15\nApr,15\n";
    struct Case {
        const char* name;
        Json payload;
        /// A part of the error; empty when a PNG is expected.
        const char* errorPart;
    };
    // Here csvData wins over csvContent, the reverse of data_analysis; the "broken" content has
    // neither column, so using it would fail the case. CSV of nothing but white space is reported
    // like a missing argument. A wrong column name surfaces as Python's own KeyError.
    const std::vector<Case> cases = {
        {"bar", {{"csvContent", csv}, {"chartType", "bar"}, {"xColumn", "month"}, {"yColumn", "sales"},
                 {"title", "Sales / Q1 2024"}}, ""},
        {"line", {{"csvContent", csv}, {"chartType", "line"}, {"xColumn", "month"}, {"yColumn", "sales"}}, ""},
        {"scatter", {{"csvContent", csv}, {"chartType", "scatter"}, {"xColumn", "month"}, {"yColumn", "sales"}}, ""},
        {"histogram", {{"csvContent", csv}, {"chartType", "histogram"}, {"xColumn", "sales"}}, ""},
        {"pie", {{"csvContent", csv}, {"chartType", "pie"}, {"xColumn", "sales"}}, ""},
        {"csvData comes first", {{"csvData", csv}, {"csvContent", "broken"}, {"chartType", "bar"},
                                 {"xColumn", "month"}, {"yColumn", "sales"}}, ""},
        {"a title that is code stays a title",
         {{"csvContent", csv}, {"chartType", "bar"}, {"xColumn", "month"}, {"yColumn", "sales"},
          {"title", "'); injected = True; ('"}}, ""},
        {"missing column", {{"csvContent", csv}, {"chartType", "bar"}, {"xColumn", "month"}, {"yColumn", "profit"}},
         "KeyError"},
        {"no CSV", {{"chartType", "bar"}, {"xColumn", "a"}, {"yColumn", "b"}}, "The argument \"csvContent\" is missing"},
        {"blank CSV", {{"csvContent", " \n"}, {"chartType", "bar"}, {"xColumn", "a"}, {"yColumn", "b"}},
         "The argument \"csvContent\" is missing"},
    };
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        CodeToolsHarness harness(executor);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto calling2 = harness.call("chart_generate", c.payload);
            auto output = co_await std::move(calling2);
            // A failed chart is an ordinary answer with success false and no file, not an
            // exception, so the loop can go on to the next case.
            if (*c.errorPart) {
                EXPECT_FALSE(output.binary.has_value());
                EXPECT_EQ(output.value["success"], false);
                EXPECT_NE(output.value.value("error", "").find(c.errorPart), std::string::npos) << output.value.dump();
                continue;
            }
            // ASSERT_TRUE would not compile here, because it expands to a plain return, which a
            // coroutine does not allow. The check is therefore an EXPECT followed by a skip, which
            // keeps the file from being read when there is none.
            EXPECT_TRUE(output.binary.has_value()) << output.value.dump();
            if (!output.binary)
                continue;
            const auto& file = *output.binary;
            EXPECT_EQ(file.mimeType, "image/png");
            EXPECT_EQ(file.size, static_cast<int64_t>(file.data.size()));
            EXPECT_EQ(file.metadata, Json({{"chartType", c.payload["chartType"]}}));
            // Cases without a title pass an empty string and so expect "chart.png".
            EXPECT_EQ(file.name, chartFileName(c.payload.value("title", "")));
            // 10 x 6 inches at 150 dots per inch.
            EXPECT_EQ(pngSize(file.data), std::make_optional(std::make_pair(1500u, 900u)));
        }
        // The title in the table closes a quoted call, assigns injected and opens a quote again,
        // so pasted into Python source it would run as a statement. The same harness's Python
        // runtime is asked afterwards whether that name exists.
        auto asking = harness.runtimes.python().execute("'injected' in globals()");
        auto injected = co_await std::move(asking);
        EXPECT_EQ(injected.returnValue, false) << injected.error;
    });
}

TEST(CodeTools, PythonAndNodeToolsAnswerWithTheirRunRecords)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        CodeToolsHarness harness(executor);
        // The value of the last expression, 1 + 2 + 3, becomes the result, while the printed text
        // goes to output without its final newline.
        auto calling3 = harness.call("code_execute_python",
                                            Json{{"code", "print('sum')\nsum(values)"}, {"variables", {{"values", {1, 2, 3}}}}});
        auto python = co_await std::move(calling3);
        EXPECT_EQ(python.value["success"], true) << python.value.dump();
        EXPECT_EQ(python.value["output"], "sum");
        EXPECT_EQ(python.value["result"], 6);
        EXPECT_EQ(python.value["id"].get<std::string>().size(), 36u);

        auto calling4 = harness.call("code_execute_node", Json{{"files", {{"index.js", "console.log(1)"}}}});
        auto node = co_await std::move(calling4);
        // The Node container is refused through a normal run record, so the caller reads the error
        // field and has nothing to catch.
        EXPECT_EQ(node.value["success"], false);
        EXPECT_EQ(node.value["output"], "");
        EXPECT_EQ(node.value["error"], NODE_UNSUPPORTED_ERROR);
        // Still one start after both calls: the Node call did not bring up another Python worker.
        EXPECT_EQ(harness.runtimes.python().workerStarts(), 1);

        // A missing code argument is thrown as a CoreError and not returned as a record. The flag
        // stays false if the call returns normally or the message does not name the argument.
        bool refused = false;
        try {
            auto calling5 = harness.call("code_execute_python", Json{{"variables", Json::object()}});
            co_await std::move(calling5);
        } catch (const CoreError& e) {
            refused = std::string(e.what()).find("\"code\"") != std::string::npos;
        }
        EXPECT_TRUE(refused);
    });
}

/// Answers every run with `answer` and keeps what it was asked.
class ScriptedSandbox : public JavaScriptSandbox {
public:
    explicit ScriptedSandbox(JavaScriptAnswer answer) : m_answer(std::move(answer)) {}

    asio::awaitable<JavaScriptAnswer> run(JavaScriptRun run, CancelSignal) override
    {
        // The request is recorded before the answer is given, and the answer is copied out, so one
        // instance can serve several runs.
        asked.push_back(std::move(run));
        co_return m_answer;
    }

    // One entry for each run, in call order; tests read it through the pointer they kept after
    // installing the sandbox.
    std::vector<JavaScriptRun> asked;

private:
    JavaScriptAnswer m_answer;
};

TEST(CodeTools, JavaScriptRunsInTheInstalledSandbox)
{
    struct Case {
        const char* name;
        // Without a value no sandbox is installed, and the slot stays as the harness built it.
        std::optional<JavaScriptAnswer> sandbox;
        Json expected;
    };
    // A successful record has a fixed output text and no error key. A failed one has an empty
    // output, the error and a null result. A missing sandbox gives the same shape as a failure
    // inside the sandbox.
    const std::vector<Case> cases = {
        {"the sandbox's result", JavaScriptAnswer{true, 5, ""},
         {{"success", true}, {"output", "JavaScript executed successfully"}, {"result", 5}}},
        {"the sandbox's failure", JavaScriptAnswer{false, nullptr, "ReferenceError: y is not defined"},
         {{"success", false}, {"output", ""}, {"error", "ReferenceError: y is not defined"}, {"result", nullptr}}},
        {"no sandbox installed", std::nullopt,
         {{"success", false}, {"output", ""}, {"error", JAVASCRIPT_UNAVAILABLE_TEXT}, {"result", nullptr}}},
    };
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A new harness for each case gives it an empty slot. With a shared one, the last case
            // would still find the sandbox installed before it.
            CodeToolsHarness harness(executor);
            std::shared_ptr<ScriptedSandbox> sandbox;
            if (c.sandbox) {
                sandbox = std::make_shared<ScriptedSandbox>(*c.sandbox);
                harness.javascript.install(sandbox);
            }
            auto calling = harness.call("code_execute_javascript",
                                        Json{{"code", "return a + b"}, {"variables", {{"a", 2}, {"b", 3}}}});
            auto output = co_await std::move(calling);
            Json value = output.value;
            // The id and the execution time differ from run to run, so they are removed before the
            // record is compared as a whole.
            value.erase("id");
            value.erase("executionTime");
            EXPECT_EQ(value, c.expected);
            if (sandbox) {
                EXPECT_EQ(sandbox->asked.size(), 1u);
                EXPECT_EQ(sandbox->asked[0].code, "return a + b");
                EXPECT_EQ(sandbox->asked[0].variables, Json({{"a", 2}, {"b", 3}}));
                // This is the limit from the harness's callback, which shows that the runtimes
                // pass it on with the run.
                EXPECT_EQ(sandbox->asked[0].timeout, 60'000ms);
            }
        }
    });
}

TEST(CodeTools, WhatAJavaScriptRunWritesToItsConsoleGoesToTheLogBounded)
{
    struct Case {
        const char* name;
        JavaScriptAnswer answer;
        std::vector<std::pair<log::Level, std::string>> expected;
    };
    JavaScriptAnswer flood{true, nullptr, ""};
    // Five lines more than a run may log, to show that the limit holds even when the sandbox
    // itself hands over too many.
    for (std::size_t i = 0; i < CONSOLE_LINES_KEPT + 5; ++i)
        flood.console.push_back({false, "line " + std::to_string(i)});
    // Lines the sandbox dropped and lines cut while logging are added up in one closing message:
    // 1000 + 5 = 1005.
    flood.consoleDropped = 1000;
    std::vector<std::pair<log::Level, std::string>> floodLogged;
    for (std::size_t i = 0; i < CONSOLE_LINES_KEPT; ++i)
        floodLogged.emplace_back(log::Level::Info, "JavaScript run RUN console.log: line " + std::to_string(i));
    floodLogged.emplace_back(log::Level::Info, "JavaScript run RUN: 1005 more console lines were not logged (a run logs at most 200)");
    // Error lines are logged as warnings and stay in their place among the others. The closing
    // message changes to the singular for one line and is left out when nothing was dropped. A
    // failed run's lines are logged too.
    const std::vector<Case> cases = {
        {"log and error, in order", JavaScriptAnswer{true, 5, "", {{false, "hello 1"}, {true, "{\"bad\":true}"}, {false, "bye"}}},
         {{log::Level::Info, "JavaScript run RUN console.log: hello 1"},
          {log::Level::Warn, "JavaScript run RUN console.error: {\"bad\":true}"},
          {log::Level::Info, "JavaScript run RUN console.log: bye"}}},
        {"a failed run's lines", JavaScriptAnswer{false, nullptr, "boom", {{false, "before"}}, 1},
         {{log::Level::Info, "JavaScript run RUN console.log: before"},
          {log::Level::Info, "JavaScript run RUN: 1 more console line was not logged (a run logs at most 200)"}}},
        {"a flood", flood, floodLogged},
        {"a quiet run", JavaScriptAnswer{true, 1, ""}, {}},
    };
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            CodeToolsHarness harness(executor);
            harness.javascript.install(std::make_shared<ScriptedSandbox>(c.answer));
            std::vector<std::pair<log::Level, std::string>> logged;
            // The sink is shared by the whole process, so lines with other prefixes are left out.
            // The previous sink is kept to be put back.
            auto previous = log::setSink([&](const log::LogLine& line) {
                if (line.prefix == "[codeExecution]")
                    logged.emplace_back(line.level, line.message);
            });
            auto calling = harness.call("code_execute_javascript", Json{{"code", "console.log('x')"}});
            auto output = co_await std::move(calling);
            // The installed sink refers to logged, which ends with this loop pass, so the old one
            // must be back before then.
            log::setSink(previous);
            const std::string id = output.value.value("id", "");
            // The replacement below relies on this: an empty id would be found at position 0 of
            // each message and put "RUN" in front of it.
            EXPECT_FALSE(id.empty());
            for (auto& [level, message] : logged) {
                // Run ids are not known in advance, so the actual id is swapped for the fixed word
                // that the expected lines use.
                if (auto at = message.find(id); at != std::string::npos)
                    message.replace(at, id.size(), "RUN");
            }
            EXPECT_EQ(logged, c.expected);
        }
    });
}

} // namespace
} // namespace zornes::tools::code

namespace zornes::tools::code {
namespace {

TEST(CodeTools, TheRunLimitSettingIsClampedAndDefaults)
{
    // Numbers are held between 1,000 and 600,000 ms: "10" is raised to 1,000 and "99999999"
    // lowered to 600,000. A fraction is cut off, so 2500.7 gives 2,500. A missing value, text that
    // is not JSON, or a number stored as a JSON string gives the default.
    const std::vector<std::pair<std::optional<std::string>, int64_t>> cases = {
        {std::nullopt, 60'000}, {"5000", 5'000},   {"10", 1'000},     {"99999999", 600'000},
        {"\"5000\"", 60'000},   {"broken", 60'000}, {"2500.7", 2'500},
    };
    for (const auto& [stored, expected] : cases) {
        // A new store for each case keeps an earlier value from showing up in the case where
        // nothing is stored.
        MemoryKeyValueStore kv;
        if (stored)
            kv.set(std::string(CODE_RUN_TIMEOUT_KEY), *stored);
        EXPECT_EQ(codeRunTimeoutFromSettings(&kv).count(), expected) << stored.value_or("(none)");
    }
    // A null store is accepted and means the default.
    EXPECT_EQ(codeRunTimeoutFromSettings(nullptr), CODE_RUN_TIMEOUT_DEFAULT);
}

TEST(CodeTools, ThePythonWorkerStartsWithTheFirstPythonRun)
{
    fakes::runAsync([&](asio::io_context::executor_type executor) -> asio::awaitable<void> {
        CodeToolsHarness harness(executor);
        // No sandbox is installed here, so this run answers with a failure record. That is enough,
        // since the test looks at whether it touches the Python side.
        auto javascript = harness.call("code_execute_javascript", Json{{"code", "return 1"}});
        co_await std::move(javascript);
        // Reading the status, the pid and the start count must not start the worker either, or the
        // counts below would be off.
        EXPECT_EQ(statusText(harness.runtimes.python().status()), "unloaded");
        EXPECT_FALSE(harness.runtimes.python().workerPid().has_value());
        EXPECT_EQ(harness.runtimes.python().workerStarts(), 0);
        auto python = harness.call("code_execute_python", Json{{"code", "6 * 7"}});
        auto output = co_await std::move(python);
        EXPECT_EQ(output.value["result"], 42);
        EXPECT_TRUE(harness.runtimes.python().workerPid().has_value());
        // Exactly one start, caused by the Python call above.
        EXPECT_EQ(harness.runtimes.python().workerStarts(), 1);
    });
}

} // namespace
} // namespace zornes::tools::code
