#include "core/artifacts/artifact_refine.hpp"

#include "core/artifacts/refine_model_call.hpp"
#include "core/foundation/js/js_regex.hpp"
#include "core/foundation/js/js_text.hpp"

namespace zornes::artifacts {
namespace {

namespace asio = boost::asio;

Json storedArtifact(storage::StorageService& storage, const std::string& artifactId)
{
    auto stored = storage.getArtifact(Json(artifactId));
    if (stored.has_error())
        throw CoreError(stored.error());
    if (!*stored)
        throw CoreError("not_found", "No artifact with id " + artifactId);
    return std::move(**stored);
}

/// The record with the refined content as its next version; gives the record.
const Json& refinedVersion(Json& record, const std::string& refined, long long nowMillis)
{
    record["content"] = refined;
    record["updatedAt"] = nowMillis;
    record["version"] = record.value("version", 1) + 1;
    return record;
}

} // namespace

const char* const REFINE_CONFLICT_MESSAGE =
    "This artifact was changed while the refine ran, so the refined version was not saved. "
    "Run the refine again on the current version.";

const char* const REFINE_SYSTEM_INSTRUCTION =
    "You are an expert developer. Return the full refined content only. No conversational filler. "
    "Do NOT wrap your output in markdown code fences.";

std::string refinePrompt(std::string_view instruction, std::string_view content)
{
    return "Refine the following content based on these instructions: " + std::string(instruction) +
           "\n\nCURRENT CONTENT:\n" + std::string(content);
}

std::string refineCallShape(std::string_view type)
{
    return type == "html" || type == "css" || type == "js" || type == "ts" || type == "py" ? "code" : "text";
}

std::string stripRefineFences(std::string_view answer)
{
    std::string text = js::jsTrim(answer);
    static const auto WHOLE = js::JsRegex::compile(R"(^```[\w+-]*[ \t]*\n?([\s\S]*?)\n?```$)").value();
    if (auto match = WHOLE.exec(text); match && match->groups[0] && match->groups[0]->find("```") == std::string::npos)
        return js::jsTrim(*match->groups[0]);
    if (text.size() >= 6 && text.starts_with("```") && text.ends_with("```")) {
        std::string inner = js::jsTrim(std::string_view(text).substr(3, text.size() - 6));
        std::size_t lineBreak = inner.find('\n');
        if (lineBreak != std::string::npos && lineBreak > 0 &&
            inner.substr(0, lineBreak).find_first_of(" \t\r<{[") == std::string::npos)
            inner.erase(0, lineBreak + 1);
        return inner;
    }
    return text;
}

asio::awaitable<Json> refineArtifact(const planning::GenerateForModeServices& models, storage::StorageService& storage,
                                     std::string artifactId, std::string instruction, long long nowMillis)
{
    Json before = storedArtifact(storage, artifactId);
    std::string prompt = refinePrompt(instruction, before.value("content", ""));
    std::string system = REFINE_SYSTEM_INSTRUCTION;
    std::string shape = refineCallShape(before.value("type", ""));
    std::string answer = co_await callRefineModel(models, std::move(prompt), std::move(system), std::move(shape));
    std::string refined = stripRefineFences(answer);
    if (refined.empty())
        throw CoreError("refine_failed", "Refine returned an empty document.");
    // Written over the revision the refine read; written meanwhile, it is merged here: a pin or a run's stamp
    // saved meanwhile stays, a new content or version refuses.
    Json record = before;
    auto saved = storage.saveArtifact(refinedVersion(record, refined, nowMillis));
    if (saved.has_error() && storage::staleRevisionOf(saved.error())) {
        record = storedArtifact(storage, artifactId);
        if (record.value("content", Json()) != before.value("content", Json()) ||
            record.value("version", Json()) != before.value("version", Json()))
            throw CoreError("refine_conflict", REFINE_CONFLICT_MESSAGE);
        saved = storage.saveArtifact(refinedVersion(record, refined, nowMillis));
    }
    if (saved.has_error())
        throw CoreError(saved.error());
    record[storage::REVISION_FIELD] = *saved;
    co_return record;
}

} // namespace zornes::artifacts
