#pragma once
// What the gateway asks of the local runtime when a call goes to one of its
// modes: the plain call (streamed when the options carry a token callback,
// with the runtime extras, produced files fetched) and the transport a
// tool-loop call uses. The runtime subsystem implements it; without one, a
// runtime call fails as "not running". Core thread only.

#include "core/gateway/generate/generate_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

namespace zornes::gateway {

struct RuntimeAnswer {
    std::string text;
    /// The model the runtime names in its answer.
    std::string modelId;
    std::optional<TokenUsage> usage;
    /// The runtime's response metadata, passed on unchanged.
    Json kestrivel = Json::object();
    std::vector<GeneratedFile> files;
};

class RuntimeModels {
public:
    virtual ~RuntimeModels() = default;

    /// One plain call to the mode `requestedId` (already resolved against the catalogue).
    virtual boost::asio::awaitable<RuntimeAnswer> call(std::string requestedId, std::string prompt,
                                                       const GenerateOptions& options) = 0;
    /// The OpenAI-style transport of a tool-loop call to `requestedId`.
    virtual ProviderTransport toolTransport(const std::string& requestedId) = 0;
    /// The runtime's origin, for the not-running text.
    virtual std::string origin() const = 0;
};

} // namespace zornes::gateway
