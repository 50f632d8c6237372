// The not-ready errors of in-page models.
#include "core/gateway/generate/local_not_ready.hpp"

namespace zornes::gateway {

namespace {

// Escaped UTF-8, so the text does not depend on the source file's encoding. As a plain character
// pointer it can be joined with + only next to a std::string.
constexpr const char* ARROW = "\xE2\x86\x92";

// Shared by the three errors below: `type` lets code tell the cases apart, while `message` is the
// text for the user.
LocalModelNotReadyError notReady(const ModelInfo& model, const char* type, bool isCached, std::string message)
{
    LocalModelNotReadyError::Graceful graceful;
    graceful.type = type;
    graceful.message = std::move(message);
    graceful.modelId = model.id;
    graceful.modelName = localModelName(model);
    graceful.isCached = isCached;
    return LocalModelNotReadyError(std::move(graceful));
}

} // namespace

std::string localModelName(const ModelInfo& model)
{
    return model.name.empty() ? model.id : model.name;
}

// `isCached` decides the advice, loading the model or downloading it first, and is also passed on
// in the error.
LocalModelNotReadyError localNotLoadedError(const ModelInfo& model, bool isCached)
{
    const std::string quoted = "\"" + localModelName(model) + "\"";
    std::string message =
        isCached ? "Local model " + quoted + " is downloaded but not loaded. Open Settings " + ARROW +
                       " Local Models to load it."
                 : "Local model " + quoted + " is not downloaded yet. Open Settings " + ARROW +
                       " Local Models to download it (this is a multi-GB, one-time download).";
    return notReady(model, WEBLLM_NOT_LOADED, isCached, std::move(message));
}

// Here `isCached` does not change the text; it only travels in the error.
LocalModelNotReadyError localWrongModelError(const ModelInfo& model, bool isCached)
{
    return notReady(model, WEBLLM_WRONG_MODEL, isCached,
                    "A different local model is loaded than \"" + localModelName(model) + "\" requires. Open Settings " +
                        ARROW + " Local Models to switch.");
}

// A model that was resident counts as downloaded, hence the fixed true. The type is shared with
// localWrongModelError, so the type alone does not tell the two apart.
LocalModelNotReadyError localNoLongerResidentError(const ModelInfo& model)
{
    return notReady(model, WEBLLM_WRONG_MODEL, true,
                    "Local model \"" + localModelName(model) +
                        "\" is no longer resident (another surface swapped the engine mid-run).");
}

} // namespace zornes::gateway
