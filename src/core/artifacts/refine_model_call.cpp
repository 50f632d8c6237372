/*
 * Runs one refine prompt through the code-generation mode and hands back the model's text, or
 * throws when the answer was cut off at the output limit. The caller's model id and cancel signal
 * are passed through unchanged.
 */
#include "core/artifacts/refine_model_call.hpp"

#include "core/foundation/result.hpp"

namespace zornes::artifacts {

const char* const REFINE_CUT_OFF_MESSAGE =
    "The model stopped at its output limit before finishing the document, so nothing was kept. "
    "Try a shorter instruction or a model with a larger output limit.";

boost::asio::awaitable<std::string> callRefineModel(const planning::GenerateForModeServices& models, std::string prompt,
                                                    std::string system, std::string shape,
                                                    std::optional<std::string> modelId, CancelSignal signal)
{
    // Named arguments, no temporaries in the awaited call: GCC 12 destroys those twice in coroutines.
    std::optional<std::string> instruction = std::move(system);
    gateway::CostScope scope;
    std::optional<planning::OutputCap> cap = REFINE_OUTPUT_CAP;
    planning::ModeAnswer answer = co_await planning::generateForModeAnswer(
        models, std::move(prompt), std::move(instruction), gateway::AppMode::CODE_GEN, std::move(shape),
        std::move(scope), std::move(modelId), std::move(cap), std::move(signal));
    // A cut-off answer still carries text, so the flag has to be checked before the content is
    // handed on.
    if (answer.stoppedAtOutputLimit)
        throw CoreError("refine_cut_off", REFINE_CUT_OFF_MESSAGE);
    // Moved out, since a whole document can be large and the answer ends here.
    co_return std::move(answer.content);
}

} // namespace zornes::artifacts
