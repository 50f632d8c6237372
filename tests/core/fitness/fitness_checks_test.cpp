// The fitness checks by kind, each as a table over small fixtures: the
// structural floor, JSON with its schema subset, the tool-output signals,
// code with a scripted test author and runner, HTML with a scripted render
// host, findings against allocated sources; then grading one artifact
// (reuse of stamped verdicts, the registry skip, a raising check) and the
// aggregate's summary line.
#include "fitness_doubles.hpp"

#include "core/fitness/code_fitness.hpp"
#include "core/fitness/findings_fitness.hpp"
#include "core/fitness/fitness_aggregate.hpp"
#include "core/fitness/html_fitness.hpp"
#include "core/fitness/javascript_module_forms.hpp"
#include "core/fitness/json_fitness.hpp"
#include "core/fitness/structural_fitness.hpp"
#include "core/fitness/tool_output_fitness.hpp"
#include "fakes/run_async.hpp"

#include <gtest/gtest.h>

namespace zornes::fitness {
namespace {

using testing::ScriptedModel;
using testing::ScriptedRenderHost;
using testing::ScriptedRunner;

// The id is built before taskId is moved into the artifact; after the move the string could no
// longer be relied on to hold the name. The fixed timestamp keeps results that include it, such as
// the HTML render token, the same in each run.
engine::Artifact artifact(std::string kind, std::string content, std::string taskId = "t1")
{
    engine::Artifact a;
    a.id = "art-" + taskId;
    a.task_id = std::move(taskId);
    a.kind = std::move(kind);
    a.content = std::move(content);
    a.timestamp = 1700000000000;
    return a;
}

// The default context has no model or services set, which suits the checks that work on text
// alone. runAsync drives the coroutine to its end, so whatever the context points to needs to live
// just for this call.
Json grade(const engine::Artifact& a, const FitnessContext& context = {})
{
    return fakes::runAsync([&](auto) { return evaluateArtifactFitness(a, context); });
}

std::string reasonOrDetail(const Json& verdict)
{
    return verdict.value("reason", verdict.value("detail", ""));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// ---- Structural -------------------------------------------------------------------------

TEST(StructuralFitness, FloorScaffoldingAndFences)
{
    struct Case {
        std::string content;
        std::string status;
        std::string text;
    };
    const std::string forty(40, 'a');
    const std::vector<Case> cases = {
        {std::string(39, 'a'), "fail", "Content is suspiciously short (39 chars, floor 40)."},
        {"  " + forty + "\n", "pass", "Structural floor cleared (40 chars, balanced fences, no scaffolding)."},
        {forty + " TODO", "fail", "Leftover scaffolding detected (\\bTODO\\b); output looks incomplete."},
        {forty + " todo later", "pass", "Structural floor cleared (51 chars, balanced fences, no scaffolding)."},
        {forty + " Placeholder", "fail", "Leftover scaffolding detected (\\bplaceholder\\b); output looks incomplete."},
        {forty + " [Insert company name]", "fail",
            "Leftover scaffolding detected (\\[insert [^\\]]+\\]); output looks incomplete."},
        {forty + " Your text here.", "fail",
            "Leftover scaffolding detected (\\byour (?:content|text) here\\b); output looks incomplete."},
        {forty + "\n```js\nx\n```\n```", "fail",
            "Unbalanced code fences (an odd number of ``` markers) — a block was left open."},
        {forty + "\n```js\nx\n```", "pass", "Structural floor cleared (52 chars, balanced fences, no scaffolding)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Json verdict = grade(artifact("markdown", c.content));
        EXPECT_EQ(verdict["status"], c.status);
        EXPECT_EQ(verdict["evaluator"], "structuralFitness");
        EXPECT_EQ(reasonOrDetail(verdict), c.text);
    }
    // A render artifact takes the structural check too. The marker in the evidence is the
    // pattern's source text, backslashes included, not the word that was found.
    Json scaffold = grade(artifact("render", forty + " FIXME"));
    EXPECT_EQ(scaffold["evidence"]["marker"], "\\bFIXME\\b");
    EXPECT_EQ(scaffold["suggested_follow_ups"], Json::array({"edge_case_review"}));
}

// ---- JSON -------------------------------------------------------------------------------

TEST(JsonFitness, ParsingSchemasAndTheirErrors)
{
    struct Case {
        std::string content;
        std::optional<std::string> schema;
        std::string status;
        std::string text;
    };
    const std::string findings = "schema.json.findings.v1";
    // Errors carry a path from $ with zero-based indexes, so the second finding is $.findings[1].
    // Three empty findings lack two properties each, six errors in total: four are printed and the
    // rest become "+2 more". 7.0 has no fractional part and is described as an integer. A missing
    // or unregistered schema gives a skip, so valid JSON alone does not earn a pass.
    const std::vector<Case> cases = {
        {"{not json", findings, "fail", "Content is not valid JSON: "},
        {R"({"a":1})", std::nullopt, "skip", "JSON parses, but no schema_id declared — schema dimension skipped."},
        {R"({"a":1})", "schema.other.v9", "skip",
            "JSON parses, but schema \"schema.other.v9\" is not registered — schema dimension skipped."},
        {R"({"findings":[{"title":"A","severity":"low"},{"title":"B","severity":"urgent"}]})", findings, "fail",
            "JSON does not satisfy schema \"schema.json.findings.v1\": $.findings[1].severity: value \"urgent\" not in "
            "enum [\"low\", \"medium\", \"high\", \"critical\"]"},
        {R"([{"title":"A","severity":"low"}])", findings, "fail",
            "JSON does not satisfy schema \"schema.json.findings.v1\": $: expected object, got array"},
        {R"({"findings":[{},{},{}]})", findings, "fail",
            "JSON does not satisfy schema \"schema.json.findings.v1\": $.findings[0]: missing required property "
            "\"title\"; $.findings[0]: missing required property \"severity\"; $.findings[1]: missing required "
            "property \"title\"; $.findings[1]: missing required property \"severity\" (+2 more)"},
        {R"({"findings":[{"title":"","severity":"high","description":3}]})", findings, "fail",
            "JSON does not satisfy schema \"schema.json.findings.v1\": $.findings[0].title: string shorter than "
            "minLength 1; $.findings[0].description: expected string, got integer"},
        {R"({"findings":[{"title":"A","severity":"critical","description":"d"}]})", findings, "pass",
            "Valid JSON and matches schema \"schema.json.findings.v1\"."},
        {R"({"result":"fixed"})", "standard.schema.fix.v1", "pass",
            "Valid JSON and matches schema \"standard.schema.fix.v1\"."},
        {R"({"result":7.0})", "standard.schema.fix.v1", "fail",
            "JSON does not satisfy schema \"standard.schema.fix.v1\": $.result: expected string, got integer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        engine::Artifact a = artifact("json", c.content);
        a.schema_id = c.schema;
        Json verdict = grade(a);
        EXPECT_EQ(verdict["status"], c.status);
        EXPECT_EQ(verdict["evaluator"], "jsonFitness");
        // An expected text that ends in a colon and a blank is compared as a prefix, because what
        // follows is the JSON parser's own message, which may change with the library.
        if (c.text.ends_with(": ")) {
            EXPECT_TRUE(reasonOrDetail(verdict).starts_with(c.text)) << reasonOrDetail(verdict);
        } else {
            EXPECT_EQ(reasonOrDetail(verdict), c.text);
        }
        if (c.status == "fail") {
            EXPECT_EQ(verdict["suggested_follow_ups"], Json::array({"schema_violation"}));
        }
    }
}

// ---- Tool output ------------------------------------------------------------------------

TEST(ToolOutputFitness, ToolLoopSignalsFailBeforeTheKindsCheck)
{
    struct Case {
        std::string content;
        Json toolArtifactCount;
        std::string evaluator;
        std::string signal;
    };
    const std::string body = "A long enough report body that clears the structural floor.";
    // An error counts at the start of a line, so "ERROR:" in the middle of a sentence is passed
    // over. The false ok flag is found despite capitals and a blank before the colon, and the
    // artifacts heading tolerates case and extra blanks. That heading fails when no artifact was
    // recorded and is accepted with one. The two cases with an empty signal go on to the kind's
    // own check.
    const std::vector<Case> cases = {
        {body + "\nReached maxToolRounds (8)", 1, "toolOutputFitness", "max_tool_rounds"},
        {body + "\nERROR: file not found", 1, "toolOutputFitness", "tool_error_in_output"},
        {body + R"( {"OK" : false, "error": "x"})", 1, "toolOutputFitness", "tool_error_in_output"},
        {body + " Execution failed at step 2", 1, "toolOutputFitness", "tool_error_in_output"},
        {body + "\n###  executed artifacts:\n- chart.png", 0, "toolOutputFitness", "promised_no_artifacts"},
        {body + "\n### Executed Artifacts:\n- chart.png", 1, "structuralFitness", ""},
        {body + " (an ERROR: inline is no line start)", 1, "structuralFitness", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        engine::Artifact a = artifact("markdown", c.content);
        // toolProduced switches the tool signals on. The last expectation leaves it out, and the
        // same round-limit message is no longer looked at.
        a.mutableMetadata()["toolProduced"] = true;
        a.mutableMetadata()["toolArtifactCount"] = c.toolArtifactCount;
        Json verdict = grade(a);
        EXPECT_EQ(verdict["evaluator"], c.evaluator);
        if (!c.signal.empty()) {
            EXPECT_EQ(verdict["status"], "fail");
            EXPECT_EQ(verdict["evidence"]["signal"], c.signal);
            // A failure found this early carries the content hash as well, so it can be matched to
            // unchanged content later.
            EXPECT_EQ(verdict["_contentHash"], contentHash(a));
        }
    }
    // Not from the tool loop: the same text goes to the kind's check alone.
    EXPECT_EQ(grade(artifact("markdown", body + "\nReached maxToolRounds (8)"))["evaluator"], "structuralFitness");
}

// ---- Code -------------------------------------------------------------------------------

TEST(CodeFitness, LanguageComesFromMetadataFenceOrSigns)
{
    struct Case {
        std::string content;
        std::string declared;
        std::string language;
    };
    // Declared metadata comes first: Node makes Python-looking text javascript. Next is the fence
    // tag, where JS in capitals becomes javascript, and rust and ts pass through under their own
    // names. An untagged fence or bare text is judged by its signs; in the fourth case const and
    // let outweigh print.
    const std::vector<Case> cases = {
        {"```python\ndef f(x):\n    return x\n```", "", "python"},
        {"```JS\nconst f = (x) => x;\n```", "", "javascript"},
        {"```\ndef f(x):\n    return x\nprint(f(1))\n```", "", "python"},
        {"const a = 1; let b = 2; print(a)", "", "javascript"},
        {"def f(x):\n    return x\nprint(f(1))", "", "python"},
        {"def f(): pass", "Node", "javascript"},
        {"```rust\nfn main() {}\n```", "", "rust"},
        {"```ts\nconst f = (x: number) => x;\n```", "", "ts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        engine::Artifact a = artifact("code", c.content);
        if (!c.declared.empty())
            a.mutableMetadata()["language"] = c.declared;
        EXPECT_EQ(detectLanguage(a, extractCodeSource(a.content)), c.language);
    }
}

TEST(CodeFitness, ModuleFormsOfJavaScriptBecomeAFunctionBodyOrNameTheModuleTheyNeed)
{
    struct Case {
        const char* program;
        const char* body;
        // Empty when the program needs no static module; otherwise the module it asks for, and the
        // body is then empty.
        std::optional<std::string> imported;
    };
    // A function body cannot hold export or static import statements. Exported declarations lose
    // the keyword, a default value becomes an assignment to module.exports.default, and an export
    // list disappears, leaving the newline before it. A static import, or an export from another
    // module, is not rewritten: the body comes back empty and the module is named. A dynamic
    // import is an expression, legal inside a function, and stays. The same words inside a string
    // literal are left alone.
    const std::vector<Case> cases = {
        {"export function f() {}\n  export default class A {}\nexport let x = 1;", "function f() {}\n  class A {}\nlet x = 1;",
         std::nullopt},
        {"const y = 2;\nexport default y;\nexport { y as z };", "const y = 2;\nmodule.exports.default = y;\n", std::nullopt},
        {"const text = 'export default nothing';", "const text = 'export default nothing';", std::nullopt},
        {"import fs from 'node:fs';\nfs.readFileSync('x');", "", "node:fs"},
        {"  import { a, b } from \"./lib.js\";", "", "./lib.js"},
        {"import './side-effect.js';", "", "./side-effect.js"},
        {"export * from 'other';", "", "other"},
        {"const lib = await import('https://example.test/x.js');", "const lib = await import('https://example.test/x.js');",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        FunctionBodyForm form = asFunctionBody(c.program);
        EXPECT_EQ(form.body, c.body);
        EXPECT_EQ(form.importedModule, c.imported);
    }
    // The name runs from the marker to the end of the line, so the stack trace below it is not
    // taken in. An ordinary failure has no marker and names no module.
    EXPECT_EQ(unavailableModuleIn("Error: __KZ_UNAVAILABLE_MODULE__:fs\n    at require"), std::optional<std::string>("fs"));
    EXPECT_EQ(unavailableModuleIn("Error: sum is wrong"), std::nullopt);
}

TEST(CodeFitness, TestAuthorAndRunnerOutcomesBecomeVerdicts)
{
    const std::string code = "```python\ndef add(a, b):\n    return a + b\n```";
    using Step = ScriptedRunner::Step;
    struct Case {
        std::string name;
        bool model;
        std::string test; // "!": the call throws
        // What the runner does on successive calls: return an outcome or, where the optional is
        // empty, raise an error with the second string as its message.
        std::vector<Step> steps;
        std::string status;
        std::string text;
    };
    const CodeRunOutcome ok{true, "__KZ_FITNESS_PASS__\n", ""};
    // A pass needs both the ok flag and the marker: ok without the marker is inconclusive and
    // skips, the marker with an error fails. An error without text is reported as "assertion
    // failed". A missing sandbox or a dead worker gives a skip, so the artifact is not blamed for
    // it. When the author call fails, a smoke run is tried: if it works, its result is reported;
    // if it raises as well, the first error, quota, is the one named.
    const std::vector<Case> cases = {
        {"smoke passes", false, "", {{CodeRunOutcome{true, "", ""}, ""}}, "skip",
            "No model available to author a test; code loads without error (smoke check only, not gated)."},
        {"smoke fails", false, "", {{CodeRunOutcome{false, "", "SyntaxError: bad"}, ""}}, "fail",
            "Code fails to load: SyntaxError: bad"},
        {"no sandbox", false, "", {{std::nullopt, "bwrap missing"}}, "skip", "Execution substrate unavailable: bwrap missing"},
        {"test passes", true, "```python\nassert add(2, 3) == 5\nprint('__KZ_FITNESS_PASS__')\n```", {{ok, ""}}, "pass",
            "Generated python test passed."},
        {"marker but error", true, "assert True", {{CodeRunOutcome{false, "__KZ_FITNESS_PASS__", "exit 1"}, ""}}, "fail",
            "Generated python test failed: exit 1"},
        {"failed silently", true, "assert True", {{CodeRunOutcome{false, "", ""}, ""}}, "fail",
            "Generated python test failed: assertion failed"},
        {"no marker", true, "assert True", {{CodeRunOutcome{true, "", ""}, ""}}, "skip",
            "Test executed without error but did not emit the success sentinel — inconclusive."},
        {"run raises", true, "assert True", {{std::nullopt, "worker died"}}, "skip", "Execution substrate error: worker died"},
        {"author fails", true, "!", {{std::nullopt, "bwrap missing"}}, "skip", "Could not author or run a test: quota"},
        {"author fails, smoke runs", true, "!", {{CodeRunOutcome{true, "", ""}, ""}}, "skip",
            "No model available to author a test; code loads without error (smoke check only, not gated)."},
        {"empty test", true, "```\n```", {{std::nullopt, "bwrap missing"}}, "skip", "Evaluator threw: bwrap missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model;
        model.reply = [&](const std::string&, const engine::FitnessCallOptions&) -> std::string {
            if (c.test == "!")
                throw std::runtime_error("quota");
            return c.test;
        };
        auto generate = model.generate();
        ScriptedRunner runner;
        runner.steps = c.steps;
        FitnessContext context;
        context.generate = c.model ? &generate : nullptr;
        context.services.code = &runner;
        Json verdict = grade(artifact("code", code), context);
        EXPECT_EQ(verdict["status"], c.status);
        EXPECT_EQ(reasonOrDetail(verdict), c.text);
        // With an empty authored test the runner's error gets past the check's own handling, so
        // the verdict comes from the grader, which names the artifact's kind and not the check.
        EXPECT_EQ(verdict["evaluator"], c.name == "empty test" ? "code" : "codeFitness");
    }
}

TEST(CodeFitness, TheProgramIsTheSourceThenTheAuthoredTest)
{
    ScriptedModel model;
    model.reply = [](const std::string&, const engine::FitnessCallOptions&) {
        return std::string("```javascript\nif (add(2, 3) !== 5) throw new Error('sum');\nconsole.log('__KZ_FITNESS_PASS__');\n```");
    };
    auto generate = model.generate();
    ScriptedRunner runner;
    runner.steps = {{CodeRunOutcome{true, "__KZ_FITNESS_PASS__", ""}, ""}};
    FitnessContext context;
    context.generate = &generate;
    context.services.code = &runner;
    // code_patch takes the same check as code, and the prose around the fence is left out of the
    // program.
    Json verdict = grade(artifact("code_patch", "Here:\n```js\nfunction add(a, b) { return a + b; }\n```\nDone."), context);
    EXPECT_EQ(verdict["status"], "pass");
    EXPECT_EQ(verdict["evidence"], (Json{{"language", "javascript"}, {"output", "__KZ_FITNESS_PASS__"}}));
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].first, "javascript");
    // Source and test share one program, so the test can call add directly without an import. Both
    // arrive stripped of their fences and joined by the comment line.
    EXPECT_EQ(runner.runs[0].second,
        "function add(a, b) { return a + b; }\n\n// --- fitness test ---\n"
        "if (add(2, 3) !== 5) throw new Error('sum');\nconsole.log('__KZ_FITNESS_PASS__');\n");
    ASSERT_EQ(model.prompts.size(), 1u);
    EXPECT_EQ(model.prompts[0], "Code under test (javascript):\n\nfunction add(a, b) { return a + b; }");
    const auto& options = model.options[0];
    EXPECT_EQ(options.mode, gateway::AppMode::CODE_GEN);
    EXPECT_EQ(options.purpose, "code");
    EXPECT_EQ(options.maxOutputTokens, 1024);
    EXPECT_EQ(options.temperature, 0);
    EXPECT_TRUE(options.systemInstruction->starts_with("You are a test author. You will receive JavaScript code under test.\n"));
}

TEST(CodeFitness, CodeWithoutARuntimeHereIsNotGated)
{
    ScriptedRunner runner;
    FitnessContext context;
    context.services.code = &runner;
    Json verdict = grade(artifact("code", "```rust\nfn main() { println!(\"hi\"); }\n```"), context);
    // The language is known but is not run here, so the verdict is a skip, and the empty run list
    // shows that the runner was not even tried.
    EXPECT_EQ(verdict["status"], "skip");
    EXPECT_TRUE(runner.runs.empty());
    EXPECT_EQ(grade(artifact("code", "```python\n\n```"), context)["reason"], "Artifact has no runnable code.");
}

// ---- HTML -------------------------------------------------------------------------------

TEST(HtmlFitness, AssertionsRenderAndTheirResults)
{
    // The closing body tag is in capitals while the opening one is not, so a case-sensitive search
    // for the insertion point would miss it.
    const std::string page = "<html><body><h1>Bridges</h1><ul><li>a</li><li>b</li></ul></BODY></html>";
    struct Case {
        std::string name;
        std::string reply;
        // The message the rendered page sends back; empty means that none came before the time
        // limit.
        std::optional<Json> message;
        std::string status;
        std::string text;
    };
    const std::string assertions = R"([{"name":"heading","selector":"h1","textIncludes":"bridges"},{"selector":"li","minCount":2}])";
    // The second assertion has no name of its own and is reported by its zero-based position,
    // "assertion 1".
    const Json held = Json::array({Json{{"name", "heading"}, {"ok", true}}, Json{{"name", "assertion 1"}, {"ok", true}}});
    const Json broke = Json::array({Json{{"name", "heading"}, {"ok", false}}, Json{{"name", "assertion 1"}, {"ok", true}}});
    // An uncaught error fails the page even though its result list is empty. Failed assertions are
    // counted against the total, 1/2, and named. A render that never answers and a reply without
    // usable assertions give a skip, since neither says anything about the page. The fenced reply
    // shows that the array is found inside other text.
    const std::vector<Case> cases = {
        {"held", assertions, Json{{"results", held}}, "pass", "Rendered cleanly; 2/2 DOM assertions held."},
        {"failed", "```json\n" + assertions + "\n```", Json{{"results", broke}}, "fail", "1/2 DOM assertion(s) failed: heading"},
        {"uncaught", assertions, Json{{"results", Json::array()}, {"uncaught", "ReferenceError: x is not defined"}}, "fail",
            "HTML raised an uncaught error while rendering: ReferenceError: x is not defined"},
        {"timed out", assertions, std::nullopt, "skip", "Render timed out after 8000ms — inconclusive."},
        {"no array", "I cannot.", Json::object(), "skip", "Could not author DOM assertions for this artifact."},
        {"empty array", "[]", Json::object(), "skip", "Could not author DOM assertions for this artifact."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model;
        model.reply = [&](const std::string&, const engine::FitnessCallOptions&) { return c.reply; };
        auto generate = model.generate();
        auto host = std::make_shared<ScriptedRenderHost>();
        host->message = c.message;
        FitnessContext context;
        context.generate = &generate;
        context.services.html = [host] { return host; };
        Json verdict = grade(artifact("html", page), context);
        EXPECT_EQ(verdict["status"], c.status);
        EXPECT_EQ(reasonOrDetail(verdict), c.text);
        if (c.name == "held") {
            ASSERT_EQ(host->renders.size(), 1u);
            const auto& [document, token] = host->renders[0];
            // The token joins a prefix with the artifact's id and timestamp. The same token is
            // embedded in the document, which ties a result message to its render.
            EXPECT_EQ(token, "kz-fit-art-t1-1700000000000");
            // The error listener opens the body; the harness sits just before the first closing body tag, whatever its case.
            EXPECT_TRUE(document.starts_with("<html><body>" + earlyErrorScript() + "<h1>Bridges</h1>"));
            EXPECT_NE(document.find("<li>b</li></ul><script>(function () {"), std::string::npos);
            EXPECT_TRUE(document.ends_with("</script></BODY></html>"));
            EXPECT_TRUE(contains(document, "\"kz-fit-art-t1-1700000000000\""));
            EXPECT_TRUE(contains(document, "KZ_FITNESS_RESULT"));
            EXPECT_EQ(model.prompts[0], "HTML document:\n\n" + page);
            EXPECT_EQ(model.options[0].maxOutputTokens, 600);
        }
    }
}

TEST(HtmlFitness, EarlyExitsAndAHostileDocumentCannotCloseTheHarness)
{
    ScriptedModel model;
    // The expected text holds a closing script tag. Put into the harness unchanged, it would end
    // that script element, because an HTML parser looks for the tag without regard to JavaScript
    // strings.
    model.reply = [](const std::string&, const engine::FitnessCallOptions&) {
        return std::string(R"([{"name":"x","selector":"p","textIncludes":"</script><script>alert(1)</script>"}])");
    };
    auto generate = model.generate();
    FitnessContext none;
    none.generate = &generate;
    // A model is at hand here but no render host, so the reason names the host.
    EXPECT_EQ(grade(artifact("html", "<p>x</p>"), none)["reason"], "No DOM available to render HTML for assertions.");
    auto host = std::make_shared<ScriptedRenderHost>();
    FitnessContext context;
    context.services.html = [host] { return host; };
    // This context has a host but no model yet, and a blank page is still reported as empty:
    // emptiness is tested before the model.
    EXPECT_EQ(grade(artifact("html", "  \n"), context)["reason"], "HTML artifact is empty.");
    EXPECT_EQ(grade(artifact("html", "<p>x</p>"), context)["reason"], "No model available to author DOM assertions.");
    context.generate = &generate;
    grade(artifact("html", "<p>x</p>"), context);
    ASSERT_EQ(host->renders.size(), 1u);
    // No closing body tag: appended; the assertion's text cannot end the script early.
    const std::string& document = host->renders[0].first;
    EXPECT_TRUE(document.starts_with(earlyErrorScript() + "<p>x</p><script>"));
    EXPECT_EQ(document.find("</script><script>alert"), std::string::npos);
}

// ---- Findings ---------------------------------------------------------------------------

engine::Blackboard sourcesFor(const std::string& taskId)
{
    Json sources = Json::array({
        Json{{"label", "S1"}, {"url", "https://a.example/"}, {"authority", 0.9},
            {"excerpt", "The Golden Gate Bridge opened in 1937 in San Francisco. Its main span is 1280 metres long. "
                        "It is painted international orange."}},
        Json{{"label", "S2"}, {"url", "https://b.example/"}, {"authority", 0.6},
            {"excerpt", "The Brooklyn Bridge crosses the East River in New York. It opened in 1883."}},
        Json{{"label", "S3"}, {"url", "https://c.example/"}, {"authority", 0.5}, {"excerpt", ""}},
    });
    engine::Blackboard blackboard;
    engine::Artifact entry = artifact("json", sources.dump(), taskId);
    blackboard.set("forage:alloc:" + taskId, entry);
    return blackboard;
}

TEST(FindingsFitness, ClaimsAreCheckedAgainstTheAllocatedSources)
{
    struct Case {
        std::string name;
        Json claims;
        std::string status;
        std::string text;
        std::string followUp;
    };
    // The 75% is the mean authority of the two cited sources, (0.9 + 0.6) / 2. "[S1]" and "s2"
    // both resolve, so brackets and case don't matter. In the second case the words are supported,
    // 2/2, yet a label outside the list earns nothing: the score drops to 0% and a security review
    // is asked for. In the third, one factual claim lacks a citation; the claim marked as not
    // factual is not counted as uncited, though it does stand in the 0/2.
    const std::vector<Case> cases = {
        {"supported and cited",
            Json::array({Json{{"text", "The Golden Gate Bridge opened in 1937 in San Francisco."}, {"citation", "[S1]"}},
                Json{{"text", "The Brooklyn Bridge opened in 1883 over the East River."}, {"citation", "s2"}}}),
            "pass", "evidence-verified 75% — 2/2 claims supported across 3 sources", ""},
        {"invented citations",
            Json::array({Json{{"text", "The Golden Gate Bridge opened in 1937 in San Francisco."}, {"citation", "S9"}},
                Json{{"text", "The Brooklyn Bridge opened in 1883."}, {"citation", "[S9]"}}}),
            "fail", "evidence-verified support 0% below 50%; 2 hallucinated citation(s); 2/2 claims supported",
            "security_review"},
        {"uncited and unsupported",
            Json::array({Json{{"text", "Suspension bridges were invented on Mars."}},
                Json{{"text", "Bridges are beautiful."}, {"factual", false}}}),
            "fail", "evidence-verified support 0% below 50%; 1 uncited factual claim(s); 0/2 claims supported",
            "edge_case_review"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedModel model;
        model.reply = [&](const std::string&, const engine::FitnessCallOptions&) { return "Claims:\n" + c.claims.dump(); };
        auto generate = model.generate();
        engine::Blackboard blackboard = sourcesFor("t1");
        FitnessContext context;
        context.blackboard = &blackboard;
        context.generate = &generate;
        Json verdict = grade(artifact("findings", "Findings about bridges [S1]."), context);
        EXPECT_EQ(verdict["status"], c.status);
        EXPECT_EQ(reasonOrDetail(verdict), c.text);
        EXPECT_EQ(verdict["evidence"]["label"], "evidence-verified");
        EXPECT_EQ(verdict["evidence"]["sources"], 3);
        if (!c.followUp.empty()) {
            EXPECT_EQ(verdict["suggested_follow_ups"], Json::array({c.followUp}));
        }
        EXPECT_EQ(model.options[0].mode, gateway::AppMode::ARCHITECT);
        EXPECT_EQ(model.options[0].maxOutputTokens, 1500);
    }
}

TEST(FindingsFitness, SkipsWithoutSourcesModelOrClaims)
{
    ScriptedModel model;
    model.reply = [](const std::string&, const engine::FitnessCallOptions&) { return std::string("no claims here"); };
    auto generate = model.generate();
    engine::Blackboard empty;
    engine::Blackboard sources = sourcesFor("t1");
    FitnessContext context;
    context.blackboard = &empty;
    context.generate = &generate;
    // This first call has neither text nor sources, and the blank text is what gets reported. The
    // following calls supply text and then sources; the model is taken away last, so its absence
    // is reported with sources present.
    EXPECT_EQ(grade(artifact("findings", " "), context)["reason"], "Findings artifact is empty.");
    EXPECT_EQ(grade(artifact("findings", "x"), context)["reason"],
        "No web sources were allocated to this task; findings cannot be evidence-verified.");
    context.blackboard = &sources;
    EXPECT_EQ(grade(artifact("findings", "x"), context)["reason"], "No verifiable factual claims could be extracted.");
    context.generate = nullptr;
    EXPECT_EQ(grade(artifact("findings", "x"), context)["reason"], "No model available to extract claims for verification.");
}

TEST(FindingsFitness, EmbeddingsDecideWhereTheyExistAndTheirFailureFallsBackToWords)
{
    // A passage takes two sentences, and the third is left on its own. The double blank between
    // the first two is reduced to one.
    const std::vector<std::string> sentences = {"The Golden Gate Bridge opened in 1937 in San Francisco. Its main span is 1280 metres long.",
        "It is painted international orange."};
    EXPECT_EQ(passagesOf("The Golden Gate Bridge opened in 1937 in San Francisco.  Its main span is 1280 metres long. "
                         "It is painted international orange."),
        sentences);
    EXPECT_TRUE(passagesOf("  ").empty());

    // A vector per text, identical for the claim and the first passage: supported by cosine alone.
    std::vector<std::string> embedded;
    EmbedTexts embed = [&](std::vector<std::string> texts, std::chrono::milliseconds wait, CancelSignal)
        -> boost::asio::awaitable<std::vector<std::optional<std::vector<double>>>> {
        EXPECT_EQ(wait.count(), 20000);
        embedded = texts;
        std::vector<std::optional<std::vector<double>>> out;
        // Index 0 is the claim and index 1 the first passage: equal vectors, cosine 1. The second
        // passage is orthogonal to both, cosine 0.
        for (size_t i = 0; i < texts.size(); ++i)
            out.push_back(i <= 1 ? std::vector<double>{1, 0} : std::vector<double>{0, 1});
        co_return out;
    };
    // The claim shares no word with the excerpt, so its support can come from the vectors and not
    // from word overlap.
    std::vector<Claim> claims = {Claim{"Zebra quantum", std::string("S1"), true}};
    std::vector<EvidenceSource> sources = {EvidenceSource{"S1", "", 0.8, "Alpha beta. Gamma delta. Eps zeta."}};
    auto report = fakes::runAsync([&](auto) { return verifyClaims(claims, sources, embed, nullptr); });
    EXPECT_EQ(embedded, (std::vector<std::string>{"Zebra quantum", "Alpha beta. Gamma delta.", "Eps zeta."}));
    EXPECT_TRUE(report.verifications[0].supported);
    // One supported claim scores the authority of the source it cites.
    EXPECT_DOUBLE_EQ(report.score, 0.8);

    EmbedTexts failing = [](std::vector<std::string>, std::chrono::milliseconds, CancelSignal)
        -> boost::asio::awaitable<std::vector<std::optional<std::vector<double>>>> {
        throw std::runtime_error("embedding engine not ready");
        // Not reached, but a co_return is what makes this lambda a coroutine. Without it the throw
        // would happen at the call and not at the await.
        co_return std::vector<std::optional<std::vector<double>>>{};
    };
    auto lexical = fakes::runAsync([&](auto) { return verifyClaims(claims, sources, failing, nullptr); });
    // The embedding error is not passed on: words are compared instead, none match, and the claim
    // earns nothing.
    EXPECT_FALSE(lexical.verifications[0].supported);
    EXPECT_EQ(lexical.score, 0);
}

// ---- Grading and the aggregate ----------------------------------------------------------

TEST(ArtifactFitness, StampedVerdictsOfUnchangedContentAreReused)
{
    ScriptedModel model;
    model.reply = [](const std::string&, const engine::FitnessCallOptions&) { return std::string("print('__KZ_FITNESS_PASS__')"); };
    auto generate = model.generate();
    ScriptedRunner runner;
    // Four scripted runs: one for the first grading and one for each of the three edits. The
    // repeated grading in between needs none.
    runner.steps.assign(4, {CodeRunOutcome{true, "__KZ_FITNESS_PASS__", ""}, ""});
    FitnessContext context;
    context.generate = &generate;
    context.services.code = &runner;
    context.reuseStampedVerdicts = true;

    engine::Artifact a = artifact("code", "def f():\n    return 1\n");
    Json first = grade(a, context);
    ASSERT_EQ(first["status"], "pass");
    EXPECT_EQ(model.prompts.size(), 1u);
    // The stamp is the earlier verdict, kept under "fitness" with its content hash inside, which
    // lets the grader tell whether the artifact has changed since.
    a.mutableMetadata()["fitness"] = first;
    // The id is no part of the hash, so the verdict is reused without a new prompt, but its
    // artifact_id is brought up to date.
    a.id = "art-renamed";
    Json again = grade(a, context);
    EXPECT_EQ(model.prompts.size(), 1u);
    EXPECT_EQ(again["artifact_id"], "art-renamed");
    EXPECT_EQ(again["detail"], first["detail"]);

    struct Edit {
        std::string name;
        std::function<void(engine::Artifact&)> apply;
    };
    // Content, kind and task id each enter the hash, so changing one of them is enough to make the
    // stamp stale.
    const std::vector<Edit> edits = {
        {"content", [](engine::Artifact& x) { x.content += "# more\n"; }},
        {"kind", [](engine::Artifact& x) { x.kind = "code_patch"; }},
        {"task", [](engine::Artifact& x) { x.task_id = "t2"; }},
    };
    size_t calls = 1;
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        // Starting from the stamped artifact each time keeps the edits apart, so a new prompt can
        // be traced to a single change.
        engine::Artifact edited = a;
        edit.apply(edited);
        grade(edited, context);
        EXPECT_EQ(model.prompts.size(), ++calls);
    }
}

TEST(ArtifactFitness, ContentHashRegistrySkipAndARaisingCheck)
{
    engine::Artifact tiny = artifact("a", "", "");
    // The part after the colon is a length: kind, content and task id plus two, here 1 + 0 + 0 + 2
    // = 3. For the emoji below it is 8 + 2 + 2 + 2 = 14, so a character beyond the basic plane
    // counts as two units, as in UTF-16.
    EXPECT_EQ(contentHash(tiny), "193482630:3");
    engine::Artifact wide = artifact("markdown", "😀");
    EXPECT_TRUE(contentHash(wide).ends_with(":14"));
    // These two emoji share their first UTF-16 unit and have equal length, so the hashes can
    // differ only if the second unit is taken in.
    EXPECT_NE(contentHash(wide), contentHash(artifact("markdown", "😁")));

    Json unknown = grade(artifact("pdf", "bytes"));
    // The full dump fixes the key order and shows that this skip carries no content hash, unlike
    // the verdict of the raising check below.
    EXPECT_EQ(unknown.dump(), R"({"status":"skip","evaluator":"registry","reason":"No fitness evaluator registered for kind \"pdf\".","artifact_id":"art-t1","task_id":"t1","kind":"pdf"})");

    ScriptedModel model;
    model.reply = [](const std::string&, const engine::FitnessCallOptions&) -> std::string { throw std::runtime_error("provider down"); };
    auto generate = model.generate();
    auto host = std::make_shared<ScriptedRenderHost>();
    FitnessContext context;
    context.generate = &generate;
    context.services.html = [host] { return host; };
    Json thrown = grade(artifact("html", "<p>x</p>"), context);
    EXPECT_EQ(thrown["status"], "skip");
    // A check that raises is named by the artifact's kind and not by its evaluator name. The
    // result is a skip, so an outage of the model provider does not fail the artifact.
    EXPECT_EQ(thrown["evaluator"], "html");
    EXPECT_EQ(thrown["reason"], "Evaluator threw: provider down");
    EXPECT_TRUE(thrown.contains("_contentHash"));
}

TEST(AggregateFitness, SummaryLineCountsRateAndTheFirstProblem)
{
    const std::string prose = "A paragraph long enough to clear the structural floor of forty.";
    engine::Artifact p1 = artifact("markdown", prose, "a");
    engine::Artifact f1 = artifact("markdown", "too short", "b");
    engine::Artifact s1 = artifact("json", "{}", "c");
    // This shares its task id with p1 and competes with it for one byTask entry; the longer text
    // makes the two verdicts distinguishable.
    engine::Artifact p1Again = artifact("markdown", prose + " Again.", "a");
    auto summary = fakes::runAsync([&](auto) { return aggregateFitness({p1, f1, s1, p1Again}, FitnessContext{}); });
    EXPECT_EQ(summary.pass, 2);
    EXPECT_EQ(summary.fail, 1);
    EXPECT_EQ(summary.skip, 1);
    EXPECT_FALSE(summary.passesVerification);
    ASSERT_TRUE(summary.verifiedOutputRate);
    EXPECT_NEAR(*summary.verifiedOutputRate, 2.0 / 3, 1e-9);
    // The 67% is 2 passes out of 3, with the skip left out. The example puts the kind in front of
    // structuralFitness, but not in front of jsonFitness further down, where the name already
    // begins with it.
    EXPECT_EQ(summary.line, "Fitness: 2 pass · 1 fail · 1 skip (67% verified) — e.g. markdown structuralFitness: Content "
                            "is suspiciously short (9 chars, floor 40).");
    ASSERT_EQ(summary.verdicts.size(), 4u);
    EXPECT_EQ(summary.verdicts[1]["task_id"], "b");
    // Four verdicts but three tasks: the later verdict for task a replaces the earlier one and
    // keeps its place at the front.
    ASSERT_EQ(summary.byTask.size(), 3u);
    EXPECT_EQ(summary.byTask[0].first, "a");
    EXPECT_EQ(summary.byTask[0].second["artifact_id"], p1Again.id);
    // Both artifacts of task a have the id art-a, so it is the length that proves which verdict
    // stayed: 63 characters plus the 7 of " Again.".
    EXPECT_EQ(summary.byTask[0].second["evidence"]["length"], 70);

    auto skips = fakes::runAsync([&](auto) { return aggregateFitness({s1}, FitnessContext{}); });
    // With skips alone nothing failed, so verification passes, but there is nothing to form a rate
    // from: the optional is empty and the line drops its percentage.
    EXPECT_TRUE(skips.passesVerification);
    EXPECT_FALSE(skips.verifiedOutputRate);
    EXPECT_EQ(skips.line, "Fitness: 0 pass · 0 fail · 1 skip — e.g. jsonFitness: JSON parses, but no schema_id declared — "
                          "schema dimension skipped.");
    // The score has to be a number even where the rate is absent, and it takes the neutral 0.5.
    // With passes and failures present it equals the rate, 2/3.
    EXPECT_EQ(populationScore(skips.verdicts), 0.5);
    EXPECT_NEAR(populationScore(summary.verdicts), 2.0 / 3, 1e-9);
}

} // namespace
} // namespace zornes::fitness
