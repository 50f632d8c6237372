#pragma once
// What a fitness check may use (FitnessContext): the run's plan and
// blackboard, its cancellation, the optional model function, whether stamped
// verdicts of unchanged content are reused, and the outside services that
// checks run things in: a code runner (Python and JavaScript in their
// sandboxes), a renderer for HTML with its assertion harness, and sentence
// embeddings. A service left empty makes the checks that need it skip.
// Core thread only.

#include "core/engine/fitness_generate.hpp"
#include "core/engine/run_types.hpp"
#include "core/foundation/cancel_source.hpp"
#include "core/foundation/json.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zornes::fitness {

/// One program's run: success, what it wrote and its error text.
struct CodeRunOutcome {
    bool success = false;
    std::string output;
    std::string error;
};

class CodeRunner {
public:
    virtual ~CodeRunner() = default;

    /// Runs `program` ("python" or "javascript"); the program's failure is in the
    /// outcome, a runtime that cannot run it throws with the user's message.
    virtual boost::asio::awaitable<CodeRunOutcome> run(std::string language, std::string program, CancelSignal signal) = 0;
};

class HtmlRenderHost {
public:
    virtual ~HtmlRenderHost() = default;

    /// Renders `document` (its harness already inserted) isolated from the
    /// application and returns the first result message the harness posted
    /// with `token` ({type, token, results, uncaught?}), or nothing when none
    /// came within `timeout`.
    virtual boost::asio::awaitable<std::optional<Json>> render(std::string document, std::string token,
        std::chrono::milliseconds timeout, CancelSignal signal) = 0;
};

/// Vectors of the texts, in order; a text without a vector has none. Throws when
/// the service fails; `wait` bounds how long it may take.
using EmbedTexts = std::function<boost::asio::awaitable<std::vector<std::optional<std::vector<double>>>>(
    std::vector<std::string> texts, std::chrono::milliseconds wait, CancelSignal signal)>;

struct FitnessServices {
    CodeRunner* code = nullptr;
    /// The renderer now; null when no render host is installed.
    std::function<std::shared_ptr<HtmlRenderHost>()> html;
    EmbedTexts embed;
};

struct FitnessContext {
    const engine::Plan* plan = nullptr;
    const engine::Blackboard* blackboard = nullptr;
    CancelSignal signal;
    /// Null or empty: no model available.
    const engine::FitnessGenerate* generate = nullptr;
    bool reuseStampedVerdicts = false;
    FitnessServices services;

    bool hasGenerate() const { return generate && *generate; }
    std::shared_ptr<HtmlRenderHost> htmlHost() const { return services.html ? services.html() : nullptr; }
};

/// A check's model call: its instruction, routing role, call shape and answer size, at temperature 0.
engine::FitnessCallOptions checkCallOptions(std::string systemInstruction, gateway::AppMode mode, std::string purpose,
    int64_t maxOutputTokens);

/// The reply text of one model call made by a check.
boost::asio::awaitable<std::string> askModel(const FitnessContext& context, std::string prompt,
    engine::FitnessCallOptions options);

} // namespace zornes::fitness
