// Resolution of a catalogue model into its provider's transport.
#include "core/gateway/generate/provider_transport.hpp"

#include <algorithm>
#include <cctype>

namespace zornes::gateway {
namespace {

std::string trimmed(std::string text)
{
    // Takes an unsigned char because std::isspace is undefined for negative values, which bytes of
    // UTF-8 text can be where char is signed.
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    // The reverse search stops at the last character to keep, and base() gives the position just
    // after it. Blank text is already empty by now, so nothing more is erased.
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// "openrouter/a/b" without "openrouter/" gives "a/b"; an id that lacks the prefix comes back
// unchanged.
std::string withoutPrefix(const std::string& id, std::string_view prefix)
{
    return id.starts_with(prefix) ? id.substr(prefix.size()) : id;
}

// A blank key counts as missing, so the call fails here with a readable text rather than at the
// provider.
std::string requireKey(ModelRegistry& registry, std::string_view provider, std::string_view label)
{
    auto key = registry.getApiKey(provider);
    std::string text = key ? trimmed(*key) : std::string();
    if (text.empty())
        throw ProviderError(missingKeyMessage(label));
    return text;
}

} // namespace

std::string missingKeyMessage(std::string_view label)
{
    return "Missing " + std::string(label) + " API key. Add one in Settings \xE2\x86\x92 Cloud Models.";
}

// The branch of the provider fills in label, base and remote id, and the built-in providers then
// meet at the key lookup at the end. Branches that do not set `family` rely on the default of
// ResolvedTransport.
ResolvedTransport resolveTransport(ModelRegistry& registry, const ModelInfo& model, const ProviderEndpoints& endpoints)
{
    ResolvedTransport out;
    ProviderTransport& t = out.transport;
    t.remoteModelId = model.id;
    const std::string& provider = model.provider;
    if (provider == "google") {
        out.family = WireFamily::Gemini;
        t.label = "Google";
        t.baseUrl = endpoints.google;
    } else if (provider == "openai") {
        t.label = "OpenAI";
        t.baseUrl = endpoints.openai;
    } else if (provider == "anthropic") {
        out.family = WireFamily::Anthropic;
        t.label = "Anthropic";
        t.baseUrl = endpoints.anthropic;
    } else if (provider == "opencode-go") {
        // A model without a wire format compares unequal to "anthropic" and so takes the OpenAI
        // format.
        out.family = model.wireFormat == std::optional<std::string>("anthropic") ? WireFamily::Anthropic
                                                                                 : WireFamily::OpenAi;
        t.label = "OpenCode Go";
        t.baseUrl = endpoints.opencodeGo;
        t.remoteModelId = withoutPrefix(model.id, "opencode-go/");
    } else if (provider == "openrouter") {
        t.label = "OpenRouter";
        t.baseUrl = endpoints.openrouter;
        t.remoteModelId = withoutPrefix(model.id, "openrouter/");
        t.extraHeaders = {{"HTTP-Referer", endpoints.productOrigin}, {"X-Title", "Kestrivel Zornes Taveo"}};
        t.extraBody = Json{{"reasoning", Json{{"enabled", true}, {"effort", "medium"}}}};
    } else if (provider == "openai-compatible") {
        auto custom = registry.getCustomProviderForModel(model.id);
        if (!custom)
            throw ProviderError("Custom provider not found for " + model.id);
        auto ref = parseCustomModelId(model.id);
        t.label = custom->name;
        t.baseUrl = custom->baseUrl;
        // An id that cannot be split into its custom parts is sent whole.
        t.remoteModelId = ref ? ref->remoteModelId : model.id;
        std::string key = custom->apiKey ? trimmed(*custom->apiKey) : std::string();
        // An empty key is an error only when the provider asks for one; otherwise the transport
        // carries the empty key.
        if (custom->requiresAuth && key.empty())
            throw ProviderError("Custom provider \"" + custom->name + "\" requires an API key.");
        t.apiKey = key;
        // Returns before requireKey, which would look the key up under the provider id and refuse
        // an empty one.
        return out;
    } else {
        throw ProviderError("Unsupported provider for model " + model.id + ": " + provider);
    }
    // The label must be set by now, since it names the provider in the missing-key message.
    t.apiKey = requireKey(registry, provider, t.label);
    return out;
}

} // namespace zornes::gateway
