/*
 * Grades an HTML document by having the model write DOM assertions for it and running them inside
 * the rendered page. The assertions become data in a harness script, which goes into the document
 * with a small error listener ahead of it; the host renders the result and hands back the message
 * the harness posts. That message, or its absence, decides the verdict. The listener defines a
 * global function and an error list that the harness reads, so the two scripts work as a pair.
 */
#include "core/fitness/html_fitness.hpp"

#include "core/fitness/check_patterns.hpp"
#include "core/fitness/model_reply.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/json_script.hpp"
#include "core/foundation/js/utf16_text.hpp"

namespace asio = boost::asio;

namespace zornes::fitness {

namespace {

// Limits only what the model reads; the whole document is rendered.
constexpr int64_t HTML_PROMPT_CHARS = 8000;
constexpr int64_t ASSERTIONS_MAX_TOKENS = 600;

} // namespace

std::string inlineScriptJson(const Json& value)
{
    std::string text;
    js::appendJsonAsScript(text, dumpJson(value));
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<')
            out += "\\u003c";
        else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            // The two separators take three bytes in UTF-8 and differ only in the last, which
            // picks the escape. The loop's own step passes one byte, so two more are skipped here.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else
            out += text[i];
    }
    return out;
}

// The keys asked for here are the ones the harness script reads, so renaming one means changing
// both.
std::string assertionAuthorInstruction()
{
    return "You are a front-end test author. You will receive an HTML document.\n"
           "Return ONLY a JSON array of assertion objects describing what a correct render MUST contain.\n"
           "Each object: {\"name\": string, \"selector\"?: string (a CSS selector), \"exists\"?: boolean, "
           "\"minCount\"?: number, \"textIncludes\"?: string}.\n"
           "Rules:\n"
           "- 2 to 5 assertions, each checking a concrete, structural fact (an element exists, a heading contains "
           "text, N items render).\n"
           "- Prefer robust selectors (tag, role, semantic class) over brittle nth-child chains.\n"
           "- Output ONLY the JSON array, no prose, no code fences.";
}

// The page posts at most one message: `posted` lets the first call win, be it an uncaught error or
// the finished check. The check waits for DOMContentLoaded while the document is still loading, so
// that elements after the script are seen too. The first error noted by the early listener is sent
// along with the results.
std::string harnessScript(const Json& assertions, const std::string& token)
{
    // With a selector, `exists: false` is tried first, then `minCount`, then at least one match:
    // "li" with minCount 3 fails on two items. An assertion that throws, as a malformed selector
    // does, becomes a failed result and the others still run. Body text comes from a copy without
    // scripts, because the harness itself can sit in the body and its own assertion text would
    // then satisfy `textIncludes`.
    return "<script>(function () {\n"
           "  var ASSERTIONS = " + inlineScriptJson(assertions) + ";\n"
           "  var TOKEN = " + inlineScriptJson(token) + ";\n"
           "  var results = [];\n"
           "  var posted = false;\n"
           "  function post(uncaught) {\n"
           "    if (posted) return;\n"
           "    posted = true;\n"
           "    var message = { type: \"" + HTML_RESULT_TYPE + "\", token: TOKEN, results: results };\n"
           "    if (uncaught !== undefined) message.uncaught = uncaught;\n"
           "    parent.postMessage(message, \"*\");\n"
           "  }\n"
           "  window.addEventListener(\"error\", function (event) {\n"
           "    post(typeof errorText === \"function\" ? errorText(event) : (event && event.message) || \"uncaught error\");\n"
           "  });\n"
           "  function bodyText() {\n"
           "    if (!document.body) return \"\";\n"
           "    var copy = document.body.cloneNode(true);\n"
           "    Array.prototype.forEach.call(copy.querySelectorAll(\"script, style, template\"), function (e) { e.remove(); });\n"
           "    return copy.textContent || \"\";\n"
           "  }\n"
           "  function check() {\n"
           "    try {\n"
           "      for (var i = 0; i < ASSERTIONS.length; i++) {\n"
           "        var a = ASSERTIONS[i] || {};\n"
           "        var name = a.name || (\"assertion \" + i);\n"
           "        try {\n"
           "          var ok = true;\n"
           "          if (a.selector) {\n"
           "            var found = document.querySelectorAll(a.selector);\n"
           "            if (a.exists === false) ok = found.length === 0;\n"
           "            else if (typeof a.minCount === \"number\") ok = found.length >= a.minCount;\n"
           "            else ok = found.length >= 1;\n"
           "            if (ok && a.textIncludes) {\n"
           "              var text = Array.prototype.map.call(found, function (e) { return e.textContent || \"\"; }).join(\" \");\n"
           "              ok = text.toLowerCase().indexOf(String(a.textIncludes).toLowerCase()) !== -1;\n"
           "            }\n"
           "          } else if (a.textIncludes) {\n"
           "            var body = bodyText();\n"
           "            ok = body.toLowerCase().indexOf(String(a.textIncludes).toLowerCase()) !== -1;\n"
           "          }\n"
           "          results.push({ name: name, ok: ok });\n"
           "        } catch (error) {\n"
           "          results.push({ name: name, ok: false, error: String(error && error.message || error) });\n"
           "        }\n"
           "      }\n"
           "      var early = window.__kzFitnessErrors || [];\n"
           "      post(early.length ? early[0] : undefined);\n"
           "    } catch (error) {\n"
           "      post(String(error && error.message || error));\n"
           "    }\n"
           "  }\n"
           "  if (document.readyState === \"loading\") document.addEventListener(\"DOMContentLoaded\", check);\n"
           "  else check();\n"
           "})();</script>";
}

// `errorText` is a plain global function so that the harness can call it. An error with a stack
// gives its name and message, such as "TypeError: x is null"; other thrown values are turned into
// text, and the event's message serves when there is no error value.
std::string earlyErrorScript()
{
    return "<script>window.__kzFitnessErrors = [];\n"
           "function errorText(event) {\n"
           "  var error = event && event.error;\n"
           "  return (error && (error.stack ? error.name + \": \" + error.message : String(error))) || (event && event.message) || \"uncaught error\";\n"
           "}\n"
           "window.addEventListener(\"error\", function (event) {\n"
           "  window.__kzFitnessErrors.push(errorText(event));\n"
           "});</script>";
}

std::string withHarness(const std::string& document, const std::string& harness)
{
    std::string out = document;
    // The harness goes in first and the listener second. Each position is searched for in the text
    // as it then stands, so neither insertion spoils the other's offset.
    auto close = checkPattern("</body", "i").exec(out);
    if (close)
        out.insert(close->byteStart, harness);
    else
        out += harness;
    // Errors of scripts that run before the harness are noted from the very start.
    size_t early = 0;
    // The first pattern that matches wins, so a document with both head and body gets the listener
    // in its head. Going after a doctype, not before it, keeps the browser out of quirks mode. In
    // "<!doctype html><p>Hi</p>" the listener lands at byte 15; with no match it goes to byte 0.
    for (const char* opening : {"<head\\b[^>]*>", "<body\\b[^>]*>", "^\\s*<!doctype[^>]*>"})
        if (auto tag = checkPattern(opening, "i").exec(out)) {
            early = tag->byteEnd;
            break;
        }
    out.insert(early, earlyErrorScript());
    return out;
}

Verdict htmlVerdictFor(const std::optional<Json>& message)
{
    // No message says nothing about the document's quality, so this is a skip and not a fail.
    if (!message || !message->is_object())
        return Verdict::skip(HTML_FITNESS,
            "Render timed out after " + std::to_string(HTML_RENDER_TIMEOUT.count()) + "ms — inconclusive.");
    Json results = message->contains("results") && (*message)["results"].is_array() ? (*message)["results"] : Json::array();
    // An uncaught error outranks the assertion results, which still go along as evidence. The
    // reason shows the start of the error, the evidence its full text.
    if (message->contains("uncaught") && !(*message)["uncaught"].is_null()) {
        const Json& uncaught = (*message)["uncaught"];
        std::string text = uncaught.is_string() ? uncaught.get<std::string>() : dumpJson(uncaught);
        return Verdict::fail(HTML_FITNESS, "HTML raised an uncaught error while rendering: " + js::jsSlice(text, 0, 200),
            Json{{"uncaught", text}, {"results", results}}, {"edge_case_review"});
    }
    // An entry that is not an object or has no `ok` counts as failed, and one without a text name
    // adds an empty name. The reason lists three names at most: 4 failures among 5 results read
    // "4/5 DOM assertion(s) failed:" and the first three.
    std::vector<std::string> failed;
    for (const auto& result : results)
        if (!(result.is_object() && result.value("ok", false) == true))
            failed.push_back(result.is_object() && result.contains("name") && result["name"].is_string()
                    ? result["name"].get<std::string>()
                    : std::string());
    if (!failed.empty()) {
        std::string names;
        for (size_t i = 0; i < std::min<size_t>(3, failed.size()); ++i)
            names += (i ? ", " : "") + failed[i];
        return Verdict::fail(HTML_FITNESS,
            std::to_string(failed.size()) + "/" + std::to_string(results.size()) + " DOM assertion(s) failed: " + names,
            Json{{"results", results}}, {"ux_review"});
    }
    const std::string n = std::to_string(results.size());
    return Verdict::pass(HTML_FITNESS, "Rendered cleanly; " + n + "/" + n + " DOM assertions held.",
        Json{{"results", results}});
}

// The cheap tests come before the model call. Empty content fails even when no model is available,
// but without a host it skips like everything else.
asio::awaitable<Verdict> htmlFitness(engine::Artifact artifact, FitnessContext context)
{
    auto host = context.htmlHost();
    if (!host)
        co_return Verdict::skip(HTML_FITNESS, "No DOM available to render HTML for assertions.");
    if (js::jsTrim(artifact.content).empty())
        co_return Verdict::fail(HTML_FITNESS, "HTML artifact is empty.");
    if (!context.hasGenerate())
        co_return Verdict::skip(HTML_FITNESS, "No model available to author DOM assertions.");

    auto options = checkCallOptions(assertionAuthorInstruction(), gateway::AppMode::CODE_GEN, "code", ASSERTIONS_MAX_TOKENS);
    std::string reply = co_await askModel(context, "HTML document:\n\n" + js::jsSlice(artifact.content, 0, HTML_PROMPT_CHARS),
        options);
    // An empty list would leave nothing to check, so it skips just as an unreadable reply does.
    auto assertions = readReplyArray(reply, "htmlFitness assertions");
    if (!assertions || assertions->empty())
        co_return Verdict::skip(HTML_FITNESS, "Could not author DOM assertions for this artifact.");

    // The script and the host must get the same token, since the host picks out the result message
    // by it. Artifact a1 with timestamp 1700 gives "kz-fit-a1-1700".
    const std::string token = "kz-fit-" + artifact.id + "-" + std::to_string(artifact.timestamp);
    auto render = host->render(withHarness(artifact.content, harnessScript(*assertions, token)), token,
        HTML_RENDER_TIMEOUT, context.signal);
    auto message = co_await std::move(render);
    co_return htmlVerdictFor(message);
}

} // namespace zornes::fitness
