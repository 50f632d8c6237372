/*
 * Plays a scripted tool-calling model without keeping any state between requests. The request must
 * offer tools and hold the script's marker; the rounds of tool results in its history then say
 * which turn comes next. That turn's calls, or the closing text, are wrapped in the reply format
 * the path asks for. The three script functions differ only in the marker, turns and closing text
 * they hand to the shared player.
 */
#include "fakes/tool_script.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zornes::fakes {

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool offersTools(const Json& body)
{
    return body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
}

// Built once and shared by reference. The order matters: the soak script takes the report call as
// element 0.
const std::vector<FakeToolCall>& threeCalls()
{
    static const std::vector<FakeToolCall> calls = {
        {"call-report", "document_generate",
         dumpJson(Json{{"format", "pdf"},
              {"title", "Bakery sales report"},
              {"sections", Json::array({Json{{"type", "heading"}, {"level", 1}, {"content", "Quarterly sales"}},
                                        Json{{"type", "paragraph"}, {"content", "Bread sold best in March."}}})}}
             )},
        {"call-chart", "chart_generate",
         dumpJson(Json{{"csvContent", "month,loaves\nJan,120\nFeb,95\nMar,140\n"},
              {"chartType", "bar"},
              {"xColumn", "month"},
              {"yColumn", "loaves"},
              {"title", "Loaves per month"}}
             )},
        {"call-sheet", "xlsx_generate",
         dumpJson(Json{{"headers", Json::array({"month", "loaves"})},
              {"rows", Json::array({Json::array({"Jan", "120"}), Json::array({"Feb", "95"}), Json::array({"Mar", "140"})})},
              {"sheetName", "Sales"},
              {"filename", "bakery-sales.xlsx"}}
             )},
    };
    return calls;
}

} // namespace

/// True when the message carries a tool's result, in any of the three formats.
bool isToolResult(const Json& message)
{
    if (!message.is_object())
        return false;
    const std::string role = message.value("role", "");
    if (role == "tool" || role == "function")
        return true;
    // Anthropic puts `tool_result` items in "content", Gemini puts `functionResponse` items in
    // "parts"; one such item marks the whole message. Content that is a plain string is passed
    // over.
    for (const char* key : {"content", "parts"})
        if (message.contains(key) && message[key].is_array())
            for (const Json& item : message[key])
                if (item.is_object() && (item.value("type", "") == "tool_result" || item.contains("functionResponse")))
                    return true;
    return false;
}

/// How many rounds of tool results the history holds: each run of result messages is one.
std::size_t toolTurnsIn(const Json& body)
{
    std::size_t rounds = 0;
    for (const char* key : {"contents", "messages"}) {
        if (!body.contains(key) || !body[key].is_array())
            continue;
        bool inResults = false;
        for (const Json& message : body[key]) {
            const bool result = isToolResult(message);
            // Only the first message of a run counts, since chat completions send one message per
            // call: call, result, result, call, result gives 2 rounds, not 3.
            rounds += result && !inResults ? 1 : 0;
            inResults = result;
        }
    }
    return rounds;
}

std::optional<ScriptedResponse> scriptedTurnReply(const RecordedRequest& request, const ToolTurnScript& script)
{
    const Json body = request.json();
    // The marker is looked for in the raw JSON text, so one with characters that JSON escapes,
    // such as quotes, would not match. Later rounds match as long as the history still holds the
    // prompt.
    if (!body.is_object() || !offersTools(body) || lowered(request.body).find(lowered(script.marker)) == std::string::npos)
        return std::nullopt;
    const std::size_t played = toolTurnsIn(body);
    // With two turns, 0 rounds plays turns[0], 1 plays turns[1], and 2 or more close. This also
    // keeps the index below in range.
    const bool closing = played >= script.turns.size();
    const std::string text = closing ? script.closing : std::string();
    // A named object, so that `calls` can refer to it or to the script's turn without copying.
    const std::vector<FakeToolCall> none;
    const auto& calls = closing ? none : script.turns[played];
    const FakeUsage usage{40, 60};
    const std::string& path = request.path;
    // The suffix includes the colon, so a path ending in ":streamGenerateContent" matches no
    // branch and gets nothing.
    if (path.ends_with(":generateContent"))
        return ScriptedResponse::json(200, geminiReply(text, usage, calls));
    if (path.ends_with("/chat/completions"))
        return ScriptedResponse::json(200, openAiChatReply(text, usage, calls, closing ? "stop" : "tool_calls"));
    if (path.ends_with("/messages"))
        return ScriptedResponse::json(200, anthropicReply(text, usage, calls, closing ? "end_turn" : "tool_use"));
    return std::nullopt;
}

std::optional<ScriptedResponse> scriptedToolReply(const RecordedRequest& request)
{
    // One turn holding all three calls, so a single round of results already leads to the closing
    // text.
    static const ToolTurnScript script{std::string(TOOL_SCRIPT_MARKER), {threeCalls()}, std::string(TOOL_SCRIPT_CLOSING)};
    return scriptedTurnReply(request, script);
}

std::optional<ScriptedResponse> scriptedSoakReply(const RecordedRequest& request, const std::string& pageUrl)
{
    // Built anew for each request because `pageUrl` can differ, unlike the static script above.
    const ToolTurnScript script{
        std::string(SOAK_SCRIPT_MARKER),
        {{{"soak-private", "web_fetch", dumpJson(Json{{"url", "http://10.0.0.1/"}})},
          {"soak-page", "web_fetch", dumpJson(Json{{"url", pageUrl}})}},
         {threeCalls()[0],
          {"soak-python", "code_execute_python", dumpJson(Json{{"code", "print(sum(i * i for i in range(1000)))"}})}}},
        std::string(SOAK_SCRIPT_CLOSING)};
    return scriptedTurnReply(request, script);
}

std::optional<ScriptedResponse> scriptedBenchToolReply(const RecordedRequest& request,
                                                       const std::vector<std::string>& attachedNames)
{
    Json inputs = Json::array();
    for (const std::string& name : attachedNames)
        inputs.push_back(Json{{"name", name}});
    // A five-digit row takes about 49 characters with its comma, so 100000 rows come to roughly
    // 4.9 million.
    const std::string code = "JSON.stringify(Array.from({ length: 100000 }, (_, i) => ({ row: i, text: 'a row of the answer ' + i })))";
    const ToolTurnScript script{
        std::string(BENCH_TOOL_SCRIPT_MARKER),
        {{{"bench-archive", "archive_create", dumpJson(Json{{"inputs", inputs}, {"archiveName", "bench.zip"}})},
          {"bench-javascript", "code_execute_javascript", dumpJson(Json{{"code", code}})}}},
        std::string(BENCH_TOOL_SCRIPT_CLOSING)};
    return scriptedTurnReply(request, script);
}

} // namespace zornes::fakes
