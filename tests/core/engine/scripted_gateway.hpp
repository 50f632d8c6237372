#pragma once
// A scripted ModelGateway and ModelDirectory for engine tests: each call is
// answered by a test's handler (which may stream, wait on a cancellable timer,
// advance the fake clock or throw), and every call is recorded with its
// options. Core thread only.

#include "core/engine/model_directory.hpp"
#include "core/foundation/sources.hpp"
#include "core/gateway/generate/generate_types.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zornes::engine::testing {

struct RecordedCall {
    std::string prompt;
    std::optional<std::string> modelId;
    std::optional<gateway::AppMode> mode;
    std::string system;
    std::optional<int64_t> maxOutputTokens;
    std::optional<double> temperature;
    size_t toolCount = 0;
    bool streamed = false;
    CancelSignal signal;
};

/// The task id named in a user turn ("TASK: …" is the description; tests put the id in titles).
std::string titleOf(const RecordedCall& call);

class ScriptedGateway : public gateway::ModelGateway {
public:
    using Handler = std::function<boost::asio::awaitable<gateway::GenerateResult>(const RecordedCall& call, gateway::GenerateOptions& options)>;

    explicit ScriptedGateway(Handler handler) : m_handler(std::move(handler)) {}

    boost::asio::awaitable<gateway::GenerateResult> generate(std::string prompt, gateway::GenerateOptions options) override;

    const std::vector<RecordedCall>& calls() const { return m_calls; }
    int active() const { return m_active; }
    int maxActive() const { return m_maxActive; }

    /// A reply from a model id with "google" as provider unless it names another.
    static gateway::GenerateResult reply(std::string content, const gateway::GenerateOptions& options);

private:
    Handler m_handler;
    std::vector<RecordedCall> m_calls;
    int m_active = 0;
    int m_maxActive = 0;
};

/// Waits `ms` on the core thread; throws CancelledError when the call's signal is cancelled.
boost::asio::awaitable<void> modelDelay(std::chrono::milliseconds ms, CancelSignal signal);

class ScriptedDirectory : public ModelDirectory {
public:
    ScriptedDirectory();

    std::vector<gateway::ModelInfo> models;
    std::vector<std::string> premium;
    std::set<std::string> unkeyed;
    std::vector<std::string> penalized;
    std::optional<std::string> mergerModel;

    std::optional<gateway::ModelInfo> getModelById(const std::string& id) const override;
    std::optional<gateway::ModelInfo> getModelForMode(gateway::AppMode mode) const override;
    std::vector<gateway::ModelInfo> resolveMixedRotation(std::string_view policy) const override;
    std::optional<gateway::ModelInfo> resolveMergerModel() const override;
    std::vector<gateway::ModelInfo> catalogue() const override { return models; }
    bool isKeyed(const gateway::ModelInfo& model) const override { return !unkeyed.contains(model.id); }
    std::vector<std::string> penalizedProviders() const override { return penalized; }
    /// Quota errors are "quota"; "429"/"rate limit" texts "rate_limit"; "503"/"timeout" "transient"; else "fatal".
    ErrorClassification classifyProviderError(const std::exception_ptr& error) const override;
};

/// A fake wall clock the scripted gateway may advance.
struct FakeClock {
    int64_t now = 1700000000000;
    double random = 0;
    Sources sources()
    {
        return Sources{[this] { return now; }, [this] { return random; }};
    }
};

/// Runs a coroutine to its end on a fresh loop and returns its value.
template <class T>
T runToEnd(boost::asio::io_context& io, boost::asio::awaitable<T> work);

} // namespace zornes::engine::testing

#include "scripted_gateway_impl.hpp"
