/*
 * Takes an artifact through stages that can each end the check: extracting the code, naming its
 * language, obtaining a test from the model and running code and test as one program. Without a
 * usable test it falls back to running the code alone. Missing runtimes and failed model calls
 * lead to a skip, while a program that ran without success leads to a fail. A pass needs both a
 * successful run and the marker in the output.
 */
#include "core/fitness/code_fitness.hpp"

#include "core/fitness/check_patterns.hpp"
#include "core/fitness/model_reply.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <exception>

namespace asio = boost::asio;

namespace zornes::fitness {

namespace {

constexpr int64_t CODE_PROMPT_CHARS = 8000;
constexpr int64_t TEST_MAX_TOKENS = 1024;

size_t countMatches(const char* source, const char* flags, const std::string& text)
{
    return checkPattern(source, flags).matchAll(text).size();
}

// Whatever is not "python" reads as JavaScript, so callers must have ruled out other languages.
std::string displayName(const std::string& language)
{
    return language == "python" ? "Python" : "JavaScript";
}

/// Why the smoke run is made, which decides what a failing runtime means.
enum class SmokeCause { NoModel, TestCallFailed, EmptyTest };

std::string cut(const std::string& text, int64_t units)
{
    return js::jsSlice(text, 0, units);
}

// A missing runtime is reported by an exception, so callers handle it in the same catch as a run
// that breaks. `context` is held by reference and must outlive the awaited run.
asio::awaitable<CodeRunOutcome> runCode(const FitnessContext& context, std::string language, std::string program)
{
    if (!context.services.code)
        throw std::runtime_error("no code runtime is installed");
    auto run = context.services.code->run(std::move(language), std::move(program), context.signal);
    co_return co_await std::move(run);
}

// Ends in a skip or a fail, never a pass: code that loads has not been shown to behave correctly.
// `callError` is read only for `TestCallFailed`.
asio::awaitable<Verdict> smokeCheck(const FitnessContext& context, std::string language, std::string code,
    SmokeCause cause, std::string callError)
{
    std::optional<CodeRunOutcome> outcome;
    std::string substrateError;
    try {
        outcome = co_await runCode(context, language, code);
    } catch (const std::exception& e) {
        // After an empty test the runtime's exception goes on to the caller of the check; for the
        // other causes it becomes a skip below.
        if (cause == SmokeCause::EmptyTest)
            throw;
        substrateError = e.what();
    }
    if (!outcome) {
        if (cause == SmokeCause::NoModel)
            co_return Verdict::skip(CODE_FITNESS, "Execution substrate unavailable: " + substrateError);
        co_return Verdict::skip(CODE_FITNESS, "Could not author or run a test: " + callError);
    }
    if (outcome->success)
        co_return Verdict::skip(CODE_FITNESS,
            "No model available to author a test; code loads without error (smoke check only, not gated).");
    // The reason carries at most 300 units of the error and the evidence up to 500, which keeps
    // verdicts small when a program prints a long trace.
    co_return Verdict::fail(CODE_FITNESS,
        "Code fails to load: " + (outcome->error.empty() ? std::string("unknown error") : cut(outcome->error, 300)),
        Json{{"language", language}, {"error", cut(outcome->error, 500)}});
}

} // namespace

CodeSource extractCodeSource(const std::string& content)
{
    // The body match is lazy, so it stops at the next closing fence and later blocks are ignored.
    // `groups[0]` is the language word and `groups[1]` the body: a block opened with "Py" around
    // "x = 1" gives the code "x = 1" and the language "py".
    auto match = checkPattern(R"(```([A-Za-z0-9_+#.-]*)[^\S\n]*\n([\s\S]*?)```)").exec(content);
    if (match && match->groups.at(1))
        return CodeSource{js::jsTrim(*match->groups[1]), js::lowerForMatching(match->groups[0].value_or(""))};
    return CodeSource{js::jsTrim(content), {}};
}

// A language declared in the artifact's metadata wins over the fence word, and the text is
// examined only when both are empty. The named forms are matched as whole words, so "node" is
// found but "nodes" is not.
std::string detectLanguage(const engine::Artifact& artifact, const CodeSource& source)
{
    const Json& declared = artifact.meta("language");
    std::string named = declared.is_string() && !declared.get<std::string>().empty()
        ? js::lowerForMatching(declared.get<std::string>())
        : source.fenceLanguage;
    if (checkPattern(R"(\b(?:py|python)\b)").test(named))
        return "python";
    // Typed code would fail as JavaScript for its types, not for its behaviour.
    if (checkPattern(R"(\b(?:ts|typescript)\b)").test(named))
        return named;
    if (checkPattern(R"(\b(?:js|javascript|node)\b)").test(named))
        return "javascript";
    // A name that is not recognised, such as "rust", is returned as it stands, and `codeFitness`
    // then skips the artifact instead of guessing a runtime.
    if (!named.empty())
        return named;
    const std::string& text = artifact.content;
    // Counts typical constructs of each language over the whole content. One "def f(" and one
    // "print(" against one "let" is 2 to 1, so Python; a tie, also 0 to 0, gives JavaScript.
    size_t python = countMatches(R"(\bdef\s+\w+\s*\()", "g", text) + countMatches(R"(^import\s+\w+)", "gm", text) +
        countMatches(R"(\bprint\s*\()", "g", text);
    size_t javascript = countMatches(R"(\b(?:function|const|let|var)\b)", "g", text) +
        countMatches(R"(\w\s*=>\s*[\w({])", "g", text) + countMatches(R"(\bconsole\.log\b)", "g", text);
    return python > javascript ? "python" : "javascript";
}

// The rules mirror how `codeFitness` builds and judges the program: the test is appended to the
// code, so it must not define that code again, and the marker has to be printed for a pass.
std::string testAuthorInstruction(const std::string& language)
{
    const bool python = language == "python";
    const std::string rule = python
        ? std::string("Use only the Python standard library and assert statements; on success print exactly ") +
            FITNESS_PASS_MARKER + " and nothing else; do not redefine the code under test, it is already defined above the test."
        : std::string("Use only JavaScript built-ins and throw an Error when a condition fails; on success call console.log(\"") +
            FITNESS_PASS_MARKER + "\"); do not redeclare the code under test, it is already in scope above the test.";
    return "You are a test author. You will receive " + displayName(language) + " code under test.\n"
        "Write a SHORT, self-contained test that verifies the code's core observable behavior.\n"
        "HARD RULES:\n"
        "- Assertions only. No network, no file I/O, no external packages, no input().\n"
        "- " + rule + "\n"
        "- Output ONLY the test code, no prose, no fences. It will be concatenated directly after the code under test.\n"
        "- If the code's purpose is ambiguous, test the single most obvious invariant (a function returns the "
        "documented shape, a known input yields a known output).";
}

// Artifact and context are taken by value, so the coroutine owns them across its suspensions.
asio::awaitable<Verdict> codeFitness(engine::Artifact artifact, FitnessContext context)
{
    const CodeSource source = extractCodeSource(artifact.content);
    if (source.code.empty())
        co_return Verdict::fail(CODE_FITNESS, "Artifact has no runnable code.");
    const std::string language = detectLanguage(artifact, source);
    // From here on the language is one of two values, which the instruction and the comment line
    // in the program rely on.
    if (language != "python" && language != "javascript")
        co_return Verdict::skip(CODE_FITNESS,
            "No runtime for " + language + " code here (Python and JavaScript run); not gated.");
    if (!context.hasGenerate())
        co_return co_await smokeCheck(context, language, source.code, SmokeCause::NoModel, {});

    std::string test;
    // Keeps the error until the handler has ended, because C++ does not allow `co_await` inside a
    // catch block.
    std::optional<std::string> callError;
    try {
        auto options = checkCallOptions(testAuthorInstruction(language), gateway::AppMode::CODE_GEN, "code", TEST_MAX_TOKENS);
        // Only the prompt is shortened; the program run later contains the whole code.
        test = co_await askModel(context,
            "Code under test (" + language + "):\n\n" + js::jsSlice(source.code, 0, CODE_PROMPT_CHARS), options);
    } catch (const std::exception& e) {
        callError = e.what();
    }
    if (callError)
        co_return co_await smokeCheck(context, language, source.code, SmokeCause::TestCallFailed, *callError);
    // A reply may carry fences despite the instruction, and they would be syntax errors in the
    // joined program.
    test = js::jsTrim(stripFenceMarkers(test));
    if (test.empty())
        co_return co_await smokeCheck(context, language, source.code, SmokeCause::EmptyTest, {});

    // The code comes first so that the test can use its definitions. The separator is written in
    // the comment syntax of the language, or it would break the program.
    const std::string program = source.code + "\n\n" +
        (language == "python" ? "# --- fitness test ---" : "// --- fitness test ---") + "\n" + test + "\n";
    std::optional<CodeRunOutcome> outcome;
    std::string substrateError;
    try {
        outcome = co_await runCode(context, language, program);
    } catch (const std::exception& e) {
        substrateError = e.what();
    }
    if (!outcome)
        co_return Verdict::skip(CODE_FITNESS, "Execution substrate error: " + substrateError);
    // The marker is accepted from either stream. It does not suffice alone: a program that prints
    // it and then ends with an error still fails.
    const std::string seen = outcome->output + "\n" + outcome->error;
    if (outcome->success && seen.find(FITNESS_PASS_MARKER) != std::string::npos)
        co_return Verdict::pass(CODE_FITNESS, "Generated " + language + " test passed.",
            Json{{"language", language}, {"output", cut(outcome->output, 500)}});
    // Code that exits early or a test that never reports can end without error, so success without
    // the marker proves nothing.
    if (outcome->success)
        co_return Verdict::skip(CODE_FITNESS,
            "Test executed without error but did not emit the success sentinel — inconclusive.");
    // An outcome exists here, so the program itself failed and not the runtime call. Unlike a
    // failed smoke run, this verdict also carries a review tag.
    co_return Verdict::fail(CODE_FITNESS,
        "Generated " + language + " test failed: " +
            (outcome->error.empty() ? std::string("assertion failed") : cut(outcome->error, 300)),
        Json{{"language", language}, {"error", cut(outcome->error, 500)}, {"output", cut(outcome->output, 300)}},
        {"edge_case_review"});
}

} // namespace zornes::fitness
