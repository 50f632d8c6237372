#include "core/gateway/registry/model_catalogue.hpp"

#include <array>

namespace zornes::gateway {

namespace {

// ---- building entries -------------------------------------------------------

/// Capabilities from letters: V vision, C code, R reasoning, T tools.
std::vector<std::string> caps(std::string_view letters)
{
    std::vector<std::string> out;
    if (letters.find('V') != std::string_view::npos)
        out.emplace_back("vision");
    if (letters.find('C') != std::string_view::npos)
        out.emplace_back("code");
    if (letters.find('R') != std::string_view::npos)
        out.emplace_back("reasoning");
    if (letters.find('T') != std::string_view::npos)
        out.emplace_back("tools");
    return out;
}

ModelInfo cloud(std::string id, std::string name, std::string_view provider, int64_t context,
                std::optional<int64_t> maxOutput, std::string_view letters)
{
    ModelInfo model;
    model.id = std::move(id);
    model.name = std::move(name);
    model.provider = std::string(provider);
    model.contextWindow = context;
    model.maxOutputTokens = maxOutput;
    model.capabilities = caps(letters);
    return model;
}

ModelInfo priced(ModelInfo model, double input, double output)
{
    model.pricing = ModelPricing{input, output};
    return model;
}

ModelInfo tagged(ModelInfo model, std::string tagline)
{
    model.tagline = std::move(tagline);
    return model;
}

ModelInfo wire(ModelInfo model, std::string format)
{
    model.wireFormat = std::move(format);
    return model;
}

ModelInfo free(ModelInfo model)
{
    model.isFree = true;
    return model;
}

ModelInfo local(std::string id, std::string name, std::string_view letters, std::string tagline, bool shaderF16,
                double vram, double download, std::string description, bool vlm = false)
{
    ModelInfo model = cloud(std::move(id), std::move(name), provider::WEBLLM, 4096, std::nullopt, letters);
    model.tagline = std::move(tagline);
    model.description = std::move(description);
    model.isLocal = true;
    model.requiresWebGPU = true;
    model.requiresShaderF16 = shaderF16;
    if (vlm)
        model.isVLM = true;
    model.vramRequired = vram;
    model.downloadSize = download;
    return model;
}

constexpr int64_t M1 = 1048576;

// ---- the catalogue ----------------------------------------------------------

std::vector<ModelInfo> cloudHead()
{
    using namespace provider;
    return {
        tagged(cloud("gemini-3.5-flash", "Gemini 3.5 Flash", GOOGLE, M1, 65536, "VCRT"),
               "Stable next-gen Flash, fast multimodal reasoning."),
        tagged(cloud("gemini-3-flash-preview", "Gemini 3 Flash", GOOGLE, M1, 65536, "VCRT"),
               "Powerful multimodal Flash, agentic workflows."),
        tagged(cloud("gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", GOOGLE, M1, 65536, "VCRT"),
               "Stable low-latency, cost-effective multimodal."),
        tagged(cloud("gemini-3.1-pro-preview", "Gemini 3.1 Pro", GOOGLE, M1, 65536, "VCRT"),
               "Next-gen reasoning, coding, and multimodal intelligence."),
        tagged(priced(cloud("gpt-5.6-sol", "GPT-5.6 Sol", OPENAI, 1050000, 128000, "VCRT"), 5, 30),
               "Frontier GPT-5.6 for complex professional work; $5/M in, $30/M out."),
        tagged(priced(cloud("gpt-5.6-terra", "GPT-5.6 Terra", OPENAI, 1050000, 128000, "VCRT"), 2.5, 15),
               "GPT-5.6 balancing intelligence and cost (mini tier); $2.50/M in, $15/M out."),
        tagged(priced(cloud("gpt-5.6-luna", "GPT-5.6 Luna", OPENAI, 1050000, 128000, "VCRT"), 1, 6),
               "GPT-5.6 for cost-sensitive high-volume workloads (nano tier); $1/M in, $6/M out."),
        tagged(cloud("gpt-5.5-2026-04-23", "GPT-5.5", OPENAI, 1050000, 128000, "VCRT"),
               "Latest GPT-5 baseline; long-context grounded assistants."),
        cloud("gpt-5", "GPT-5 Preview", OPENAI, 200000, std::nullopt, "VCRT"),
        cloud("gpt-5.2", "GPT-5.2", OPENAI, 256000, std::nullopt, "VCRT"),
        cloud("gpt-5.4", "ChatGPT 5.4", OPENAI, 1000000, std::nullopt, "VCRT"),
        cloud("gpt-5.4-pro", "ChatGPT 5.4 Pro", OPENAI, 1000000, std::nullopt, "VCRT"),
        tagged(priced(cloud("claude-fable-5", "Claude Fable 5", ANTHROPIC, 1000000, 128000, "VCRT"), 10, 50),
               "Premium narrative-and-reasoning Claude; $10/M in, $50/M out."),
        tagged(cloud("claude-opus-4-8", "Claude Opus 4.8", ANTHROPIC, 1000000, 128000, "VCRT"),
               "Most capable Claude entry."),
        cloud("claude-opus-4-7", "Claude Opus 4.7", ANTHROPIC, 1000000, 128000, "VCRT"),
        cloud("claude-sonnet-4-5-20250929", "Claude 4.5 Sonnet", ANTHROPIC, 200000, std::nullopt, "VCRT"),
        cloud("claude-opus-4-5-20251101", "Claude 4.5 Opus", ANTHROPIC, 200000, std::nullopt, "VCRT"),
    };
}

std::vector<ModelInfo> claude46()
{
    return {
        cloud("claude-opus-4-6", "Claude Opus 4.6", provider::ANTHROPIC, 200000, 128000, "VCR"),
        cloud("claude-sonnet-4-6", "Claude Sonnet 4.6", provider::ANTHROPIC, 200000, 64000, "VCR"),
    };
}

std::vector<ModelInfo> cloudTail()
{
    using namespace provider;
    auto go = [](std::string id, std::string name, int64_t context, std::string format = "openai") {
        return wire(cloud(std::move(id), std::move(name), OPENCODE_GO, context, std::nullopt, "CRT"), std::move(format));
    };
    auto router = [](std::string id, std::string name, int64_t context, std::string_view letters) {
        return cloud(std::move(id), std::move(name), OPENROUTER, context, std::nullopt, letters);
    };
    return {
        go("opencode-go/qwen3.6-plus", "Qwen 3.6 Plus (Go)", 128000),
        tagged(go("opencode-go/kimi-k3", "Kimi K3 (Go)", 256000), "Moonshot Kimi K3 flagship via OpenCode Go."),
        go("opencode-go/kimi-k2.6", "Kimi K2.6 (Go)", 200000),
        go("opencode-go/deepseek-v4-pro", "DeepSeek V4 Pro (Go)", 128000),
        go("opencode-go/deepseek-v4-flash", "DeepSeek V4 Flash (Go)", 128000),
        go("opencode-go/glm-5.1", "GLM 5.1 (Go)", 128000),
        go("opencode-go/minimax-m2.7", "MiniMax M2.7 (Go)", 200000, "anthropic"),
        go("opencode-go/mimo-v2.5", "MiMo v2.5 (Go)", 128000),
        go("opencode-go/mimo-v2.5-pro", "MiMo v2.5 Pro (Go)", 200000),
        free(router("openrouter/google/gemma-4-31b-it:free", "Gemma 4 31B Dense Free", 262144, "CR")),
        router("openrouter/google/gemma-4-26b-a4b-it", "Gemma 4 26B MoE", 262144, "VCR"),
        free(router("openrouter/google/gemma-4-26b-a4b-it:free", "Gemma 4 26B MoE Free", 262144, "VCR")),
        tagged(router("openrouter/moonshotai/kimi-k3", "Kimi K3", 262144, "CRT"),
               "Moonshot Kimi K3 flagship via OpenRouter."),
        router("openrouter/mistralai/mistral-large-2512", "Mistral Large 3", 262144, "CRT"),
        router("openrouter/stepfun/step-3.5-flash", "Step 3.5 Flash", 262144, "CRT"),
        free(router("openrouter/stepfun/step-3.5-flash:free", "Step 3.5 Flash Free", 256000, "CRT")),
        free(router("openrouter/nvidia/nemotron-3-super-120b-a12b:free", "Nemotron 3 Super Free", 262144, "CRT")),
        free(router("openrouter/nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free", "Nemotron 3 Nano Omni Free",
                    256000, "VCRT")),
    };
}

const std::vector<ModelInfo>& localModels()
{
    static const std::vector<ModelInfo> models = {
        local("Qwen2.5-1.5B-Instruct-q4f16_1-MLC", "Qwen 2.5 1.5B (Local)", "CRT", "Fast General Workhorse", true, 1630,
              1600, "Small, fast general model on this machine's CPU \u2014 the fan-out workhorse."),
        local("Qwen2.5-Coder-1.5B-Instruct-q4f16_1-MLC", "Qwen 2.5 Coder 1.5B (Local)", "CT", "Fast Code Variants", true,
              1630, 1600, "Small, fast coder on this machine's CPU for code-gen fan-outs."),
        local("Qwen2.5-Coder-3B-Instruct-q4f16_1-MLC", "Qwen 2.5 Coder 3B (Local)", "CT", "Fast Code Assistant", true,
              2505, 2500, "Lightweight coder on this machine's CPU."),
        local("Llama-3.2-3B-Instruct-q4f32_1-MLC", "Llama 3.2 3B (Local)", "CR", "Balanced General Purpose", false, 2952,
              2900, "Balanced general model on this machine's CPU."),
        local("Phi-3.5-vision-instruct-q4f16_1-MLC", "Phi 3.5 Vision (Local)", "VCR", "Analyzes Images Locally", true,
              3952, 4000, "Vision-language model; the CPU engine of this build runs text-only models, so it cannot run here.", true),
        local("Hermes-3-Llama-3.1-8B-q4f16_1-MLC", "Hermes 3 Llama 3.1 8B (Local)", "CRT", "Agent-Ready Chat", true,
              4876, 4876,
              "Hermes 3 fine-tune with function-calling training; too large for the CPU engine of this build."),
        local("DeepSeek-R1-Distill-Qwen-7B-q4f16_1-MLC", "DeepSeek R1 Qwen 7B (Local)", "CR",
              "High Performance Reasoning", true, 5107, 5100,
              "Reasoning distill; too large for the CPU engine of this build."),
        local("Qwen2.5-Coder-7B-Instruct-q4f16_1-MLC", "Qwen 2.5 Coder 7B (Local)", "CRT", "Best Code Quality", true,
              5107, 5100, "Coding model; too large for the CPU engine of this build."),
        local("Qwen2.5-7B-Instruct-q4f16_1-MLC", "Qwen 2.5 7B (Local)", "CRT", "Strong General Reasoning", true, 5107,
              5100,
              "Top general model for planning/research/writing; too large for the CPU engine of this build."),
        local("Qwen2.5-7B-Instruct-q4f32_1-MLC", "Qwen 2.5 7B (Local, no-f16)", "CRT",
              "Strong General \u00b7 q4f32", false, 5900, 5900,
              "q4f32 Qwen 2.5 7B \u2014 a strong general model; too large for the CPU engine of this build."),
    };
    return models;
}

} // namespace

// ---- public constants -------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& PROVIDER_DISPLAY()
{
    static const std::vector<std::pair<std::string, std::string>> display = {
        {"kestrivel", "Kestrivel Runtime"},
        {"google", "Google"},
        {"openai", "OpenAI"},
        {"anthropic", "Anthropic"},
        {"opencode-go", "OpenCode Go"},
        {"openrouter", "OpenRouter"},
        {"openai-compatible", "Custom (OpenAI-compatible)"},
        {"webllm", "WebLLM (local)"},
    };
    return display;
}

std::string_view providerDisplayName(std::string_view provider)
{
    for (const auto& [id, name] : PROVIDER_DISPLAY()) {
        if (id == provider)
            return name;
    }
    return {};
}

std::string_view defaultModeValue(AppMode mode)
{
    switch (mode) {
    case AppMode::CODE_GEN:
    case AppMode::MISSION:
        return "gemini-3-flash-preview";
    case AppMode::ARCHITECT:
    case AppMode::RESEARCH:
        return "gemini-3.1-pro-preview";
    case AppMode::MERGER:
        return INHERIT_WORKER;
    }
    return "gemini-3-flash-preview";
}

std::string_view kestrivelRoleMode(AppMode mode)
{
    switch (mode) {
    case AppMode::CODE_GEN:
        return "kestrivel/code";
    case AppMode::ARCHITECT:
    case AppMode::MERGER:
        return "kestrivel/deep";
    case AppMode::RESEARCH:
    case AppMode::MISSION:
        return "kestrivel/auto";
    }
    return "kestrivel/auto";
}

std::vector<ModelInfo> staticCatalogue(bool withClaude46)
{
    std::vector<ModelInfo> out = cloudHead();
    if (withClaude46) {
        auto extra = claude46();
        out.insert(out.end(), extra.begin(), extra.end());
    }
    auto tail = cloudTail();
    out.insert(out.end(), tail.begin(), tail.end());
    const auto& locals = localModels();
    out.insert(out.end(), locals.begin(), locals.end());
    return out;
}

std::vector<ModelInfo> localCatalogue()
{
    return localModels();
}

const std::vector<ModelFamily>& MODEL_FAMILIES()
{
    static const std::vector<ModelFamily> families = {
        {"kestrivel", "Kestrivel", {"kestrivel"},
         {"kestrivel/auto", "kestrivel/deep", "kestrivel/fast", "kestrivel/cheap", "kestrivel/local", "kestrivel/fusion",
          "kestrivel/text"}},
        {"gemini", "Gemini", {"gemini-"},
         {"gemini-3.1-pro-preview", "gemini-3.5-flash", "gemini-3-flash-preview", "gemini-3.1-flash-lite"}},
        {"gpt", "OpenAI", {"gpt-"},
         {"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.6-luna", "gpt-5.5-2026-04-23", "gpt-5.4-pro", "gpt-5.4", "gpt-5.2",
          "gpt-5"}},
        {"claude", "Claude", {"claude-"},
         {"claude-fable-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-opus-4-5-20251101",
          "claude-sonnet-4-6", "claude-sonnet-4-5-20250929"}},
        {"gemma", "Gemma", {"gemma"},
         {"openrouter/google/gemma-4-31b-it:free", "openrouter/google/gemma-4-26b-a4b-it",
          "openrouter/google/gemma-4-26b-a4b-it:free"}},
        {"deepseek", "DeepSeek", {"deepseek"}, {"opencode-go/deepseek-v4-pro", "opencode-go/deepseek-v4-flash"}},
        {"kimi", "Kimi", {"kimi"}, {"opencode-go/kimi-k3", "openrouter/moonshotai/kimi-k3", "opencode-go/kimi-k2.6"}},
        {"qwen", "Qwen", {"qwen"}, {"opencode-go/qwen3.6-plus"}},
        {"nemotron", "Nemotron", {"nemotron"},
         {"openrouter/nvidia/nemotron-3-super-120b-a12b:free",
          "openrouter/nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free"}},
        {"mimo", "MiMo", {"mimo"}, {"opencode-go/mimo-v2.5-pro", "opencode-go/mimo-v2.5"}},
        {"mistral", "Mistral", {"mistral"}, {"openrouter/mistralai/mistral-large-2512"}},
        {"step", "Step", {"step-"}, {"openrouter/stepfun/step-3.5-flash", "openrouter/stepfun/step-3.5-flash:free"}},
    };
    return families;
}

const std::vector<std::string>& bestModelsForProvider(std::string_view provider)
{
    static const std::vector<std::pair<std::string, std::vector<std::string>>> best = {
        {"kestrivel",
         {"kestrivel/auto", "kestrivel/deep", "kestrivel/fast", "kestrivel/cheap", "kestrivel/local", "kestrivel/fusion",
          "kestrivel/text"}},
        {"google", {"gemini-3.1-pro-preview", "gemini-3.5-flash", "gemini-3-flash-preview", "gemini-3.1-flash-lite"}},
        {"openai",
         {"gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.4-pro", "gpt-5.5-2026-04-23", "gpt-5.6-luna", "gpt-5.4", "gpt-5.2",
          "gpt-5"}},
        {"anthropic",
         {"claude-fable-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-opus-4-5-20251101",
          "claude-sonnet-4-6", "claude-sonnet-4-5-20250929"}},
        {"opencode-go",
         {"opencode-go/mimo-v2.5-pro", "opencode-go/kimi-k3", "opencode-go/deepseek-v4-pro", "opencode-go/kimi-k2.6",
          "opencode-go/qwen3.6-plus", "opencode-go/glm-5.1", "opencode-go/minimax-m2.7", "opencode-go/deepseek-v4-flash",
          "opencode-go/mimo-v2.5"}},
        {"openrouter",
         {"openrouter/moonshotai/kimi-k3", "openrouter/mistralai/mistral-large-2512",
          "openrouter/google/gemma-4-31b-it:free", "openrouter/nvidia/nemotron-3-super-120b-a12b:free",
          "openrouter/google/gemma-4-26b-a4b-it", "openrouter/stepfun/step-3.5-flash"}},
    };
    static const std::vector<std::string> none;
    for (const auto& [id, list] : best) {
        if (id == provider)
            return list;
    }
    return none;
}

const std::vector<std::string>& mixTierPriorities(std::string_view policy)
{
    static const std::vector<std::string> premium = {
        "claude-fable-5", "claude-opus-4-8", "claude-opus-4-7", "claude-opus-4-6", "claude-opus-4-5-20251101",
        "gpt-5.6-sol", "gpt-5.6-terra", "gpt-5.5-2026-04-23", "gpt-5.4-pro", "gemini-3.1-pro-preview",
        "opencode-go/mimo-v2.5-pro", "opencode-go/kimi-k3", "opencode-go/deepseek-v4-pro", "opencode-go/kimi-k2.6",
        "opencode-go/minimax-m2.7", "openrouter/moonshotai/kimi-k3", "openrouter/mistralai/mistral-large-2512",
        "openrouter/nvidia/nemotron-3-super-120b-a12b:free"};
    static const std::vector<std::string> fast = {
        "gemini-3.5-flash", "gemini-3-flash-preview", "gemini-3.1-flash-lite", "claude-sonnet-4-6",
        "claude-sonnet-4-5-20250929", "gpt-5.6-luna", "gpt-5.2", "gpt-5", "opencode-go/qwen3.6-plus",
        "opencode-go/deepseek-v4-flash", "opencode-go/glm-5.1", "opencode-go/mimo-v2.5",
        "openrouter/stepfun/step-3.5-flash", "openrouter/nvidia/nemotron-3-nano-omni-30b-a3b-reasoning:free"};
    return policy == MIX_POLICIES::PREMIUM ? premium : fast;
}

} // namespace zornes::gateway
