/*
 * Sets up a check's model call and reads what it answers. checkCallOptions builds options at
 * temperature 0, askModel sends them with a prompt and returns the reply's text, and
 * readReplyArray turns reply text into an array or none.
 */
#include "core/fitness/model_reply.hpp"

#include "core/fitness/check_patterns.hpp"
#include "core/fitness/fitness_context.hpp"
#include "core/foundation/js/utf16_text.hpp"
#include "core/foundation/logger.hpp"
#include "core/planning/lenient_json.hpp"

namespace zornes::fitness {

std::string stripFenceMarkers(std::string_view text)
{
    // An opening marker goes together with its language word, a bare closing one matches too, and
    // the text between them stays.
    return checkPattern("```[A-Za-z0-9_+#.-]*", "g").replace(text, "");
}

std::optional<Json> readReplyArray(std::string_view reply, std::string_view who)
{
    auto array = planning::readJsonArrayReply(stripFenceMarkers(reply));
    if (!array || !array->is_array())
        log::warn("[fitness]", "{}: the model's reply holds no readable JSON array; skipped ({}).", who,
            js::jsSlice(reply, 0, 120));
    return array && array->is_array() ? array : std::nullopt;
}

engine::FitnessCallOptions checkCallOptions(std::string systemInstruction, gateway::AppMode mode, std::string purpose,
    int64_t maxOutputTokens)
{
    engine::FitnessCallOptions options;
    options.systemInstruction = std::move(systemInstruction);
    options.mode = mode;
    options.purpose = std::move(purpose);
    options.maxOutputTokens = maxOutputTokens;
    options.temperature = 0;
    return options;
}

boost::asio::awaitable<std::string> askModel(const FitnessContext& context, std::string prompt,
    engine::FitnessCallOptions options)
{
    // Set here, so a signal already in the caller's options is replaced by the context's.
    options.signal = context.signal;
    auto reply = co_await (*context.generate)(std::move(prompt), std::move(options));
    co_return reply.content;
}

} // namespace zornes::fitness
