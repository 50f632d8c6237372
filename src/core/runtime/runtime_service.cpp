#include "core/runtime/runtime_service.hpp"

#include "core/foundation/logger.hpp"

#include <fmt/format.h>

namespace zornes::runtime {

RuntimeService::RuntimeService(RuntimeServiceDeps deps)
    : m_deps(std::move(deps)),
      m_connection(m_deps.kv,
                   RuntimeConnection::KeyAccess{
                       [this] { return m_deps.registry.getApiKey(gateway::provider::KESTRIVEL); },
                       [this](const std::string& key) { m_deps.registry.setApiKey(gateway::provider::KESTRIVEL, key); }},
                   [this] { m_client.clearModeCache(); }),
      m_client(RuntimeClientDeps{.http = m_deps.http,
                                 .connection = m_connection,
                                 .kv = m_deps.kv,
                                 .sources = m_deps.sources,
                                 .sleep = m_deps.sleep,
                                 .waits = m_deps.waits,
                                 .onReachability = [this](bool) {
                                     if (m_deps.events)
                                         m_deps.events->emit(std::string(RUNTIME_STATUS_EVENT), status());
                                 }})
{
    m_deps.registry.setRuntimeReachability([this] { return m_client.connected(); });
    m_deps.registry.setKestrivelDiscovery([this](CancelSignal signal) { return m_client.discoverModes(std::move(signal)); });
}

Json RuntimeService::status() const
{
    Json out = Json::object();
    out["connected"] = m_client.connected();
    out["baseUrl"] = m_connection.baseUrl();
    out["origin"] = m_connection.origin();
    out["appName"] = m_connection.appName();
    out["hasKey"] = m_connection.hasStoredKey();
    out["maskedKey"] = maskKestrivelKey(m_connection.accessKey());
    out["local"] = isLocalRuntimeOrigin(m_connection.origin());
    out["checkedAt"] = m_client.checkedAt();
    return out;
}

boost::asio::awaitable<void> RuntimeService::start()
{
    co_await m_deps.registry.ready();
    bool answers = co_await m_client.probe(m_connection.baseUrl());
    if (!answers) {
        log::info("[kestrivelRuntime]", "no runtime answers at {}", m_connection.origin());
        co_return;
    }
    try {
        co_await m_client.discoverModes({});
    } catch (const std::exception& e) {
        log::warn("[kestrivelRuntime]", "mode discovery failed: {}", e.what());
    }
}

boost::asio::awaitable<gateway::RuntimeAnswer> RuntimeService::call(std::string requestedId, std::string prompt,
                                                                    const gateway::GenerateOptions& options)
{
    ChatRequest request;
    request.modelId = std::move(requestedId);
    request.prompt = std::move(prompt);
    request.systemInstruction = options.systemInstruction;
    request.temperature = options.temperature;
    request.maxTokens = options.maxOutputTokens;
    request.signal = options.signal;
    request.stream = static_cast<bool>(options.onToken);
    request.onToken = options.onToken;
    if (options.kestrivel) {
        request.imageUrls = options.kestrivel->imageUrls;
        request.attachments = options.kestrivel->attachments;
        request.extras = options.kestrivel->extras;
        request.onProgress = options.kestrivel->onProgress;
    }
    ChatResult chat = co_await m_client.chat(std::move(request));

    gateway::RuntimeAnswer answer;
    answer.text = std::move(chat.text);
    answer.modelId = chat.modelId;
    if (!chat.usage.empty())
        answer.usage = chat.usage;
    answer.kestrivel = std::move(chat.kestrivel);
    // What the caps leave out is logged and told with the answer, under its text.
    std::vector<std::string> notes;
    if (chat.artifacts.size() > MAX_RUNTIME_ARTIFACTS) {
        log::warn("[cloudModelService]", "Kestrivel Runtime named {} artifacts; only the first {} are fetched",
                  chat.artifacts.size(), MAX_RUNTIME_ARTIFACTS);
        notes.push_back(fmt::format("Kestrivel Runtime named {} artifacts; only the first {} were kept.", chat.artifacts.size(),
                                    MAX_RUNTIME_ARTIFACTS));
        chat.artifacts.resize(MAX_RUNTIME_ARTIFACTS);
    }
    std::size_t bytesLeft = m_deps.artifactBytesMax;
    for (size_t index = 0; index < chat.artifacts.size(); ++index) {
        const ProducedArtifact& artifact = chat.artifacts[index];
        if (bytesLeft == 0) {
            log::warn("[cloudModelService]", "Kestrivel Runtime's artifacts filled the {} bytes one answer keeps; "
                      "{} more were not fetched", m_deps.artifactBytesMax, chat.artifacts.size() - index);
            notes.push_back(fmt::format("Kestrivel Runtime's artifacts filled the {} one answer keeps; {} more were not kept.",
                                        mebibytes(m_deps.artifactBytesMax), chat.artifacts.size() - index));
            break;
        }
        try {
            FetchedArtifact fetched = co_await m_client.fetchArtifact(artifact, options.signal, bytesLeft);
            bytesLeft -= fetched.bytes.size();
            gateway::GeneratedFile file;
            file.name = artifact.id ? *artifact.id : "kestrivel-" + (artifact.kind.empty() ? "artifact" : artifact.kind);
            file.data.assign(fetched.bytes.begin(), fetched.bytes.end());
            file.mimeType = artifact.mime ? *artifact.mime
                                          : (fetched.mime.empty() ? "application/octet-stream" : fetched.mime);
            answer.files.push_back(std::move(file));
        } catch (const gateway::CancelledError&) {
            throw;
        } catch (const ArtifactTooLargeError& e) {
            log::warn("[cloudModelService]", "Kestrivel artifact fetch failed: {}", e.what());
            notes.emplace_back(e.what());
        } catch (const std::exception& e) {
            log::warn("[cloudModelService]", "Kestrivel artifact fetch failed: {}", e.what());
        }
    }
    for (const auto& note : notes)
        answer.text += (answer.text.empty() ? "" : "\n\n") + ("Note: " + note);
    co_return answer;
}

gateway::ProviderTransport RuntimeService::toolTransport(const std::string& requestedId)
{
    const auto spec = gateway::parseKestrivelModeId(requestedId);
    gateway::ProviderTransport transport;
    transport.label = "Kestrivel Runtime";
    transport.baseUrl = m_connection.baseUrl();
    transport.apiKey = m_connection.keyFor(m_connection.origin()).value_or("");
    transport.remoteModelId = spec.recognized ? spec.wireId : requestedId;
    transport.extraHeaders = {{"kestrivel-mode", spec.header},
                              {"kestrivel-app", m_connection.appName()},
                              {"kestrivel-scope", "user"}};
    transport.extraBody = Json{{"stream", false}};
    return transport;
}

} // namespace zornes::runtime
