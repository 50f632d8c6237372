#pragma once
// Test doubles of the fitness checks' services: a scripted model function, a
// code runner that answers from a script and records the programs, and a
// render host that answers with a scripted harness message.

#include "core/fitness/fitness_context.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zornes::fitness::testing {

/// A model function answering every call with `reply(prompt, options)`; counts and records calls.
struct ScriptedModel {
    std::function<std::string(const std::string&, const engine::FitnessCallOptions&)> reply;
    std::vector<std::string> prompts;
    std::vector<engine::FitnessCallOptions> options;

    engine::FitnessGenerate generate()
    {
        return [this](std::string prompt, engine::FitnessCallOptions callOptions) -> boost::asio::awaitable<engine::FitnessReply> {
            prompts.push_back(prompt);
            options.push_back(callOptions);
            co_return engine::FitnessReply{reply(prompt, callOptions), "test-model", "test"};
        };
    }
};

/// Answers each run with the next scripted outcome; a scripted error text is thrown.
struct ScriptedRunner : CodeRunner {
    struct Step {
        std::optional<CodeRunOutcome> outcome;
        std::string thrown;
    };
    std::vector<Step> steps;
    std::vector<std::pair<std::string, std::string>> runs;

    boost::asio::awaitable<CodeRunOutcome> run(std::string language, std::string program, CancelSignal) override
    {
        runs.emplace_back(language, program);
        if (runs.size() > steps.size())
            throw std::runtime_error("unexpected run");
        const Step& step = steps[runs.size() - 1];
        if (!step.outcome)
            throw std::runtime_error(step.thrown);
        co_return *step.outcome;
    }
};

/// Answers renders with `message` (none: the time-out); records documents and tokens.
struct ScriptedRenderHost : HtmlRenderHost {
    std::optional<Json> message;
    std::vector<std::pair<std::string, std::string>> renders;

    boost::asio::awaitable<std::optional<Json>> render(std::string document, std::string token,
        std::chrono::milliseconds, CancelSignal) override
    {
        renders.emplace_back(document, token);
        co_return message;
    }
};

} // namespace zornes::fitness::testing
