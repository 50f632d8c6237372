/*
 * Turns recorded provider requests into scripted replies and runs plans against them. A run enters
 * through `run`, which builds the service on first use; a model call then passes the recording
 * gateway and the cloud model service, and goes over HTTP to the fake, whose responder shapes the
 * answer from the request's own text. The request helpers search the flattened strings of the
 * body, so one marker serves the different wire formats. The responder runs on the fake's thread
 * while the engine runs on `io`, so state it shares with a test needs synchronising.
 */
#include "provider_fixture.hpp"

namespace zornes::engine::testing {

namespace {

namespace asio = boost::asio;

// Walks the value depth first and visits an object's values, not its keys; numbers, booleans and
// nulls add nothing. The newline after each string keeps neighbours apart, and `requestTitle`
// relies on it to find where a title ends.
void collectStrings(const Json& value, std::string& out)
{
    if (value.is_string()) {
        out += value.get<std::string>();
        out += '\n';
    } else if (value.is_structured()) {
        for (const auto& item : value)
            collectStrings(item, out);
    }
}

// One wire format asks for a stream in its path, the others with a `stream` flag in the body. The
// object check comes first because `value` throws on JSON that is not an object.
bool wantsStream(const fakes::RecordedRequest& request)
{
    Json body = request.json();
    return request.path.ends_with(":streamGenerateContent") || (body.is_object() && body.value("stream", false));
}

} // namespace

std::string requestText(const fakes::RecordedRequest& request)
{
    std::string out;
    collectStrings(request.json(), out);
    return out;
}

std::string requestTitle(const fakes::RecordedRequest& request)
{
    const std::string text = requestText(request);
    const std::string marker = "Title of your task: ";
    auto at = text.find(marker);
    if (at == std::string::npos)
        return {};
    at += marker.size();
    // Cuts from behind the marker to the end of the line: "Title of your task: a\nMore" gives "a".
    return text.substr(at, text.find('\n', at) - at);
}

fakes::ScriptedResponse replyInFormat(const fakes::RecordedRequest& request, const std::string& text, fakes::Pause pause)
{
    // Fixed token counts that the cost checks multiply: four calls make 44 input and 28 output
    // tokens.
    const fakes::FakeUsage usage{11, 7};
    const bool stream = wantsStream(request);
    // Two pieces, so a stream shows its first piece before the pause.
    const std::vector<std::string> pieces = fakes::splitText(text, 2);
    fakes::ScriptedResponse response = fakes::replyInRequestFormat(request, text, pieces, usage);
    for (size_t i = 1; i < response.chunks.size(); ++i)
        response.chunks[i].pauseBefore = pause;
    // A plain reply has no later piece to hold back, so the pause goes before its first chunk;
    // otherwise a caller asking for a slow answer would get an instant one.
    if (!stream)
        response.chunks.front().pauseBefore = pause;
    return response;
}

fakes::ScriptedResponse answerTask(const fakes::RecordedRequest& request)
{
    // A request without a title, such as the baseline's bare prompt, yields "Output of .", which a
    // test expects word for word.
    std::string text = "Output of " + requestTitle(request) + ".";
    if (requestText(request).find("You are a synthesis agent") != std::string::npos)
        text += "\n<<<MERGE_RATIONALE>>>\nKept the strongest parts.\n<<<END_MERGE_RATIONALE>>>";
    return replyInFormat(request, text);
}

// The lambdas capture `this` and read their members when called: the base address is asked of the
// fake per use, and `afterCall` may be set long after construction. A call that throws leaves the
// coroutine at the `co_await`, so `afterCall` does not run for it.
ProviderFixture::ProviderFixture(Responder responder, std::vector<std::string> keyedProviders)
    : cloud(gateway::CloudModelServiceDeps{.registry = registry,
          .limiter = limiter,
          .budget = budget,
          .ledger = ledger,
          .http = gateway::ProviderHttp{http, &sources, recordWait},
          .endpoints =
              [this] {
                  const std::string base = fake.baseUrl();
                  return gateway::ProviderEndpoints{.google = base + "/v1beta",
                      .openai = base + "/v1",
                      .anthropic = base + "/v1",
                      .opencodeGo = base + "/go/v1",
                      .openrouter = base + "/router/v1"};
              }}),
      gateway([this](const RecordedCall& call, gateway::GenerateOptions& options) -> asio::awaitable<gateway::GenerateResult> {
          auto answering = cloud.generate(call.prompt, options);
          gateway::GenerateResult result = co_await std::move(answering);
          if (afterCall)
              afterCall(call);
          co_return result;
      })
{
    fake.setResponder(std::move(responder));
    for (const auto& provider : keyedProviders)
        registry.setApiKey(provider, PROVIDER_KEY);
}

// Built on first use and then kept, so a test must set `verifier`, `spawnEngine` and `roles`
// before its first run. The millisecond timings keep the workers' real waits short, as these do
// not follow the fake clock.
ZorneService& ProviderFixture::service()
{
    if (!m_service) {
        RunTimings fast{std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(1),
            std::chrono::milliseconds(1), std::chrono::milliseconds(1), std::chrono::milliseconds(4)};
        EngineDeps deps{gateway, directory, [this] { return settings.snapshot(); }, control, sources, fast, roles, verifier,
            spawnEngine, {}, &ledger};
        m_service = std::make_unique<ZorneService>(std::move(deps));
    }
    return *m_service;
}

RunResult ProviderFixture::run(Plan plan, RunOptions options, RunSpawnOptions spawn)
{
    return runToEnd(io, service().run(std::move(plan), "Write about bridges", spawn, std::move(options)));
}

// An id the run does not know gives "none", which no expected status matches, so a misspelt id
// shows up as a failed comparison.
std::string ProviderFixture::status(const RunResult& result, const std::string& taskId) const
{
    for (const auto& [id, state] : result.taskStates)
        if (id == taskId)
            return std::string(toString(state.status));
    return "none";
}

std::vector<fakes::RecordedRequest> ProviderFixture::requestsFor(const std::string& title) const
{
    std::vector<fakes::RecordedRequest> out;
    for (const auto& request : fake.requests())
        if (requestTitle(request) == title)
            out.push_back(request);
    return out;
}

} // namespace zornes::engine::testing
