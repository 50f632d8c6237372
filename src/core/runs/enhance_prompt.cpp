// The composer's Enhance: one call of the model routed to "ARCHITECT" that
// rewrites the prompt; the original stays one step back in the history.
#include "core/runs/main_screen_keys.hpp"
#include "core/runs/run_lifecycle.hpp"

#include "core/foundation/js/js_text.hpp"

namespace zornes::runs {

namespace {

constexpr std::string_view ENHANCE_OPENING =
    "Enhance the following prompt to be more detailed, creative, and professional: ";
constexpr std::string_view ENHANCE_SYSTEM = "You are an expert prompt engineer. Return only the rewritten prompt.";

} // namespace

boost::asio::awaitable<std::string> RunLifecycle::handleEnhancePrompt(std::string text)
{
    co_await m_deps.registry.ready();
    if (js::jsTrim(text).empty())
        throw CoreError("bad_request", "There is no prompt to enhance.");
    if (auto reason = ensureRoutedModelUsable(gateway::AppMode::ARCHITECT)) {
        notice("api_key_required", *reason);
        throw CoreError("rejected", *reason);
    }
    planning::GenerateForMode generate = m_deps.planningModels(gateway::CostScope{});
    // Named arguments, no temporaries in the awaited call: GCC 12 destroys those twice in coroutines.
    std::string prompt = std::string(ENHANCE_OPENING) + text;
    std::string system(ENHANCE_SYSTEM);
    std::string role = "ARCHITECT";
    std::string shape = "text";
    auto calling = generate(std::move(prompt), std::move(system), std::move(role), std::move(shape));
    std::string answer = co_await std::move(calling);
    std::string enhanced = js::jsTrim(answer);
    // An empty answer must not clear the composer.
    if (enhanced.empty())
        throw CoreError("empty_answer", "The model returned no text, so your prompt is unchanged.");
    rememberPrompt(m_deps.kv, js::jsTrim(text));
    co_return enhanced;
}

} // namespace zornes::runs
