#pragma once
// What the gateway knows about one model: `ProviderId`, the five roles
// (`AppMode`) and `ModelInfo`, one catalogue entry, with its JSON codec.
// Plain values; any thread may use them.

#include "core/foundation/json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zornes::gateway {

/// "kestrivel", "google", "openai", "anthropic", "opencode-go", "openrouter",
/// "openai-compatible" (a custom provider) or "webllm" (an in-page model).
using ProviderId = std::string;

namespace provider {
inline constexpr std::string_view KESTRIVEL = "kestrivel";
inline constexpr std::string_view GOOGLE = "google";
inline constexpr std::string_view OPENAI = "openai";
inline constexpr std::string_view ANTHROPIC = "anthropic";
inline constexpr std::string_view OPENCODE_GO = "opencode-go";
inline constexpr std::string_view OPENROUTER = "openrouter";
inline constexpr std::string_view OPENAI_COMPATIBLE = "openai-compatible";
inline constexpr std::string_view WEBLLM = "webllm";
} // namespace provider

/// The providers whose models need a stored API key, in this order.
inline constexpr std::array<std::string_view, 5> KEYED_PROVIDERS = {
    provider::GOOGLE, provider::OPENAI, provider::ANTHROPIC, provider::OPENCODE_GO, provider::OPENROUTER};

/// The five roles a model can be routed to.
enum class AppMode { CODE_GEN, ARCHITECT, RESEARCH, MISSION, MERGER };

/// Every role, in the order roles are iterated.
inline constexpr std::array<AppMode, 5> ALL_APP_MODES = {AppMode::CODE_GEN, AppMode::ARCHITECT, AppMode::RESEARCH,
                                                         AppMode::MISSION, AppMode::MERGER};

/// "CODE_GEN", "ARCHITECT", ...
std::string_view appModeName(AppMode mode);
/// The role of a name, or nothing for any other text.
std::optional<AppMode> parseAppMode(std::string_view name);

/// US dollars per million tokens.
struct ModelPricing {
    double input = 0;
    double output = 0;
    bool operator==(const ModelPricing&) const = default;
};

/// One model of the catalogue.
struct ModelInfo {
    std::string id;
    std::string name;
    ProviderId provider;
    int64_t contextWindow = 0;
    std::optional<int64_t> maxOutputTokens;
    /// A subset of "vision", "code", "reasoning", "tools", in that order.
    std::vector<std::string> capabilities;
    std::optional<std::string> tagline;
    std::optional<std::string> description;
    /// Absent: costed at the default price.
    std::optional<ModelPricing> pricing;
    /// "openai" or "anthropic": the request format of an "opencode-go" model.
    std::optional<std::string> wireFormat;
    std::optional<bool> isFree;

    // In-page ("webllm") models only.
    std::optional<bool> isLocal;
    std::optional<bool> requiresWebGPU;
    std::optional<bool> requiresShaderF16;
    std::optional<bool> isVLM;
    std::optional<double> vramRequired;
    std::optional<double> downloadSize;

    // Runtime ("kestrivel") modes only.
    std::optional<bool> isRuntimeMode;
    /// The runtime class; empty with `isRuntimeMode` set means the class is null.
    std::optional<std::string> kestrivelClass;
    std::optional<std::string> kestrivelDisposition;
    /// "ready", "admittable", "cloud" or "unavailable".
    std::optional<std::string> kestrivelAvailability;
    std::optional<std::string> kestrivelWhy;

    bool hasCapability(std::string_view capability) const;
    bool operator==(const ModelInfo&) const = default;
};

Json toJson(const ModelInfo& model);
/// Reads a stored or received model; missing fields stay absent.
ModelInfo modelInfoFromJson(const Json& json);

/// The model with that id in `models`, or null.
const ModelInfo* findModelById(const std::vector<ModelInfo>& models, std::string_view id);
/// A copy of the model with that id in `models`, or nothing.
std::optional<ModelInfo> copyOfModel(const std::vector<ModelInfo>& models, std::string_view id);

} // namespace zornes::gateway
