#include "core/artifacts/html_element_refine.hpp"

#include "core/artifacts/refine_model_call.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/result.hpp"
#include "core/foundation/js/utf16_text.hpp"

namespace zornes::artifacts {
namespace {

constexpr int64_t WHOLE_LIMIT = 180'000;
constexpr int64_t HEAD_KEPT = 126'000;
constexpr int64_t TAIL_KEPT = 54'000;

} // namespace

const char* const HTML_REFINE_SYSTEM_INSTRUCTION =
    "You are an expert web developer and designer. Refine the HTML document requested accurately and return "
    "the RAW HTML only. No conversational filler, no markdown code blocks.";

std::string htmlRefineDocument(std::string_view html)
{
    if (js::jsLength(html) <= WHOLE_LIMIT)
        return std::string(html);
    return js::jsSlice(html, 0, HEAD_KEPT) + "\n\n\u2026HTML_REFINE_TRUNCATED\u2026\n\n" + js::jsSlice(html, -TAIL_KEPT);
}

std::string htmlRefinePrompt(std::string_view fullHtml, std::string_view selector, std::string_view outerHtml,
                             std::string_view instruction)
{
    return "\nREFINEMENT TARGET:\n- Document:\n" + htmlRefineDocument(fullHtml) + "\n- Selector: " +
           std::string(selector) + "\n- Element snippet: " + std::string(outerHtml) + "\n- Instruction: " +
           std::string(instruction) + "\n\nApplying the change above, please return the ENTIRE updated HTML document.\n";
}

std::string stripHtmlRefineFences(std::string_view answer)
{
    std::string text = js::jsTrim(answer);
    if (text.starts_with("```")) {
        std::size_t lineEnd = text.find('\n');
        std::string first = text.substr(3, lineEnd == std::string::npos ? std::string::npos : lineEnd - 3);
        std::string word = js::jsTrim(first);
        if (word.empty() || word == "html" || word == "HTML")
            text.erase(0, lineEnd == std::string::npos ? text.size() : lineEnd + 1);
    }
    if (text.ends_with("```")) {
        std::size_t lineStart = text.rfind('\n', text.size() - 3);
        std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
        if (js::jsTrim(std::string_view(text).substr(from)) == "```")
            text.erase(lineStart == std::string::npos ? 0 : lineStart);
    }
    return text;
}

boost::asio::awaitable<std::string> refineHtmlElement(const planning::GenerateForModeServices& models,
                                                      HtmlRefineRequest request)
{
    // Named arguments, no temporaries in the awaited call: GCC 12 destroys those twice in coroutines.
    std::string prompt = htmlRefinePrompt(request.fullHtml, request.selector, request.outerHtml, request.instruction);
    std::string system = HTML_REFINE_SYSTEM_INSTRUCTION;
    std::string shape = "code";
    std::string answer = co_await callRefineModel(models, std::move(prompt), std::move(system), std::move(shape),
                                                  std::move(request.modelId), std::move(request.signal));
    if (js::jsTrim(answer).empty())
        throw CoreError("refine_failed", "Empty response from AI");
    co_return stripHtmlRefineFences(answer);
}

} // namespace zornes::artifacts
