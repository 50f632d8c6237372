#pragma once
// The not-ready errors of in-page models, with the texts the user reads:
// nothing loaded (downloaded or not), another model resident, and a model
// that stopped being resident during a tool loop. Pure; any thread.

#include "core/gateway/generate/generate_types.hpp"
#include "core/gateway/registry/model_info.hpp"

namespace zornes::gateway {

inline constexpr const char* WEBLLM_NOT_LOADED = "WEBLLM_NOT_LOADED";
inline constexpr const char* WEBLLM_WRONG_MODEL = "WEBLLM_WRONG_MODEL";

/// The catalogue name of the model, else its id.
std::string localModelName(const ModelInfo& model);

/// Nothing is loaded: "... is downloaded but not loaded ..." or "... is not downloaded yet ...".
LocalModelNotReadyError localNotLoadedError(const ModelInfo& model, bool isCached);
/// Another model is resident.
LocalModelNotReadyError localWrongModelError(const ModelInfo& model, bool isCached);
/// Another surface swapped the engine during a tool loop.
LocalModelNotReadyError localNoLongerResidentError(const ModelInfo& model);

} // namespace zornes::gateway
