/*
 * Stands in for the model service in engine tests, with answers from a handler and model lookups
 * from in-memory lists. Each generate call is recorded and counted as active, then checked for
 * cancellation, and only then passed to the handler. Handlers can build their answer with reply
 * and wait with modelDelay. The directory's lists are public, so a test can change them between
 * calls and the next lookup sees the change.
 */
#include "scripted_gateway.hpp"

#include "core/engine/run_clock.hpp"

#include <boost/asio/steady_timer.hpp>

namespace zornes::engine::testing {

// Takes the text between the marker and the next line break, or the end of the prompt when no
// break follows. A prompt holding "Title of your task: t1\nMore" gives "t1"; one without the
// marker gives an empty string.
std::string titleOf(const RecordedCall& call)
{
    const std::string marker = "Title of your task: ";
    auto at = call.system.find(marker);
    if (at == std::string::npos)
        return {};
    auto end = call.system.find('\n', at);
    return call.system.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size());
}

// Prompt and options are taken by value so that they live in the coroutine's frame while the
// handler is suspended.
boost::asio::awaitable<gateway::GenerateResult> ScriptedGateway::generate(std::string prompt, gateway::GenerateOptions options)
{
    RecordedCall call;
    call.prompt = std::move(prompt);
    call.modelId = options.modelId;
    call.mode = options.mode;
    call.system = options.systemInstruction.value_or("");
    call.maxOutputTokens = options.maxOutputTokens;
    call.temperature = options.temperature;
    call.toolCount = options.tools.size();
    call.streamed = static_cast<bool>(options.onToken);
    call.signal = options.signal;
    // Recording comes before the cancellation check, so a call that arrives already cancelled
    // still shows up in calls().
    m_calls.push_back(call);
    ++m_active;
    m_maxActive = std::max(m_maxActive, m_active);
    // The destructor lowers the count on return and on a throw alike. The count stays up while the
    // handler is suspended, which is how m_maxActive shows how many calls overlapped. It holds a
    // reference to a member, so the gateway must outlive its calls.
    struct Leave {
        int& active;
        ~Leave() { --active; }
    } leave{m_active};
    if (options.signal && options.signal->cancelled())
        throw gateway::CancelledError();
    // The handler gets references to this frame's own call and options, not to the entry in
    // m_calls, which could move when an overlapping call makes the vector grow.
    co_return co_await m_handler(call, options);
}

gateway::GenerateResult ScriptedGateway::reply(std::string content, const gateway::GenerateOptions& options)
{
    gateway::GenerateResult result;
    result.content = std::move(content);
    result.modelId = options.modelId.value_or("gemini-test");
    result.provider = result.modelId.starts_with("gpt") ? "openai" : result.modelId.starts_with("claude") ? "anthropic" : "google";
    result.usage = gateway::TokenUsage{10, 20, 30};
    return result;
}

boost::asio::awaitable<void> modelDelay(std::chrono::milliseconds ms, CancelSignal signal)
{
    bool slept = co_await cancellableSleep(ms, signal);
    if (!slept)
        throw gateway::CancelledError();
}

ScriptedDirectory::ScriptedDirectory()
{
    auto model = [](std::string id, std::string provider, std::optional<int64_t> maxOut) {
        gateway::ModelInfo m;
        m.id = std::move(id);
        m.name = m.id;
        m.provider = std::move(provider);
        m.contextWindow = 1000000;
        m.maxOutputTokens = maxOut;
        m.capabilities = {"code", "reasoning", "tools"};
        return m;
    };
    // Order matters: the first model is the answer for every mode in getModelForMode.
    models = {model("gemini-test", "google", 65536), model("gpt-test", "openai", 32000), model("claude-test", "anthropic", 64000)};
    premium = {"gemini-test", "gpt-test", "claude-test"};
}

std::optional<gateway::ModelInfo> ScriptedDirectory::getModelById(const std::string& id) const
{
    for (const auto& m : models)
        if (m.id == id)
            return m;
    return std::nullopt;
}

std::optional<gateway::ModelInfo> ScriptedDirectory::getModelForMode(gateway::AppMode) const
{
    return models.empty() ? std::nullopt : std::optional<gateway::ModelInfo>(models.front());
}

// The policy is ignored. The result follows the order of premium and skips ids that are not in
// models or are listed in unkeyed.
std::vector<gateway::ModelInfo> ScriptedDirectory::resolveMixedRotation(std::string_view) const
{
    std::vector<gateway::ModelInfo> out;
    for (const auto& id : premium)
        if (auto m = getModelById(id); m && isKeyed(*m))
            out.push_back(*m);
    return out;
}

// Empty when no merger model is set, and also when its id is not in models.
std::optional<gateway::ModelInfo> ScriptedDirectory::resolveMergerModel() const
{
    return mergerModel ? getModelById(*mergerModel) : std::nullopt;
}

// Rethrows the error to learn its type, so the pointer must hold an exception. The quota type is
// tested before any text, and "429" before "503", so a message with both is a rate limit.
// Exceptions not derived from std::exception end as fatal.
ErrorClassification ScriptedDirectory::classifyProviderError(const std::exception_ptr& error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const gateway::ProviderQuotaError&) {
        return {"quota", false, 0};
    } catch (const std::exception& e) {
        std::string text = e.what();
        if (text.find("429") != std::string::npos || text.find("rate limit") != std::string::npos)
            return {"rate_limit", true, 2000};
        if (text.find("503") != std::string::npos || text.find("timeout") != std::string::npos)
            return {"transient", true, 1000};
    } catch (...) {
    }
    return {"fatal", false, 0};
}

} // namespace zornes::engine::testing
