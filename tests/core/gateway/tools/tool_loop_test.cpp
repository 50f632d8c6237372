/*
 * Runs the tool loop against a loopback fake provider whose scripted replies ask for tools. The
 * replies queued by a test are the model's turns; runLoop sends the prompt, TestTools carries out
 * the calls, and the results go back in the next request. Tests then read what the loop returned,
 * which requests the fake recorded and in what order the tools ran. The last tests call
 * resolveFileReferences directly, which replaces file names in a call's arguments with the files
 * themselves.
 */
#include "core/gateway/tools/tool_adapters.hpp"
#include "core/gateway/tools/tool_loop.hpp"
#include "fakes/fake_provider.hpp"
#include "fakes/provider_replies.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zornes::gateway {
namespace {

using fakes::FakeToolCall;
using fakes::ScriptedResponse;

/// Test tools: "echo" answers its args, "boom" throws, "file" makes a PNG,
/// "slow" finishes only after "fast" has run, so results finish out of order,
/// and "loud" answers three million characters.
class TestTools : public ToolExecutor {
public:
    // The tools in the order they ran. Most are noted before they do their work, so boom is listed
    // although it throws; slow is noted only once its wait is over.
    std::vector<std::string> ran;

    boost::asio::awaitable<ToolOutput> executeTask(ToolTask task) override
    {
        if (task.type == "slow") {
            auto executor = co_await boost::asio::this_coro::executor;
            // A timer that does not expire by itself: slow goes on only when fast cancels it. The
            // wait therefore needs slow to be called before fast in the same reply.
            m_gate = std::make_unique<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
            // With as_tuple the cancelled wait comes back as a value; otherwise it would throw and
            // slow would count as a failed tool.
            co_await m_gate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            // The timer goes with the run's io_context, which ends before these tools do.
            m_gate.reset();
            ran.push_back("slow");
            co_return ToolOutput{Json("slow done"), std::nullopt};
        }
        ran.push_back(task.type);
        if (task.type == "fast") {
            // The gate exists only while slow is waiting, so fast can also run on its own.
            if (m_gate)
                m_gate->cancel();
            co_return ToolOutput{Json("fast done"), std::nullopt};
        }
        if (task.type == "boom")
            throw std::runtime_error("tool blew up");
        if (task.type == "file") {
            // A single file travels in the output's second field, with a null result beside it.
            ToolBinary binary;
            binary.data = {0x89, 'P', 'N', 'G'};
            binary.name = "chart.png";
            binary.mimeType = "image/png";
            binary.metadata = Json{{"width", 2}};
            co_return ToolOutput{nullptr, binary};
        }
        // Several files go into the files list instead, which takes another path through the loop.
        if (task.type == "files") {
            ToolOutput output;
            for (const char* name : {"split_1.pdf", "split_2.pdf"}) {
                ToolBinary binary;
                binary.data = {'%', 'P', 'D', 'F'};
                binary.name = name;
                binary.mimeType = "application/pdf";
                output.files.push_back(std::move(binary));
            }
            co_return output;
        }
        if (task.type == "loud")
            co_return ToolOutput{Json(std::string(3'000'000, 'x') + "end"), std::nullopt};
        // The null check matters: without it, a call with no signal would match an expected signal
        // that is also null and answer true.
        if (task.type == "signal")
            co_return ToolOutput{Json(task.signal == m_expectedSignal && task.signal != nullptr), std::nullopt};
        // Any other name, echo included, hands its arguments back, which lets a test see what the
        // loop passed in.
        co_return ToolOutput{task.payload, std::nullopt};
    }

    // Set by runLoop from the options, so the signal tool can tell whether the very same object
    // arrived.
    CancelSignal m_expectedSignal;

private:
    std::unique_ptr<boost::asio::steady_timer> m_gate;
};

// The provider name decides which adapter, and so which wire format, runLoop uses.
ModelInfo modelOf(std::string id, std::string provider)
{
    ModelInfo model;
    model.id = std::move(id);
    // Reads model.id and not the parameter, which has been moved from by now.
    model.name = model.id;
    model.provider = std::move(provider);
    return model;
}

// Filled when the loop has returned. If the loop throws, the caller gets no LoopRun and has to
// look at the fake instead.
struct LoopRun {
    GenerateResult result;
    std::vector<fakes::RecordedRequest> requests;
    std::vector<std::string> ran;
    bool fellBack = false;
};

// Wires up the real HTTP client, adapter and loop around the test tools and drives them to the
// end. The tools and the result live outside the coroutine, so they can still be read when it is
// over.
LoopRun runLoop(fakes::FakeProvider& fake, const ModelInfo& model, const std::string& base, GenerateOptions options)
{
    TestTools tools;
    tools.m_expectedSignal = options.signal;
    LoopRun run;
    run.result = fakes::runAsync([&](auto executor) -> boost::asio::awaitable<GenerateResult> {
        net::HttpClient client(executor);
        // Both sources answer constants, so nothing in a request depends on when the test runs.
        Sources sources{[] { return int64_t{1700000000000}; }, [] { return 0.0; }};
        // The wait function returns at once, so pauses asked of it cost the tests no time.
        ProviderHttp http{client, &sources, [](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; }};
        auto adapter = adapterFor(model, http);
        ProviderTransport transport{"Test", base, "test-key-0123456789", model.id, {}, nullptr};
        std::string prompt = "use the tools";
        // The way out when a model refuses tools: one request without them. It notes that it was
        // used, so a test can tell the fallback from a normal answer.
        std::function<boost::asio::awaitable<GenerateResult>()> plainCall =
            [&]() -> boost::asio::awaitable<GenerateResult> {
            run.fellBack = true;
            PlainCallOptions plainOptions;
            plainOptions.prompt = prompt;
            CallContext context = http.context({});
            // The gateway:: prefix is needed because the local variable of the same name hides the
            // function.
            auto calling = gateway::plainCall(WireFamily::OpenAi, http.client, transport, plainOptions, context);
            PlainCallResult plain = co_await std::move(calling);
            GenerateResult out;
            out.content = plain.text;
            out.usage = plain.usage;
            co_return out;
        };
        ToolLoopCall loop{.model = model,
                          .remoteModelId = model.id,
                          .prompt = prompt,
                          .options = options,
                          .adapter = *adapter,
                          .transport = transport,
                          .executor = tools,
                          .plainCall = plainCall};
        // Named arguments: g++ 12 destroys braced temporaries inside a co_await expression twice.
        auto looping = runToolLoop(std::move(loop));
        co_return co_await std::move(looping);
    });
    run.requests = fake.requests();
    run.ran = tools.ran;
    return run;
}

// Leaving rounds out keeps maxToolRounds unset, so the loop applies its own default. Each tool is
// declared with a bare object schema.
GenerateOptions withTools(std::vector<std::string> names, std::optional<int> rounds = std::nullopt)
{
    GenerateOptions options;
    for (auto& name : names)
        options.tools.push_back(ToolDeclaration{name, "test tool " + name, Json{{"type", "object"}}});
    options.maxToolRounds = rounds;
    return options;
}

// The model asks for a tool in each reply, so only the limit can end the loop. It must stop with a
// message that names the limit and the last tool requested.
TEST(ToolLoopTest, RoundLimitCountsModelTurnsAndToolRounds)
{
    struct Case {
        std::optional<int> rounds;
        size_t modelCalls;
    };
    // An unset limit means 16, and 0 is raised to 1, so at least one turn is made.
    for (const Case& c : {Case{16, 16}, Case{1, 1}, Case{std::nullopt, 16}, Case{0, 1}}) {
        // Shows -1 in a failure report when no limit was set.
        SCOPED_TRACE(c.rounds.value_or(-1));
        fakes::FakeProvider fake;
        // Twenty replies are more than the largest limit of 16, so the loop does not stop for want
        // of replies.
        for (int i = 0; i < 20; ++i)
            fake.enqueue("/chat/completions",
                         ScriptedResponse::json(200, fakes::openAiChatReply("", fakes::FakeUsage{10, 2},
                                                                            {{"c" + std::to_string(i), "echo", "{}"}})));
        auto run = runLoop(fake, modelOf("gpt-4o", "openai"), fake.baseUrl() + "/v1", withTools({"echo"}, c.rounds));
        EXPECT_EQ(run.requests.size(), c.modelCalls);
        // As many tool runs as model calls: the calls in the last permitted turn are still carried
        // out before the loop gives up.
        EXPECT_EQ(run.ran.size(), c.modelCalls);
        int limit = std::max(1, c.rounds.value_or(16));
        EXPECT_EQ(run.result.content, "Reached maxToolRounds (" + std::to_string(limit) +
                                          "); the model is still requesting tool calls. Last requested: echo.");
        ASSERT_TRUE(run.result.usage);
        // Usage is added up over the turns: 16 replies of 10 input tokens give 160, a single one
        // gives 10.
        EXPECT_EQ(run.result.usage->inputTokens, static_cast<int64_t>(10 * c.modelCalls));
    }
}

// One reply with four calls that differ in how they end: late, early, by an exception and with
// arguments that are not JSON. Each must get its own result message, in the order of the calls.
TEST(ToolLoopTest, ConcurrentCallsKeepCallOrderAndErrorsReachTheModel)
{
    fakes::FakeProvider fake;
    fake.enqueue("/chat/completions",
                 ScriptedResponse::json(200, fakes::openAiChatReply("", fakes::FakeUsage{3, 4},
                                                                    {{"id-slow", "slow", "{}"},
                                                                     {"", "fast", "{}"},
                                                                     {"id-boom", "boom", "{}"},
                                                                     {"id-raw", "echo", "{not json"}})));
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("all done", std::nullopt)));
    auto run = runLoop(fake, modelOf("gpt-4o", "openai"), fake.baseUrl() + "/v1",
                       withTools({"slow", "fast", "boom", "echo"}));
    EXPECT_EQ(run.result.content, "all done");
    // "fast" finished before "slow", yet the results follow the calls.
    EXPECT_EQ(run.ran, (std::vector<std::string>{"fast", "boom", "echo", "slow"}));
    ASSERT_EQ(run.requests.size(), 2u);
    Json messages = run.requests[1].json()["messages"];
    // The prompt, the assistant turn with its calls, and one result for each of the four calls.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[1]["role"], "assistant");
    EXPECT_EQ(messages[2], (Json{{"role", "tool"}, {"tool_call_id", "id-slow"}, {"content", "slow done"}}));
    // A call without an id gets one, used in both the assistant turn and its result.
    std::string givenId = messages[1]["tool_calls"][1]["id"].get<std::string>();
    EXPECT_FALSE(givenId.empty());
    EXPECT_EQ(messages[3]["tool_call_id"], givenId);
    EXPECT_EQ(messages[3]["content"], "fast done");
    // A tool's exception does not end the run; its text goes to the model as the result of that
    // call.
    EXPECT_EQ(messages[4]["content"], "ERROR: tool blew up");
    // Arguments that can't be parsed still reach the tool, wrapped with the raw text and a flag.
    // Echo returns them, so they can be read here.
    EXPECT_EQ(Json::parse(messages[5]["content"].get<std::string>()),
              (Json{{"__raw_arguments__", "{not json"}, {"__parse_error__", true}}));
    // The second reply carries no usage, so the sum stays at the first reply's 4.
    EXPECT_EQ(run.result.usage->outputTokens, 4);
    EXPECT_FALSE(run.result.usage->totalTokens == std::nullopt);
}

TEST(ToolLoopTest, AHugeResultReachesTheModelCutWithANote)
{
    fakes::FakeProvider fake;
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt,
                                                                                         {{"id-loud", "loud", "{}"}})));
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("done", std::nullopt)));
    auto run = runLoop(fake, modelOf("gpt-4o", "openai"), fake.baseUrl() + "/v1", withTools({"loud"}));
    ASSERT_EQ(run.requests.size(), 2u);
    // Message 2 is the tool result, after the prompt and the assistant turn.
    const std::string sent = run.requests[1].json()["messages"][2]["content"].get<std::string>();
    // The tool returned 3,000,000 x and the word end, 3,000,003 characters. The part kept is
    // exactly the limit long and the note is added on top of it; the closing word is gone.
    EXPECT_EQ(sent, std::string(TOOL_RESULT_LIMIT, 'x') + "\n\n[Tool result cut to its first " +
                        std::to_string(TOOL_RESULT_LIMIT) + " of 3000003 characters.]");
    EXPECT_EQ(capToolResult("short"), "short");
}

// The same exchange is played in three wire formats: the model asks for a file, then answers with
// empty text. The file must come back as an artifact while the model is told only about it.
TEST(ToolLoopTest, ProducedFilesStayOutOfTheModelsView)
{
    struct Case {
        const char* provider;
        const char* base;
        ScriptedResponse first;
        ScriptedResponse last;
        const char* path;
    };
    fakes::FakeProvider fake;
    const std::vector<Case> cases = {
        {"openai", "/v1", ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt, {{"f1", "file", "{}"}})),
         ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt)), "/chat/completions"},
        {"anthropic", "/v1",
         ScriptedResponse::json(200, fakes::anthropicReply("", fakes::FakeUsage{1, 1}, {{"tu1", "file", "{}"}})),
         ScriptedResponse::json(200, fakes::anthropicReply("", fakes::FakeUsage{1, 1})), "/messages"},
        {"google", "/v1beta",
         ScriptedResponse::json(200, fakes::geminiReply("", fakes::FakeUsage{1, 1}, {{"", "file", "{}"}})),
         ScriptedResponse::json(200, fakes::geminiReply("", fakes::FakeUsage{1, 1})), ":generateContent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provider);
        // One fake serves all three cases and runLoop copies all it has recorded, so old requests
        // would spoil the count of two.
        fake.clearRequests();
        fake.enqueue(c.path, c.first);
        fake.enqueue(c.path, c.last);
        auto run = runLoop(fake, modelOf("model-x", c.provider), fake.baseUrl() + c.base, withTools({"file"}));
        // The last reply is empty, so the loop supplies this text itself.
        EXPECT_EQ(run.result.content, "Generated 1 artifact(s).");
        ASSERT_EQ(run.result.artifacts.size(), 1u);
        EXPECT_EQ(run.result.artifacts[0].name, "chart.png");
        EXPECT_EQ(run.result.artifacts[0].mimeType, "image/png");
        ASSERT_EQ(run.requests.size(), 2u);
        std::string second = run.requests[1].body;
        EXPECT_NE(second.find("success"), std::string::npos);
        EXPECT_NE(second.find("image/png"), std::string::npos);
        // The search is case-sensitive: chart.png and image/png may appear, the capital letters
        // from the file's bytes may not.
        EXPECT_EQ(second.find("PNG"), std::string::npos);
        if (std::string(c.provider) == "google") {
            // The key travels in a header, never in the URL.
            EXPECT_EQ(run.requests[0].header("x-goog-api-key"), std::optional<std::string>("test-key-0123456789"));
            EXPECT_EQ(run.requests[0].target.find("key="), std::string::npos);
            // Entry 2 holds the tool results, after the prompt and the model's turn.
            EXPECT_EQ(Json::parse(second)["contents"][2]["role"], "function");
        }
        if (std::string(c.provider) == "anthropic") {
            Json body = Json::parse(second);
            // The result must name the id of the call it answers, here the one given in the first
            // reply.
            EXPECT_EQ(body["messages"][2]["content"][0]["tool_use_id"], "tu1");
            EXPECT_EQ(run.requests[0].header("x-api-key"), std::optional<std::string>("test-key-0123456789"));
        }
    }
}

// Two tools are called in one reply: files returns two PDFs at once, and signal reports whether it
// was handed the caller's own cancel signal.
TEST(ToolLoopTest, AToolsListOfFilesBecomesOneArtifactEachAndTheCallsSignalReachesTheTool)
{
    fakes::FakeProvider fake;
    fake.enqueue("/chat/completions",
                 ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt,
                                                                    {{"c1", "files", "{}"}, {"c2", "signal", "{}"}})));
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("done", std::nullopt)));
    GenerateOptions options = withTools({"files", "signal"});
    options.signal = CancelSource::create();
    auto run = runLoop(fake, modelOf("model-x", "openai"), fake.baseUrl() + "/v1", options);
    ASSERT_EQ(run.result.artifacts.size(), 2u);
    EXPECT_EQ(run.result.artifacts[0].name, "split_1.pdf");
    EXPECT_EQ(run.result.artifacts[1].name, "split_2.pdf");
    ASSERT_EQ(run.requests.size(), 2u);
    Json messages = Json::parse(run.requests[1].body)["messages"];
    // The results close the message list in call order, so the files result is last but one and
    // the signal result is last.
    Json listed = Json::parse(messages[messages.size() - 2]["content"].get<std::string>());
    ASSERT_TRUE(listed.is_array());
    ASSERT_EQ(listed.size(), 2u);
    // The model sees one entry per file with its details. The size of 4 counts the bytes of the
    // fake content %PDF.
    EXPECT_EQ(listed[1], (Json{{"result", "success"}, {"name", "split_2.pdf"}, {"mimeType", "application/pdf"}, {"size", 4}}));
    // The tool's JSON true is sent as text, like other results.
    EXPECT_EQ(messages[messages.size() - 1]["content"], "true");
    EXPECT_EQ(run.requests[1].body.find("%PDF"), std::string::npos);
}

// With a storeFile function set, files go to it as they are produced and the loop keeps only their
// names, types and addresses.
TEST(ToolLoopTest, EachProducedFileIsStoredAsItsCallEndsAndTheLoopHoldsNone)
{
    fakes::FakeProvider fake;
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt,
                                                                                         {{"c1", "file", "{}"},
                                                                                          {"c2", "files", "{}"}})));
    fake.enqueue("/chat/completions",
                 ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt, {{"c3", "file", "{}"}})));
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt)));
    struct Stored {
        std::string name;
        std::vector<uint8_t> data;
        /// Model turns sent when the file reached the store.
        size_t turnsSent;
        bool operator==(const Stored&) const = default;
    };
    std::vector<Stored> stored;
    GenerateOptions options = withTools({"file", "files"});
    // Records each file with the number of requests sent so far, which dates the storing against
    // the model's turns.
    options.storeFile = [&](GeneratedFile file) -> boost::asio::awaitable<std::optional<std::string>> {
        // The data is moved but the name is copied, because the name is still read on the next
        // line.
        stored.push_back({file.name, std::move(file.data), fake.requests().size()});
        // No address is the store's way of saying that it did not keep the file.
        if (file.name == "split_2.pdf")
            co_return std::nullopt;
        // The address repeats the count of files so far as a digit: the first gets 32 times 1, the
        // fourth 32 times 4.
        co_return "zornes://files/" + std::string(32, static_cast<char>('0' + stored.size()));
    };
    auto run = runLoop(fake, modelOf("gpt-4o", "openai"), fake.baseUrl() + "/v1", options);
    // The first round's files were stored before the second turn went out, the second round's before the third.
    const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'}, pdf = {'%', 'P', 'D', 'F'};
    EXPECT_EQ(stored, (std::vector<Stored>{{"chart.png", png, 1}, {"split_1.pdf", pdf, 1}, {"split_2.pdf", pdf, 1},
                                           {"chart.png", png, 2}}));
    // Stored files are not returned as artifacts as well, so their bytes are not held twice.
    EXPECT_TRUE(run.result.artifacts.empty());
    ASSERT_EQ(run.result.storedFiles.size(), 4u);
    EXPECT_EQ(run.result.storedFiles[0].address, std::optional<std::string>("zornes://files/" + std::string(32, '1')));
    EXPECT_EQ(run.result.storedFiles[1].name, "split_1.pdf");
    EXPECT_EQ(run.result.storedFiles[1].mimeType, "application/pdf");
    // The file without an address keeps its place in the list, so the caller can tell which one
    // was not stored.
    EXPECT_FALSE(run.result.storedFiles[2].address);
    EXPECT_EQ(run.result.storedFiles[3].address, std::optional<std::string>("zornes://files/" + std::string(32, '4')));
    // The count covers all four files, the one without an address included.
    EXPECT_EQ(run.result.content, "Generated 4 artifact(s).");
}

// The signal is cancelled from inside the store function, with more files still waiting from the
// same reply.
TEST(ToolLoopTest, ACallCancelledWhileItsFilesAreStoredStoresNoMore)
{
    fakes::FakeProvider fake;
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("", std::nullopt,
                                                                                         {{"c1", "files", "{}"},
                                                                                          {"c2", "file", "{}"}})));
    // Queued so that a loop which carried on would get a normal answer; the count of one request
    // at the end shows that it did not.
    fake.enqueue("/chat/completions", ScriptedResponse::json(200, fakes::openAiChatReply("done", std::nullopt)));
    CancelSignal signal = CancelSource::create();
    std::vector<std::string> stored;
    GenerateOptions options = withTools({"files", "file"});
    options.signal = signal;
    options.storeFile = [&](GeneratedFile file) -> boost::asio::awaitable<std::optional<std::string>> {
        stored.push_back(file.name);
        // The run is deleted while its first file is stored.
        signal->cancel("Aborted");
        co_return "zornes://files/" + std::string(32, '1');
    };
    // The store hands back an address even so, but the cancelled signal outweighs it and the run
    // ends with an error.
    EXPECT_THROW(runLoop(fake, modelOf("gpt-4o", "openai"), fake.baseUrl() + "/v1", options), CancelledError);
    // Whichever file reached the store first, it was the only one.
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(fake.requests().size(), 1u);
}

// Both replies have status 400, so only the message can tell a model without tool support, which
// gets a plain call, from a bad request, which is passed on as an error.
TEST(ToolLoopTest, RefusedToolsFallBackToOnePlainCallAndFileReferencesResolve)
{
    {
        fakes::FakeProvider fake;
        fake.enqueue("/chat/completions",
                     ScriptedResponse::json(400, Json{{"error", {{"message", "This model does not support tools."}}}}));
        auto run = runLoop(fake, modelOf("gpt-4o", "openai"), fake.baseUrl() + "/v1", withTools({"echo"}));
        EXPECT_TRUE(run.fellBack);
        // No reply is queued for the plain call, so the fake gives its default answer, an echo of
        // the prompt.
        EXPECT_EQ(run.result.content, "echo: use the tools");
        EXPECT_EQ(run.result.usage, (TokenUsage{5, 7, 12}));
        EXPECT_TRUE(run.result.artifacts.empty());
    }
    {
        fakes::FakeProvider fake;
        fake.enqueue("/chat/completions", ScriptedResponse::json(400, Json{{"error", {{"message", "bad request"}}}}));
        EXPECT_THROW(runLoop(fake, modelOf("gpt-4o", "openai"), fake.baseUrl() + "/v1", withTools({"echo"})),
                     ProviderError);
    }
    // Four objects with a name, of which two count as references: doc with the name alone and the
    // list entry with one more field. The one that already has data and the one with three fields
    // are left as they are.
    Json args = {{"doc", {{"name", "report.pdf"}}},
                 {"list", Json::array({Json{{"name", "a.png"}, {"note", "x"}}})},
                 {"withData", {{"name", "b.png"}, {"data", "..."}}},
                 {"three", {{"name", "c.png"}, {"type", "image"}, {"size", 3}}}};
    std::vector<std::string> asked;
    // Answers for report.pdf only, so a.png shows what happens to an unknown file: its reference
    // stays in place unchanged.
    Json resolved = resolveFileReferences(args, [&](const std::vector<std::string>& names) {
        asked = names;
        return Json{{"report.pdf", "PDF-CONTENT"}};
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"report.pdf", "a.png"}));
    EXPECT_EQ(resolved["doc"], "PDF-CONTENT");
    EXPECT_EQ(resolved["list"][0], args["list"][0]);
    EXPECT_EQ(resolved["withData"], args["withData"]);
    EXPECT_EQ(resolved["three"], args["three"]);
}

// Compares buffer addresses, as equal contents could not tell a move from a copy.
TEST(ToolLoop, AFileNamedOnceIsMovedIntoTheArgumentsNotCopied)
{
    const uint8_t* bytes = nullptr;
    auto resolver = [&](const std::vector<std::string>&) {
        Json files = {{"one.wav", {{"name", "one.wav"}, {"data", Json::binary(std::vector<uint8_t>(4096, 3))}}},
                      {"two.wav", {{"name", "two.wav"}, {"data", Json::binary(std::vector<uint8_t>(64, 5))}}}};
        // Remembers where the bytes lie. Returning the object does not relocate them, so the same
        // address in the result means that no copy was made.
        bytes = files["one.wav"]["data"].get_binary().data();
        return files;
    };
    // One file is named once and the other twice. Only the first can be moved, since the second
    // has to end up in two places.
    const Json args = {{"input", {{"name", "one.wav"}}},
                       {"inputs", Json::array({Json{{"name", "two.wav"}}, Json{{"name", "two.wav"}}})}};
    Json resolved = resolveFileReferences(args, resolver);
    EXPECT_EQ(resolved["input"]["data"].get_binary().data(), bytes);
    EXPECT_EQ(resolved["input"]["data"].get_binary().size(), 4096u);
    // A file named twice is in both places whole.
    for (const Json& file : resolved["inputs"])
        EXPECT_EQ(file["data"].get_binary(), Json::binary_t(std::vector<uint8_t>(64, 5)));
}

// The limit applies to the total over all references, not to the distinct files: one file that
// fits three times is refused when it is named four times.
TEST(ToolLoop, AFileNamedTooOftenInOneCallIsRefusedBeforeItIsCopied)
{
    // One byte more than a quarter of the limit. Three references stay below it, while four come
    // to at least one byte too many.
    const Json big = {{"name", "big.wav"},
                      {"data", Json::binary(std::vector<uint8_t>(MAX_CALL_FILE_BYTES / 4 + 1, 7))},
                      {"mimeType", "audio/wav"}};
    auto resolver = [&](const std::vector<std::string>&) { return Json{{"big.wav", big}}; };
    struct Case {
        int references;
        bool refused;
    };
    for (const Case& c : {Case{1, false}, Case{3, false}, Case{4, true}}) {
        SCOPED_TRACE(c.references);
        Json inputs = Json::array();
        for (int i = 0; i < c.references; ++i)
            inputs.push_back(Json{{"name", "big.wav"}});
        const Json args = {{"inputs", inputs}};
        if (c.refused) {
            // The inner catch checks the message and throws again, so that the outer macro still
            // sees the exception it expects.
            EXPECT_THROW(
                {
                    try {
                        resolveFileReferences(args, resolver);
                    } catch (const std::exception& error) {
                        EXPECT_EQ(std::string(error.what()),
                                  "The files this call names come to more than 64 MB; name each file once and fewer "
                                  "files per call.");
                        throw;
                    }
                },
                std::exception);
        } else {
            Json resolved = resolveFileReferences(args, resolver);
            ASSERT_EQ(resolved["inputs"].size(), static_cast<size_t>(c.references));
            // The last copy is compared with the original, so the copying must have left whole
            // files up to the end of the list.
            EXPECT_EQ(resolved["inputs"].back(), big);
        }
    }
}

} // namespace
} // namespace zornes::gateway
