/*
 * Drives the refine functions against a scripted model, from the plain text helpers for fences,
 * prompts and truncation up to a cancel sent through the method registry. The fixture wires a
 * model registry, a recording gateway and a storage folder together, so a test sets the gateway's
 * answer, runs a refine, then checks both the recorded request and what storage holds. Refining a
 * stored artifact saves a new version, while the element and Markdown refines only return their
 * result. The gateway's hook and flags have to be set before the call they should affect, because
 * the gateway reads them while that call runs.
 */
#include "core/artifacts/artifact_methods.hpp"
#include "core/artifacts/artifact_refine.hpp"
#include "core/artifacts/html_element_refine.hpp"
#include "core/artifacts/markdown_refine.hpp"
#include "core/artifacts/refine_model_call.hpp"

#include "core/foundation/memory_key_value_store.hpp"
#include "core/gateway/keys/memory_credential_store.hpp"
#include "fakes/run_async.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <stdlib.h>

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;

// An opening fence at the very start and a closing one at the very end are removed, and everything
// between them is content. An answer of several blocks therefore loses only its outermost pair, as
// the rows with js and ts show.
TEST(ArtifactRefine, StripsTheFencesAModelWrapsItsAnswerIn)
{
    // The closing fence needs no line of its own, as the css row shows. In the last row the text
    // right after the opening fence is a tag and not a language word, so it has to survive as
    // content.
    const std::pair<const char*, const char*> cases[] = {
        {"```html\n<p>x</p>\n```", "<p>x</p>"},
        {"  ```\nplain\n```  ", "plain"},
        {"```css\nbody { color: red; }```", "body { color: red; }"},
        {"```\n<a>\n```\nnote\n```js\nb\n```", "<a>\n```\nnote\n```js\nb"},
        {"```ts\nlet a = 1;\n```\n\n```ts\nlet b = 2;\n```", "let a = 1;\n```\n\n```ts\nlet b = 2;"},
        {"no fences at all", "no fences at all"},
        {"```<div>\nx```", "<div>\nx"},
    };
    for (const auto& [answer, stripped] : cases) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(stripRefineFences(answer), stripped);
    }
}

TEST(ArtifactRefine, CallShapeAndPrompt)
{
    // The shape follows the artifact's type: markup and program source count as code, Markdown as
    // text.
    EXPECT_EQ(refineCallShape("html"), "code");
    EXPECT_EQ(refineCallShape("py"), "code");
    EXPECT_EQ(refineCallShape("md"), "text");
    EXPECT_EQ(refinePrompt("Bolder font", "<p>a</p>"),
              "Refine the following content based on these instructions: Bolder font\n\nCURRENT CONTENT:\n<p>a</p>");
}

// Records what each call asked for and then gives the scripted answer. The five vectors grow by
// one entry per call, so the same index in each of them describes the same call.
class ScriptedGateway : public gateway::ModelGateway {
public:
    asio::awaitable<gateway::GenerateResult> generate(std::string prompt, gateway::GenerateOptions options) override
    {
        // Recording comes before the hook and before any wait or throw, so a cancelled call still
        // leaves its request behind for the test to read.
        prompts.push_back(prompt);
        systems.push_back(options.systemInstruction.value_or(""));
        modelIds.push_back(options.modelId.value_or(""));
        maxOutputTokens.push_back(options.maxOutputTokens);
        signals.push_back(options.signal);
        // The hook runs inside the open call, after the request was recorded and before the result
        // is built. A refine has by then read the artifact it works on, which is what lets a test
        // change the stored one behind its back.
        if (duringCall)
            duringCall();
        // A call that brings no signal is answered at once even with the flag set, since nothing
        // could ever end its wait.
        if (holdUntilCancelled && options.signal) {
            // Waits as a slow provider would, until the call's signal ends the wait.
            asio::steady_timer wait(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
            // The callback holds the timer by reference, so the registration is declared after the
            // timer and is destroyed before it. The timer's expiry is the largest time point,
            // which leaves the cancel as the way out of the wait.
            auto registration = options.signal->onCancel([&wait](const std::string&) { wait.cancel(); });
            // A cancel that came before the wait began finds no wait to end.
            if (!options.signal->cancelled())
                co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
            // The tuple form of the wait returns the timer's abort as a value instead of throwing
            // it, so a cancel before the wait and one during it both arrive here and end in the
            // same error with the signal's reason.
            throw gateway::CancelledError(options.signal->reason());
        }
        gateway::GenerateResult result;
        result.content = answer;
        result.finishReason = finishReason;
        co_return result;
    }

    // The raw model text, fences included, so the refine under test has to do the stripping.
    std::string answer;
    // With "length" here the refines treat the answer as cut off and fail, whatever its text.
    std::string finishReason = "stop";
    /// Runs while the model "writes", as another caller would meanwhile.
    std::function<void()> duringCall;
    /// A call with a signal answers only once it is cancelled.
    bool holdUntilCancelled = false;
    // Kept past the end of the call, so a test can still ask whether the signal was cancelled.
    std::vector<CancelSignal> signals;
    // An entry is empty when the call set no limit, which is different from a limit of zero.
    std::vector<std::optional<int64_t>> maxOutputTokens;
    std::vector<std::string> prompts;
    std::vector<std::string> systems;
    /// The model each call named; empty when it left the choice to the role's routing.
    std::vector<std::string> modelIds;
};

// Each test gets its own fixture object, and with it a new storage folder and empty call records,
// so artifact ids and prompts from one test cannot show up in another.
class RefineArtifactTest : public ::testing::Test {
protected:
    RefineArtifactTest()
    {
        m_registry.setApiKey("google", "AIzaSyExampleKeyForTests");
        // The first google model listed becomes the routed one for CODE_GEN. Tests read it back
        // with getModelForMode instead of naming a model, so they do not depend on which models
        // the registry lists.
        for (const auto& model : m_registry.getAllModels())
            if (model.provider == "google") {
                m_registry.setModelForMode(gateway::AppMode::CODE_GEN, model.id);
                break;
            }
        // These are pointers into the fixture, valid for as long as the test runs.
        m_models.registry = &m_registry;
        m_models.gateway = &m_gateway;
        // The lambda captures nothing, so its coroutine has no captured state that could go out of
        // scope. Its fixed text would stand out in a test if the fallback answered in place of the
        // gateway.
        m_models.fallback = [](std::string) -> asio::awaitable<std::string> { co_return "fallback"; };
    }

    ~RefineArtifactTest() override { std::filesystem::remove_all(m_dir); }

    // Runs the coroutine to its end and returns the saved record; an error thrown inside it comes
    // out here as an ordinary exception. The 5000 is the time handed to the refine, which turns up
    // as updatedAt in the result.
    Json refine(std::string id, std::string instruction)
    {
        return fakes::runAsync([&](auto) { return refineArtifact(m_models, m_storage, id, instruction, 5000); });
    }

    static std::filesystem::path makeFolder()
    {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string. The pointer it returns refers to that same buffer, and the path copies the text
        // before the buffer goes away.
        std::string pattern = (std::filesystem::temp_directory_path() / "zornes-refine-XXXXXX").string();
        return ::mkdtemp(pattern.data());
    }

    // Members are built in the order they are declared, and later ones use earlier ones: the
    // storage needs the folder, the vault needs both stores, and the registry needs the store and
    // the vault. Reordering them would hand out objects that are not built yet.
    std::filesystem::path m_dir = makeFolder();
    storage::StorageService m_storage{m_dir};
    MemoryKeyValueStore m_kv;
    gateway::MemoryCredentialStore m_credentials;
    gateway::ApiKeyVault m_vault{&m_kv, &m_credentials};
    gateway::ModelRegistry m_registry{&m_kv, m_vault};
    ScriptedGateway m_gateway;
    planning::GenerateForModeServices m_models;
};

// The record starts at version 2 with updatedAt 1 and ends at version 3 with updatedAt 5000, while
// its metadata carries over.
TEST_F(RefineArtifactTest, SavesTheRewriteAsTheNextVersion)
{
    Json record{{"id", "a1"}, {"name", "Page"}, {"type", "html"}, {"content", "<p>old</p>"}, {"createdAt", 1},
                {"updatedAt", 1}, {"version", 2}, {"prompt", "p"}, {"score", 0.9}, {"metadata", {{"runId", "r1"}}}};
    ASSERT_FALSE(m_storage.saveArtifact(record).has_error());
    m_gateway.answer = "```html\n<p>new</p>\n```";

    Json saved = refine("a1", "make it new");
    EXPECT_EQ(saved["content"], "<p>new</p>");
    EXPECT_EQ(saved["version"], 3);
    EXPECT_EQ(saved["updatedAt"], 5000);
    EXPECT_EQ(saved["metadata"]["runId"], "r1");
    Json stored = **m_storage.getArtifact(Json("a1"));
    // Comparing the whole record shows that the caller receives exactly what was stored, not just
    // the same content.
    EXPECT_EQ(stored, saved);
    ASSERT_EQ(m_gateway.prompts.size(), 1u);
    EXPECT_EQ(m_gateway.prompts[0], refinePrompt("make it new", "<p>old</p>"));
    EXPECT_EQ(m_gateway.systems[0], REFINE_SYSTEM_INSTRUCTION);
}

TEST_F(RefineArtifactTest, AnEmptyAnswerFailsAndLeavesTheArtifact)
{
    Json record{{"id", "a2"}, {"name", "N"}, {"type", "md"}, {"content", "keep"}, {"createdAt", 1},
                {"updatedAt", 1}, {"version", 1}, {"prompt", "p"}, {"score", 0}, {"metadata", {{"runId", "r"}}}};
    ASSERT_FALSE(m_storage.saveArtifact(record).has_error());
    // The raw answer is not empty; it becomes so only once the fences are gone. The check for an
    // empty document therefore has to come after the stripping, and before the save.
    m_gateway.answer = "```\n\n```";
    try {
        refine("a2", "x");
        // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
        FAIL() << "no failure";
    } catch (const CoreError& e) {
        EXPECT_STREQ(e.what(), "Refine returned an empty document.");
    }
    EXPECT_EQ((**m_storage.getArtifact(Json("a2")))["content"], "keep");
    EXPECT_THROW(refine("missing", "x"), CoreError);
}

TEST_F(RefineArtifactTest, EveryRefineAsksForALongAnswerAndRefusesOneCutAtTheLimit)
{
    Json record{{"id", "a3"}, {"name", "N"}, {"type", "md"}, {"content", "keep"}, {"createdAt", 1},
                {"updatedAt", 1}, {"version", 4}, {"prompt", "p"}, {"score", 0}, {"metadata", {{"runId", "r"}}}};
    ASSERT_FALSE(m_storage.saveArtifact(record).has_error());
    Json selection{{"mode", "block"}, {"scope", "selection_only"}, {"blockSummaries", Json::array()}};
    // All three refines go through the same gateway and must share one rule for length. The last
    // two build their request inside the lambda, which is fine because runAsync finishes before
    // the request goes out of scope.
    const std::pair<const char*, std::function<void()>> refines[] = {
        {"refine", [&] { refine("a3", "x"); }},
        {"refineHtml",
         [&] {
             HtmlRefineRequest request{"<body>a</body>", "body", "<body>a</body>", "x"};
             fakes::runAsync([&](auto) { return refineHtmlElement(m_models, request); });
         }},
        {"refineMarkdown",
         [&] {
             MarkdownRefineRequest request{"# Old", selection, "comment", "x"};
             fakes::runAsync([&](auto) { return refineMarkdown(m_models, request); });
         }},
    };
    // A model that states no output limit is treated as if it allowed 32,000 tokens.
    int64_t modelLimit = m_registry.getModelForMode(gateway::AppMode::CODE_GEN).maxOutputTokens.value_or(32'000);
    for (const auto& [name, run] : refines) {
        SCOPED_TRACE(name);
        // The text is not empty, so only the finish reason can tell the refine that it is
        // incomplete.
        m_gateway.answer = "half a docu";
        m_gateway.finishReason = "length";
        try {
            run();
            FAIL() << "a cut-off answer was accepted";
        } catch (const CoreError& e) {
            EXPECT_EQ(e.code(), "refine_cut_off");
            EXPECT_STREQ(e.what(), REFINE_CUT_OFF_MESSAGE);
        }
        // The newest entry belongs to the run just made, as earlier rows have added entries of
        // their own.
        ASSERT_TRUE(m_gateway.maxOutputTokens.back());
        // The request follows the model's limit but stays between 8,192 and 32,000: a limit of
        // 4,000 asks for 8,192, one of 20,000 asks for 20,000, and one of 65,536 asks for 32,000.
        EXPECT_EQ(*m_gateway.maxOutputTokens.back(), std::max<int64_t>(8'192, std::min<int64_t>(modelLimit, 32'000)));
        m_gateway.finishReason = "stop";
        // The same text is accepted once the model reports that it stopped by itself.
        EXPECT_NO_THROW(run());
    }
    // Only the last, whole answer of the stored refine became a version.
    Json stored = **m_storage.getArtifact(Json("a3"));
    EXPECT_EQ(stored["content"], "half a docu");
    // Version 4 rose by one although the stored refine ran twice, because the cut-off run saved
    // nothing.
    EXPECT_EQ(stored["version"], 5);
}

// A refine has to look at the stored artifact again after the model answers. Fields changed
// meanwhile are carried into the new version, but a changed content makes it fail instead of
// saving.
TEST_F(RefineArtifactTest, ARefineKeepsWhatWasSavedMeanwhileAndRefusesOverANewContent)
{
    Json record{{"id", "a4"}, {"name", "N"}, {"type", "md"}, {"content", "v2 text"}, {"createdAt", 1},
                {"updatedAt", 1}, {"version", 2}, {"prompt", "p"}, {"score", 0}, {"metadata", {{"runId", "r"}}}};
    ASSERT_FALSE(m_storage.saveArtifact(record).has_error());
    m_gateway.answer = "refined";

    // A pin saved during the call stays on the refined version.
    m_gateway.duringCall = [&] {
        // The hook changes neither content nor version, so the refine still applies to the text it
        // was given.
        Json pinned = **m_storage.getArtifact(Json("a4"));
        pinned["pinned"] = true;
        pinned["updatedAt"] = 3;
        // An assertion that fails in here leaves only the lambda, and it compiles because the
        // lambda returns nothing.
        ASSERT_FALSE(m_storage.saveArtifact(pinned).has_error());
    };
    Json saved = refine("a4", "x");
    EXPECT_EQ(saved["pinned"], true);
    // The pin was saved without a new version number, so the refine still goes from 2 to 3.
    EXPECT_EQ(saved["version"], 3);
    EXPECT_EQ(**m_storage.getArtifact(Json("a4")), saved);

    // An edit saved during the call (or another refine's version) is never overwritten.
    m_gateway.duringCall = [&] {
        // The stored record is now the refined one at version 3. The edit replaces its text and
        // moves it to 4 while the second refine is still working from version 3.
        Json edited = **m_storage.getArtifact(Json("a4"));
        edited["content"] = "typed by hand";
        edited["version"] = 4;
        ASSERT_FALSE(m_storage.saveArtifact(edited).has_error());
    };
    try {
        refine("a4", "x");
        FAIL() << "refine overwrote an edit";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.code(), "refine_conflict");
    }
    Json stored = **m_storage.getArtifact(Json("a4"));
    EXPECT_EQ(stored["content"], "typed by hand");
    EXPECT_EQ(stored["version"], 4);
}

// The parts add up to 200,000 characters, which is over the limit of 180,000. The first 126,000
// and the last 54,000 are kept, together exactly the limit, and the marker between them comes on
// top of that.
TEST(HtmlElementRefine, ALongDocumentIsSentAsHeadMarkerAndTail)
{
    std::string head(126'000, 'a');
    std::string middle(20'000, 'm');
    std::string tail(54'000, 'z');
    std::string sent = htmlRefineDocument(head + middle + tail);
    EXPECT_EQ(sent, head + "\n\n\u2026HTML_REFINE_TRUNCATED\u2026\n\n" + tail);
    // A document of exactly the limit is sent whole, so cutting begins one character later.
    std::string limit(180'000, 'q');
    EXPECT_EQ(htmlRefineDocument(limit), limit);
}

TEST(HtmlElementRefine, PromptAndFences)
{
    EXPECT_EQ(htmlRefinePrompt("<body><p>a</p></body>", "body > p:nth-of-type(1)", "<p>a</p>", "Make it red"),
              "\nREFINEMENT TARGET:\n- Document:\n<body><p>a</p></body>\n- Selector: body > p:nth-of-type(1)\n"
              "- Element snippet: <p>a</p>\n- Instruction: Make it red\n\n"
              "Applying the change above, please return the ENTIRE updated HTML document.\n");
    // These rules differ from stripRefineFences: an opening js fence is kept, though the closing
    // fence at the end still goes. Fences inside a pre element stay because the answer neither
    // starts nor ends with them.
    const std::pair<const char*, const char*> cases[] = {
        {"```html\n<p>x</p>\n```", "<p>x</p>"},
        {"  ```\n<p>y</p>\n```\n", "<p>y</p>"},
        {"<p>plain</p>", "<p>plain</p>"},
        {"```js\nlet a;\n```", "```js\nlet a;"},
        {"<pre>```</pre>", "<pre>```</pre>"},
    };
    for (const auto& [answer, stripped] : cases) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(stripHtmlRefineFences(answer), stripped);
    }
}

TEST_F(RefineArtifactTest, ElementRefineAnswersTheWholeDocumentAndSavesNothing)
{
    m_gateway.answer = "```html\n<body><p id=\"hero\">New</p></body>\n```";
    HtmlRefineRequest request{"<body><p id=\"hero\">Old</p></body>", "#hero", "<p id=\"hero\">Old</p>", "Say new"};
    std::string html = fakes::runAsync([&](auto) { return refineHtmlElement(m_models, request); });
    EXPECT_EQ(html, "<body><p id=\"hero\">New</p></body>");
    ASSERT_EQ(m_gateway.prompts.size(), 1u);
    EXPECT_EQ(m_gateway.prompts[0], htmlRefinePrompt(request.fullHtml, "#hero", request.outerHtml, "Say new"));
    EXPECT_EQ(m_gateway.systems[0], HTML_REFINE_SYSTEM_INSTRUCTION);
    // The new HTML exists only in the return value, so it is up to the caller to keep it.
    EXPECT_TRUE(m_storage.getAllArtifacts().value().empty());

    // Whitespace alone counts as no answer, even without fences around it.
    m_gateway.answer = "  \n ";
    try {
        fakes::runAsync([&](auto) { return refineHtmlElement(m_models, request); });
        FAIL() << "no failure";
    } catch (const CoreError& e) {
        EXPECT_STREQ(e.what(), "Empty response from AI");
    }
}

TEST_F(RefineArtifactTest, ElementRefineAsksTheChosenModelElseTheRoutedOne)
{
    m_gateway.answer = "<body>New</body>";
    HtmlRefineRequest request{"<body>Old</body>", "body", "<body>Old</body>", "Say new"};
    std::string chosen;
    // There is no break, so the last google model other than the routed one wins. Being different
    // matters: with the routed model, a choice that was passed on could not be told from the
    // default.
    for (const auto& model : m_registry.getAllModels())
        if (model.provider == "google" && model.id != m_registry.getModelForMode(gateway::AppMode::CODE_GEN).id)
            chosen = model.id;
    ASSERT_FALSE(chosen.empty());
    // A known id is passed on as it is. No id and an unknown id both leave the field empty, so an
    // outdated choice falls back to the routed model instead of failing the refine.
    for (const auto& [asked, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {chosen, chosen}, {std::nullopt, ""}, {std::string("no-such-model"), ""}}) {
        request.modelId = asked;
        fakes::runAsync([&](auto) { return refineHtmlElement(m_models, request); });
        EXPECT_EQ(m_gateway.modelIds.back(), expected) << asked.value_or("(none)");
    }
}

// Goes through the registered methods, because the call id that ties a cancel to its refine is
// part of their parameters.
TEST_F(RefineArtifactTest, AnElementRefineIsCancelledByItsCallId)
{
    core::MethodRegistry methods;
    installArtifactMethods(methods, ArtifactServices{&m_storage, &m_models, Sources::system()});
    m_gateway.holdUntilCancelled = true;
    const Json request{{"fullHtml", "<body>Old</body>"}, {"selector", "body"}, {"outerHTML", "<body>Old</body>"},
                       {"instruction", "Say new"}, {"callId", "job-1"}};
    // The refine and its cancels have to overlap on one event loop, so the test runs its own
    // context instead of using runAsync for each call.
    asio::io_context io;
    // The method names outlive the calls, which hold them by reference.
    const std::string refineMethod = "artifacts.refineHtml";
    const std::string cancelMethod = "artifacts.cancelRefine";
    // Stays empty until the refine completes, which lets the test tell a call that never finished
    // from one that failed.
    std::optional<Result<Json>> refined;
    std::vector<Json> cancels;
    // Starts the cancel on the same loop and returns without its answer, which is added to the
    // list when the call completes. It may take effect before the gateway begins to wait, a case
    // the gateway checks for.
    auto cancel = [&](std::string callId) {
        asio::co_spawn(io, methods.call(cancelMethod, Json{{"callId", callId}}),
                       [&](std::exception_ptr, Result<Json> answer) { cancels.push_back(answer.value()); });
    };
    // The page cancels an unknown id, then the running call, while the model writes.
    m_gateway.duringCall = [&] {
        cancel("job-2");
        cancel("job-1");
    };
    asio::co_spawn(io, methods.call(refineMethod, request),
                   [&](std::exception_ptr, Result<Json> answer) { refined = std::move(answer); });
    io.run();

    ASSERT_TRUE(refined);
    ASSERT_TRUE(refined->has_error());
    // The gateway's CancelledError reaches the caller as an error value with its own code, not as
    // an exception.
    EXPECT_EQ(refined->error().code, "aborted") << refined->error().message;
    ASSERT_EQ(m_gateway.signals.size(), 1u);
    ASSERT_TRUE(m_gateway.signals[0]);
    EXPECT_TRUE(m_gateway.signals[0]->cancelled());
    // The unknown id is answered with false and does not disturb the running call; the matching id
    // is answered with true.
    EXPECT_EQ(cancels, (std::vector<Json>{Json{{"cancelled", false}}, Json{{"cancelled", true}}}));

    // A finished call's id is gone; a call without an id runs as before.
    m_gateway.duringCall = [&] { cancel("job-1"); };
    m_gateway.holdUntilCancelled = false;
    m_gateway.answer = "<body>New</body>";
    // The request itself is const, so the id is removed from a copy.
    Json plain = request;
    plain.erase("callId");
    // Clears the first outcome, so the check after the second run cannot pass on an old value.
    refined.reset();
    // The first run ended because it ran out of work, which leaves the context stopped. Without
    // the restart the next run would return at once and the call would never start.
    io.restart();
    asio::co_spawn(io, methods.call(refineMethod, plain),
                   [&](std::exception_ptr, Result<Json> answer) { refined = std::move(answer); });
    io.run();
    ASSERT_TRUE(refined && refined->has_value());
    EXPECT_EQ(refined->value(), (Json{{"html", "<body>New</body>"}}));
    EXPECT_EQ(cancels.back(), (Json{{"cancelled", false}}));
}

// Excerpts are written as quoted strings with newlines and quotes escaped, so each stays on one
// line of the prompt. The code excerpt of 100 characters is cut to 80.
TEST(MarkdownRefine, PromptNamesTheBlocksRangesAndInstruction)
{
    Json selection{{"mode", "mixed"},
                   {"scope", "selection_only"},
                   {"blockSummaries",
                    Json::array({Json{{"kind", "heading"}, {"level", 2}, {"excerpt", "## Intro\n"}},
                                 Json{{"kind", "code"}, {"lang", "ts"}, {"excerpt", std::string(100, 'c')}}})},
                   {"sourceRanges", Json::array({Json{{"startOffset", 0}, {"endOffset", 9}, {"excerpt", "say \"hi\""}}})}};
    MarkdownRefinePrompt built = markdownRefinePrompt({"## Intro\nText", selection, "comment", "Tighten prose"});
    EXPECT_FALSE(built.truncated);
    EXPECT_EQ(built.prompt, "# DOCUMENT\n## Intro\nText\n\n# SELECTION (mixed)\nScope: selection_only\nBlocks:\n"
                            "- heading h2: \"## Intro\\n\"\n- code (ts): \"" + std::string(80, 'c') + "\"\n"
                            "Source ranges:\n[chars 0..9] \"say \\\"hi\\\"\"\n\n# INSTRUCTION\nTighten prose\n\n"
                            "Return the full refined Markdown document only.\n");

    // Without block summaries the heading for blocks is left out as well. In dice mode a blank
    // instruction is replaced by the built-in one, so the model is still told what to do.
    Json onlyRange{{"mode", "range"}, {"scope", "whole_document"}, {"sourceRanges", Json::array({Json{{"startOffset", 1}, {"endOffset", 2}, {"excerpt", "x"}}})}};
    std::string dice = markdownRefinePrompt({"x", onlyRange, "dice", "  "}).prompt;
    EXPECT_EQ(dice.find("Blocks:"), std::string::npos);
    EXPECT_NE(dice.find(std::string("# INSTRUCTION\n") + MARKDOWN_DICE_INSTRUCTION + "\n"), std::string::npos);

    // Of 200,000 characters the first 180,000 are kept, followed by a note. Unlike the HTML
    // refine, this one keeps no tail, and it reports the cut in the truncated flag.
    MarkdownRefinePrompt longOne = markdownRefinePrompt({std::string(200'000, 'a'), onlyRange, "comment", "x"});
    EXPECT_TRUE(longOne.truncated);
    EXPECT_NE(longOne.prompt.find("# DOCUMENT\n" + std::string(180'000, 'a') + "\n<!-- truncated for length -->\n\n\n# SELECTION"),
              std::string::npos);
}

// Unwraps only when a single fence marked markdown, md or nothing encloses the whole answer. A ts
// block is the document's own content, and two md blocks with text between them stay untouched,
// where stripRefineFences would take off the outer pair. Outer whitespace is trimmed even without
// a fence.
TEST(MarkdownRefine, UnwrapsOneFencedAnswer)
{
    const std::pair<const char*, const char*> cases[] = {
        {"```markdown\n# A\n```", "# A"},
        {"```md\n# B\n\ntext\n```", "# B\n\ntext"},
        {"```\n# C\n```", "# C"},
        {"```ts\nlet a;\n```", "```ts\nlet a;\n```"},
        {"```md\na\n```\nmid\n```md\nb\n```", "```md\na\n```\nmid\n```md\nb\n```"},
        {"  # plain  ", "# plain"},
    };
    for (const auto& [answer, unwrapped] : cases) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(unwrapMarkdownAnswer(answer), unwrapped);
    }
}

TEST_F(RefineArtifactTest, MarkdownRefineAnswersTheDocumentAndFailsOnAnEmptyOne)
{
    m_gateway.answer = "```md\n# New\n```";
    Json selection{{"mode", "block"}, {"scope", "selection_only"}, {"blockSummaries", Json::array({Json{{"kind", "heading"}, {"level", 1}, {"excerpt", "# Old"}}})}};
    MarkdownRefineRequest request{"# Old", selection, "comment", "Rename"};
    Json answer = fakes::runAsync([&](auto) { return refineMarkdown(m_models, request); });
    // The flag tells the caller whether the model saw the whole document; this short one was sent
    // in full.
    EXPECT_EQ(answer, (Json{{"refinedMarkdown", "# New"}, {"truncated", false}}));
    EXPECT_EQ(m_gateway.prompts[0], markdownRefinePrompt(request).prompt);
    EXPECT_EQ(m_gateway.systems[0], MARKDOWN_REFINE_SYSTEM_INSTRUCTION);
    m_gateway.answer = "```\n\n```";
    EXPECT_THROW(fakes::runAsync([&](auto) { return refineMarkdown(m_models, request); }), CoreError);
}

} // namespace
} // namespace zornes::artifacts
