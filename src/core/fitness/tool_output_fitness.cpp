/*
 * Tests an answer for an exhausted round budget, then raw tool errors, then announced but absent
 * files. The first match returns a failure that names its signal and suggests an edge-case review;
 * without a match the result is empty, which is not a pass.
 */
#include "core/fitness/tool_output_fitness.hpp"

#include "core/fitness/check_patterns.hpp"

#include <array>

namespace zornes::fitness {

namespace {

// The m flag lets ^ match at each line start, so an ERROR: line in the middle of the answer
// counts; that pattern alone is case-sensitive.
constexpr std::array<CheckPattern, 4> TOOL_ERRORS = {{
    {R"(^ERROR:\s)", "m"},
    {R"("ok"\s*:\s*false\s*,\s*"error")", "i"},
    {R"(\bExecution failed\b)", "i"},
    {R"(\bUnsupported task type\b)", "i"},
}};

} // namespace

std::optional<Verdict> toolOutputFitness(const engine::Artifact& artifact)
{
    const std::string& text = artifact.content;
    if (checkPattern(R"(Reached maxToolRounds \(\d+\))", "i").test(text))
        return Verdict::fail(TOOL_OUTPUT_FITNESS,
            "Tool loop exhausted its round budget without completing — the model was still requesting tool calls "
            "when it was cut off.",
            Json{{"signal", "max_tool_rounds"}}, {"edge_case_review"});
    for (const auto& pattern : TOOL_ERRORS)
        if (checkPattern(pattern.source, pattern.flags).test(text))
            return Verdict::fail(TOOL_OUTPUT_FITNESS,
                std::string("An unrecovered tool-call failure surfaced in the output (matched ") + pattern.source +
                    "). The agent reported a result that embeds a raw tool error.",
                Json{{"signal", "tool_error_in_output"}, {"marker", pattern.source}}, {"edge_case_review"});
    // Only a numeric count of zero fails here; with any other value the announcement is let
    // through.
    const Json& count = artifact.meta("toolArtifactCount");
    if (checkPattern(R"(###[ \t]*Executed Artifacts:)", "i").test(text) && count.is_number() && count.get<double>() == 0)
        return Verdict::fail(TOOL_OUTPUT_FITNESS,
            "The output announces executed artifacts but the tool loop attached none — the promised file(s) never "
            "materialized.",
            Json{{"signal", "promised_no_artifacts"}}, {"edge_case_review"});
    return std::nullopt;
}

} // namespace zornes::fitness
