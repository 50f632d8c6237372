/*
 * Grades prose by three tests in a fixed order: length, leftover scaffolding, fence balance. The
 * first that fails decides the verdict, so one reason is reported even when several apply; text
 * that gets through all three passes with its length as evidence.
 */
#include "core/fitness/structural_fitness.hpp"

#include "core/fitness/check_patterns.hpp"
#include "core/foundation/js/js_text.hpp"
#include "core/foundation/js/utf16_text.hpp"

#include <array>

namespace zornes::fitness {

namespace {

// In order; only the three capital markers are case-sensitive.
constexpr std::array<CheckPattern, 7> SCAFFOLDS = {{
    {R"(\bplaceholder\b)", "i"},
    {R"(\blorem ipsum\b)", "i"},
    {R"(\bTODO\b)", ""},
    {R"(\bTBD\b)", ""},
    {R"(\bFIXME\b)", ""},
    {R"(\byour (?:content|text) here\b)", "i"},
    {R"(\[insert [^\]]+\])", "i"},
}};

size_t countFences(std::string_view text)
{
    size_t count = 0;
    // Each search resumes past the three characters just matched, so a run of four backticks
    // counts once and a run of six twice.
    for (size_t at = text.find("```"); at != std::string_view::npos; at = text.find("```", at + 3))
        ++count;
    return count;
}

} // namespace

Verdict structuralFitness(const engine::Artifact& artifact)
{
    // Trimmed first, so padding cannot lift a text to the floor; a length of 39 fails and 40 goes
    // on.
    const std::string text = js::jsTrim(artifact.content);
    const int64_t length = js::jsLength(text);
    if (length < STRUCTURAL_MIN_LENGTH)
        return Verdict::fail(STRUCTURAL_FITNESS,
            "Content is suspiciously short (" + std::to_string(length) + " chars, floor " +
                std::to_string(STRUCTURAL_MIN_LENGTH) + ").",
            Json{{"length", length}});
    for (const auto& scaffold : SCAFFOLDS)
        if (checkPattern(scaffold.source, scaffold.flags).test(text))
            return Verdict::fail(STRUCTURAL_FITNESS,
                std::string("Leftover scaffolding detected (") + scaffold.source + "); output looks incomplete.",
                Json{{"marker", scaffold.source}}, {"edge_case_review"});
    if (countFences(text) % 2 == 1)
        return Verdict::fail(STRUCTURAL_FITNESS,
            "Unbalanced code fences (an odd number of ``` markers) — a block was left open.");
    return Verdict::pass(STRUCTURAL_FITNESS,
        "Structural floor cleared (" + std::to_string(length) + " chars, balanced fences, no scaffolding).",
        Json{{"length", length}});
}

} // namespace zornes::fitness
