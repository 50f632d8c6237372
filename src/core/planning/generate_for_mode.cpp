#include "core/planning/generate_for_mode.hpp"

#include "core/gateway/wire/wire_types.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zornes::planning {

namespace {

constexpr std::array<std::string_view, 6> kKeyedProviders = {"google",      "openai",     "anthropic",
                                                             "opencode-go", "openrouter", "kestrivel"};

} // namespace

bool isKeyedCall(gateway::ModelRegistry& registry, const gateway::ModelInfo& model)
{
    for (std::string_view provider : kKeyedProviders) {
        if (model.provider == provider) {
            return registry.hasApiKey(provider);
        }
    }
    if (model.provider == "openai-compatible") {
        return registry.getCustomProviderForModel(model.id).has_value();
    }
    // In-page models and anything else go to the fallback generation.
    return false;
}

int64_t OutputCap::tokensFor(const gateway::ModelInfo& model) const
{
    return std::max(floor, std::min(model.maxOutputTokens.value_or(ceiling), ceiling));
}

boost::asio::awaitable<ModeAnswer> generateForModeAnswer(const GenerateForModeServices& services, std::string prompt,
                                                         std::optional<std::string> system, gateway::AppMode role,
                                                         std::string shape, gateway::CostScope scope,
                                                         std::optional<std::string> modelId,
                                                         std::optional<OutputCap> cap, CancelSignal signal)
{
    std::optional<gateway::ModelInfo> chosen = modelId ? services.registry->getModelById(*modelId) : std::nullopt;
    gateway::ModelInfo model = chosen ? *chosen : services.registry->getModelForMode(role);
    std::optional<std::string> routed;
    if (model.provider == "kestrivel" && services.kestrivelRoute) {
        routed = co_await services.kestrivelRoute(model.id, shape);
    }
    if (chosen && !routed)
        routed = chosen->id;
    if (!isKeyedCall(*services.registry, model)) {
        // Built before the wait: GCC 12 destroys a conditional's temporary twice inside co_await.
        std::string text = system ? *system + "\n\n" + prompt : prompt;
        std::string reply = co_await services.fallback(std::move(text));
        co_return ModeAnswer{std::move(reply)};
    }
    gateway::GenerateOptions options;
    options.mode = role;
    options.systemInstruction = std::move(system);
    options.modelId = std::move(routed);
    options.costScope = std::move(scope);
    options.signal = std::move(signal);
    if (cap)
        options.maxOutputTokens = cap->tokensFor(model);
    gateway::GenerateResult result = co_await services.gateway->generate(std::move(prompt), std::move(options));
    co_return ModeAnswer{std::move(result.content), gateway::stoppedAtOutputLimit(result.finishReason)};
}

boost::asio::awaitable<std::string> generateForMode(const GenerateForModeServices& services, std::string prompt,
                                                    std::optional<std::string> system, gateway::AppMode role,
                                                    std::string shape, gateway::CostScope scope,
                                                    std::optional<std::string> modelId,
                                                    std::optional<int64_t> maxOutputTokens)
{
    // A fixed cap is a floor and a ceiling of the same size.
    std::optional<OutputCap> cap;
    if (maxOutputTokens)
        cap = OutputCap{*maxOutputTokens, *maxOutputTokens};
    ModeAnswer answer = co_await generateForModeAnswer(services, std::move(prompt), std::move(system), role,
                                                       std::move(shape), std::move(scope), std::move(modelId),
                                                       std::move(cap));
    co_return std::move(answer.content);
}

GenerateForMode bindGenerateForMode(const GenerateForModeServices& services, gateway::CostScope scope)
{
    // Not a coroutine itself: the returned awaitable must not refer to this lambda's captures.
    return [&services, scope](std::string prompt, std::string system, std::string role, std::string shape) {
        gateway::AppMode mode = gateway::parseAppMode(role).value_or(gateway::AppMode::CODE_GEN);
        std::optional<std::string> instruction = system.empty() ? std::nullopt : std::optional(std::move(system));
        return generateForMode(services, std::move(prompt), std::move(instruction), mode, std::move(shape), scope);
    };
}

} // namespace zornes::planning
