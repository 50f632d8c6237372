#include "core/artifacts/markdown_refine.hpp"

#include "core/artifacts/refine_model_call.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/result.hpp"

namespace zornes::artifacts {
namespace {

constexpr int64_t DOCUMENT_LIMIT = 180'000;

std::string jsonQuoted(std::string_view text)
{
    return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string textField(const Json& object, const char* name)
{
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

const char* const MARKDOWN_REFINE_SYSTEM_INSTRUCTION =
    "You are an expert technical writer and Markdown editor.\n\n"
    "Output ONLY a complete, valid GitHub-Flavored Markdown document.\n"
    "Do NOT wrap the output in markdown code fences.\n"
    "Do NOT add any preamble or explanation \u2014 the first character of your response must be the first character "
    "of the refined document.\n"
    "Preserve the document's overall structure (front-matter, headings hierarchy, link references, footnotes, tables, "
    "code blocks, images) unless the user's instruction explicitly asks to change them.\n"
    "Preserve the author's voice, tone, and formatting conventions OUTSIDE the user's selection.\n"
    "Inside the selection: apply the user's instruction faithfully, and update any cross-references / TOC entries / "
    "link refs that the change implies.\n"
    "Do not introduce new external link URLs unless the user instruction requires it.";

const char* const MARKDOWN_DICE_INSTRUCTION =
    "Surprise me. Improve this section however you see fit while keeping the document's voice and intent intact. "
    "Avoid drastic structural changes unless they obviously help readability.";

MarkdownRefinePrompt markdownRefinePrompt(const MarkdownRefineRequest& request)
{
    MarkdownRefinePrompt out;
    std::string document = request.fullMarkdown;
    if (js::jsLength(document) > DOCUMENT_LIMIT) {
        document = js::jsSlice(document, 0, DOCUMENT_LIMIT) + "\n<!-- truncated for length -->\n";
        out.truncated = true;
    }
    const Json& selection = request.selection;
    std::string text = "# DOCUMENT\n" + document + "\n\n# SELECTION (" + textField(selection, "mode") + ")\n";
    text += "Scope: " + textField(selection, "scope") + "\n";
    auto blocks = selection.find("blockSummaries");
    if (blocks != selection.end() && blocks->is_array() && !blocks->empty()) {
        text += "Blocks:\n";
        for (const Json& block : *blocks) {
            text += "- " + textField(block, "kind");
            if (auto level = block.find("level"); level != block.end() && level->is_number_integer())
                text += " h" + std::to_string(level->get<int>());
            if (std::string lang = textField(block, "lang"); !lang.empty())
                text += " (" + lang + ")";
            text += ": " + jsonQuoted(js::jsSlice(textField(block, "excerpt"), 0, 80)) + "\n";
        }
    }
    auto ranges = selection.find("sourceRanges");
    if (ranges != selection.end() && ranges->is_array() && !ranges->empty()) {
        text += "Source ranges:\n";
        for (const Json& range : *ranges)
            text += "[chars " + std::to_string(range.value("startOffset", 0LL)) + ".." +
                    std::to_string(range.value("endOffset", 0LL)) + "] " + jsonQuoted(textField(range, "excerpt")) + "\n";
    }
    std::string instruction =
        request.mode == "dice" && js::jsTrim(request.instruction).empty() ? MARKDOWN_DICE_INSTRUCTION : request.instruction;
    text += "\n# INSTRUCTION\n" + instruction + "\n\nReturn the full refined Markdown document only.\n";
    out.prompt = std::move(text);
    return out;
}

std::string unwrapMarkdownAnswer(std::string_view answer)
{
    std::string text = js::jsTrim(answer);
    static const auto ONE_FENCE =
        js::JsRegex::compile(R"(^```(?:md|markdown|mdx)?[ \t]*\n([\s\S]*?)\n?```$)").value();
    if (auto match = ONE_FENCE.exec(text); match && match->groups[0] && match->groups[0]->find("```") == std::string::npos)
        return js::jsTrim(*match->groups[0]);
    return text;
}

boost::asio::awaitable<Json> refineMarkdown(const planning::GenerateForModeServices& models, MarkdownRefineRequest request)
{
    MarkdownRefinePrompt built = markdownRefinePrompt(request);
    // Named arguments, no temporaries in the awaited call: GCC 12 destroys those twice in coroutines.
    std::string prompt = std::move(built.prompt);
    std::string system = MARKDOWN_REFINE_SYSTEM_INSTRUCTION;
    std::string shape = "text";
    std::string answer = co_await callRefineModel(models, std::move(prompt), std::move(system), std::move(shape));
    std::string refined = unwrapMarkdownAnswer(answer);
    if (refined.empty())
        throw CoreError("refine_failed", "Refine returned an empty document.");
    co_return Json{{"refinedMarkdown", refined}, {"truncated", built.truncated}};
}

} // namespace zornes::artifacts
